#pragma once
// The engine's start options (ICoreWebView2EnvironmentOptions) for the fallback engine.

#include <windows.h>

#include <WebView2.h>

#include <cstring>
#include <string>

#include "shell/webview2_com.h"

namespace tolvane::shell::webview2 {

// The runtime release this SDK was built for: the SDK's CORE_WEBVIEW_TARGET_PRODUCT_VERSION.
// Its header (WebView2EnvironmentOptions.h) cannot be included here, as it needs
// Microsoft's WRL, which mingw lacks; the tests hold this to the SDK's value. The
// loader looks for a runtime compatible with this release: left empty, it has
// nothing to go by.
inline constexpr const wchar_t* TARGET_BROWSER_VERSION = L"131.0.2903.40";

// Only the extra browser switches are ever set; the rest keeps the SDK's defaults.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
public:
    explicit EnvironmentOptions(std::wstring arguments)
        : ComObject(IID_ICoreWebView2EnvironmentOptions), _arguments(std::move(arguments)) {}

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return copy(_arguments, value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        _arguments = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy(_language, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
        _language = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return copy(_target_version, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        _target_version = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (!allow) {
            return E_POINTER;
        }
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

private:
    static HRESULT copy(const std::wstring& text, LPWSTR* out) {
        if (!out) {
            return E_POINTER;
        }
        const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        if (!*out) {
            return E_OUTOFMEMORY;
        }
        std::memcpy(*out, text.c_str(), bytes);
        return S_OK;
    }

    std::wstring _arguments;
    std::wstring _language;
    std::wstring _target_version = TARGET_BROWSER_VERSION;
};

}  // namespace tolvane::shell::webview2
