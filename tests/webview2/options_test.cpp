// The fallback engine's start options, as the WebView2 loader reads them.
#include <gtest/gtest.h>

#include <string>

#include "shell/webview2_options.h"
#include "shell/webview2_page_view.h"

namespace tolvane::testing {
namespace {

using shell::webview2::ComRef;
using shell::webview2::EnvironmentOptions;

// Reads a text property the way the loader does: a copy it frees itself.
template <typename Getter>
std::wstring property(ICoreWebView2EnvironmentOptions* options, Getter getter) {
    LPWSTR value = nullptr;
    EXPECT_EQ((options->*getter)(&value), S_OK);
    std::wstring text = value ? value : L"(null)";
    CoTaskMemFree(value);
    return text;
}

TEST(EnvironmentOptions, NameTheSdksRuntimeReleaseAndTheFallbackSwitches) {
    auto options = ComRef<ICoreWebView2EnvironmentOptions>::adopt(
        new EnvironmentOptions(shell::webview2::SOFTWARE_RENDERING_ARGUMENTS));
    // The value the SDK's own options class starts with (CORE_WEBVIEW_TARGET_PRODUCT_VERSION).
    EXPECT_EQ(property(options.get(), &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion),
              L"" TOLVANE_SDK_TARGET_VERSION);
    EXPECT_EQ(property(options.get(), &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments),
              L"--disable-gpu --disable-gpu-compositing");
    EXPECT_EQ(property(options.get(), &ICoreWebView2EnvironmentOptions::get_Language), L"");

    LPWSTR* nowhere = nullptr;
    EXPECT_EQ(options->get_TargetCompatibleBrowserVersion(nowhere), E_POINTER);
    auto same = options.query<ICoreWebView2EnvironmentOptions>(IID_ICoreWebView2EnvironmentOptions);
    EXPECT_EQ(same.get(), options.get());
}

}  // namespace
}  // namespace tolvane::testing
