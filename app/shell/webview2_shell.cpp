// The Windows engine set: a Win32 window around an Edge WebView2 controller. The two
// engines are WebView2 with its defaults and WebView2 with GPU acceleration off.
#include <objbase.h>
#include <windows.h>

#include "platform/platform.h"
#include "shell/shell.h"
#include "shell/win32_gui_posts.h"
#include "shell/win32_main_window.h"
#include "shell/win32_text.h"

namespace tolvane::shell {
namespace {

constexpr const char* FALLBACK_WARNING = "Edge WebView2 启动失败，尝试关闭硬件加速的 WebView2 后端：";
constexpr const char* INSTALL_HINT =
    "提示：若系统为 Windows 10 1803 以下 / 无 WebView2 Runtime，请安装 Edge WebView2 Runtime 后重试。";

class WebView2Shell final : public Shell {
public:
    ~WebView2Shell() override {
        if (_window) {
            _window->set_close_handler(nullptr);
            _window->set_ended_handler(nullptr);
        }
    }

    std::shared_ptr<Window> create_window(WindowContent content) override {
        if (!win32::prepare_gui_posts()) {
            throw EngineError("无法创建消息窗口：" + win32::hresult_text(HRESULT_FROM_WIN32(GetLastError())));
        }
        // Nothing is shown yet: the window appears once an engine is up.
        // The engines' profiles live beside config.json, so the launcher stays portable.
        _window = std::make_shared<win32::MainWindow>(std::move(content), platform::application_folder(),
                                                      !platform::is_packaged());
        _window->set_close_handler(_close_handler);
        return _window;
    }

    void set_close_handler(CloseHandler handler) override {
        _close_handler = std::move(handler);
        if (_window) {
            _window->set_close_handler(_close_handler);
        }
    }

    void run(Engine engine) override {
        // The window ends the run from inside a message it handles, so the loop sees
        // the flag as soon as that message returns.
        bool ended = false;
        _window->set_ended_handler([&ended] { ended = true; });
        try {
            _window->open(engine);
        } catch (...) {
            _window->set_ended_handler(nullptr);
            throw;
        }
        MSG message{};
        while (!ended && GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        _window->set_ended_handler(nullptr);
        if (const auto failure = _window->start_failure()) {
            throw EngineError(*failure);
        }
    }

    std::string fallback_warning(const std::string& error) const override { return FALLBACK_WARNING + error; }
    std::string install_hint() const override { return INSTALL_HINT; }

    bool shut_down(std::chrono::milliseconds bound) override { return !_window || _window->workers().shut_down(bound); }

private:
    CloseHandler _close_handler;
    std::shared_ptr<win32::MainWindow> _window;
};

}  // namespace

void prepare_process() {
    // The web view and the file dialog want a single-threaded apartment on the GUI thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
}

std::unique_ptr<Shell> make_shell() {
    return std::make_unique<WebView2Shell>();
}

void show_start_message(const std::string& text) {
    MessageBoxW(nullptr, platform::win32::to_wide(text).c_str(), L"Tolvane Launcher",
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace tolvane::shell
