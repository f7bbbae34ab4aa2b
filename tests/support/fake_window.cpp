/*
 * Stands in for a real window by turning calls into lists and counters that a test reads back. The
 * action methods share one order: record, then maybe_fail, then the effect, so a failing call
 * appears in the action log but changes no counter, script list or maximized state. Dialog calls
 * and is_maximized leave no action entry. Strings and lists sit behind one mutex and are copied
 * out, while the counters and flags are atomics.
 */
#include "support/fake_window.h"

#include <stdexcept>
#include <utility>

namespace tolvane::testing {
namespace {

// The enumerator's position picks the bit: SCRIPT is 0 and gives 1, RESTORE is 3 and gives 8.
unsigned bit_of(FakeWindow::Operation operation) {
    return 1u << static_cast<unsigned>(operation);
}

}  // namespace

void FakeWindow::record(std::string action) {
    std::lock_guard lock(_lock);
    _actions.push_back(std::move(action));
}

void FakeWindow::maybe_fail(Operation operation) const {
    if (_failing.load() & bit_of(operation)) {
        throw std::runtime_error("window is gone");
    }
}

void FakeWindow::evaluate_script(const std::string& script) {
    record("script:" + script);
    maybe_fail(Operation::SCRIPT);
    // Locked only now because record takes the same non-recursive mutex; holding it across that
    // call would deadlock.
    std::lock_guard lock(_lock);
    _scripts.push_back(script);
}

void FakeWindow::minimize() {
    record("minimize");
    maybe_fail(Operation::MINIMIZE);
    ++_minimize_calls;
}

void FakeWindow::maximize() {
    record("maximize");
    maybe_fail(Operation::MAXIMIZE);
    ++_maximize_calls;
    _maximized.store(true);
}

void FakeWindow::restore() {
    record("restore");
    maybe_fail(Operation::RESTORE);
    ++_restore_calls;
    _maximized.store(false);
}

void FakeWindow::present() {
    record("present");
    maybe_fail(Operation::PRESENT);
}

void FakeWindow::destroy() {
    record("destroy");
    maybe_fail(Operation::DESTROY);
    ++_destroy_calls;
}

bool FakeWindow::is_maximized() {
    maybe_fail(Operation::IS_MAXIMIZED);
    return _maximized.load();
}

std::vector<std::string> FakeWindow::open_file_dialog(const std::vector<FileFilter>& filters) {
    maybe_fail(Operation::FILE_DIALOG);
    std::lock_guard lock(_lock);
    // Stored ahead of the failure check, so a dialog that throws its set message still reports its
    // filters.
    _last_filters = filters;
    if (_dialog_failure) {
        throw std::runtime_error(*_dialog_failure);
    }
    return _dialog_answer;
}

// Shares the planned answer, the failure text and the FILE_DIALOG bit with open_file_dialog.
std::vector<std::string> FakeWindow::pick_folder_dialog(const std::string& start_folder) {
    maybe_fail(Operation::FILE_DIALOG);
    std::lock_guard lock(_lock);
    _last_start_folder = start_folder;
    if (_dialog_failure) {
        throw std::runtime_error(*_dialog_failure);
    }
    return _dialog_answer;
}

std::optional<std::string> FakeWindow::last_dialog_start_folder() const {
    std::lock_guard lock(_lock);
    return _last_start_folder;
}

std::vector<std::string> FakeWindow::scripts() const {
    std::lock_guard lock(_lock);
    return _scripts;
}

std::vector<std::string> FakeWindow::events(const std::string& name) const {
    // The closing quote is part of the marker, so asking for 'load' does not match 'loaded'.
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

std::vector<std::string> FakeWindow::actions() const {
    std::lock_guard lock(_lock);
    return _actions;
}

std::vector<std::string> FakeWindow::take_dropped_files() {
    std::lock_guard lock(_lock);
    // Leaves the list empty, so a second call returns nothing until drop_files is called again.
    return std::exchange(_dropped, {});
}

void FakeWindow::drop_files(std::vector<std::string> paths) {
    std::lock_guard lock(_lock);
    _dropped = std::move(paths);
}

void FakeWindow::set_dialog_answer(std::vector<std::string> paths) {
    std::lock_guard lock(_lock);
    _dialog_answer = std::move(paths);
}

void FakeWindow::set_dialog_failure(std::optional<std::string> message) {
    std::lock_guard lock(_lock);
    _dialog_failure = std::move(message);
}

std::vector<FileFilter> FakeWindow::last_dialog_filters() const {
    std::lock_guard lock(_lock);
    return _last_filters;
}

void FakeWindow::set_failing(bool failing) {
    // Overwrites the whole mask, so false also clears failures set for single operations.
    _failing.store(failing ? ~0u : 0u);
}

void FakeWindow::set_failing(Operation operation, bool failing) {
    if (failing) {
        _failing.fetch_or(bit_of(operation));
    } else {
        _failing.fetch_and(~bit_of(operation));
    }
}

}  // namespace tolvane::testing
