#include "support/fake_window.h"

#include <stdexcept>

namespace tolvane::testing {

void FakeWindow::maybe_fail() const {
    if (_failing.load()) {
        throw std::runtime_error("window is gone");
    }
}

void FakeWindow::evaluate_script(const std::string& script) {
    maybe_fail();
    std::lock_guard lock(_lock);
    _scripts.push_back(script);
}

void FakeWindow::minimize() {
    maybe_fail();
    ++_minimize_calls;
}

void FakeWindow::maximize() {
    maybe_fail();
    ++_maximize_calls;
    _maximized.store(true);
}

void FakeWindow::restore() {
    maybe_fail();
    ++_restore_calls;
    _maximized.store(false);
}

void FakeWindow::destroy() {
    maybe_fail();
    ++_destroy_calls;
}

bool FakeWindow::is_maximized() {
    maybe_fail();
    return _maximized.load();
}

std::vector<std::string> FakeWindow::open_file_dialog(const std::vector<FileFilter>& filters) {
    maybe_fail();
    std::lock_guard lock(_lock);
    _last_filters = filters;
    return _dialog_answer;
}

std::vector<std::string> FakeWindow::scripts() const {
    std::lock_guard lock(_lock);
    return _scripts;
}

std::vector<std::string> FakeWindow::events(const std::string& name) const {
    const std::string marker = "new CustomEvent('" + name + "'";
    std::vector<std::string> matching;
    for (const auto& script : scripts()) {
        if (script.find(marker) != std::string::npos) {
            matching.push_back(script);
        }
    }
    return matching;
}

void FakeWindow::clear_scripts() {
    std::lock_guard lock(_lock);
    _scripts.clear();
}

void FakeWindow::set_dialog_answer(std::vector<std::string> paths) {
    std::lock_guard lock(_lock);
    _dialog_answer = std::move(paths);
}

std::vector<FileFilter> FakeWindow::last_dialog_filters() const {
    std::lock_guard lock(_lock);
    return _last_filters;
}

}  // namespace tolvane::testing
