// A WebView2Loader.dll for the tests, in the place of the real one beside the
// program: an engine whose start never completes, and which refuses, as WebView2
// does, a second set of browser switches on a user data folder whose browser still
// runs. It notes each request in stand-in-loader.txt beside itself.
#include <windows.h>

#include <WebView2.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>

namespace {

using TextProperty = HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*)(LPWSTR*);

// User data folder -> the switches its browser runs with. Nothing here ever ends.
std::map<std::wstring, std::wstring> browsers;
ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* refused = nullptr;

std::wstring read(ICoreWebView2EnvironmentOptions* options, TextProperty property) {
    LPWSTR value = nullptr;
    if (!options || FAILED((options->*property)(&value)) || !value) {
        return L"(none)";
    }
    std::wstring text = value;
    CoTaskMemFree(value);
    return text;
}

std::string utf8(const std::wstring& text) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

std::filesystem::path own_folder() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&own_folder), &self);
    wchar_t path[MAX_PATH * 4] = {};
    GetModuleFileNameW(self, path, static_cast<DWORD>(std::size(path)));
    return std::filesystem::path(path).parent_path();
}

// Like the engine, the refusal comes through the message loop, not from inside the call.
void CALLBACK deliver_refusal(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    if (auto* handler = std::exchange(refused, nullptr)) {
        handler->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
        handler->Release();
    }
}

}  // namespace

STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR user_data_folder,
                                                ICoreWebView2EnvironmentOptions* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (!handler) {
        return E_POINTER;
    }
    const std::wstring folder = user_data_folder ? user_data_folder : L"";
    const std::wstring switches = read(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments);
    const std::wstring version = read(options, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion);
    std::ofstream(own_folder() / "stand-in-loader.txt", std::ios::app | std::ios::binary)
        << utf8(folder) << '\t' << utf8(switches) << '\t' << utf8(version) << '\n';

    handler->AddRef();  // kept for good: the browser never answers
    const auto browser = browsers.find(folder);
    if (browser != browsers.end() && browser->second != switches && !refused) {
        refused = handler;
        SetTimer(nullptr, 0, 0, deliver_refusal);
        return S_OK;
    }
    browsers.emplace(folder, switches);
    return S_OK;
}
