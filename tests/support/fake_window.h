#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/bridge/window.h"

namespace tolvane::testing {

// A Window that records what the bridge asks of it. Safe to use from any thread.
class FakeWindow : public Window {
public:
    // The window's operations, for making one of them fail.
    enum class Operation { SCRIPT, MINIMIZE, MAXIMIZE, RESTORE, DESTROY, IS_MAXIMIZED, FILE_DIALOG, PRESENT };

    void evaluate_script(const std::string& script) override;
    void minimize() override;
    void maximize() override;
    void restore() override;
    void present() override;
    void destroy() override;
    bool is_maximized() override;
    std::vector<std::string> open_file_dialog(const std::vector<FileFilter>& filters) override;
    std::vector<std::string> pick_folder_dialog(const std::string& start_folder) override;
    std::vector<std::string> take_dropped_files() override;

    // Every evaluated script, in order.
    std::vector<std::string> scripts() const;
    // The scripts that dispatch the named page event.
    std::vector<std::string> events(const std::string& name) const;
    void clear_scripts();
    // Every script ("script:" + the script), minimize, maximize, restore, present and
    // destroy call in the order they came, failed ones included.
    std::vector<std::string> actions() const;

    // Calls that succeeded.
    int minimize_calls() const { return _minimize_calls.load(); }
    int maximize_calls() const { return _maximize_calls.load(); }
    int restore_calls() const { return _restore_calls.load(); }
    int destroy_calls() const { return _destroy_calls.load(); }

    void set_maximized(bool maximized) { _maximized.store(maximized); }
    // What the next open_file_dialog and pick_folder_dialog calls answer.
    void set_dialog_answer(std::vector<std::string> paths);
    // When set, open_file_dialog takes the filters, then throws std::runtime_error with this text.
    void set_dialog_failure(std::optional<std::string> message);
    std::vector<FileFilter> last_dialog_filters() const;
    // The paths the next take_dropped_files hands out, once.
    void drop_files(std::vector<std::string> paths);
    // The folder the last folder dialog was asked to open at; nothing before the first.
    std::optional<std::string> last_dialog_start_folder() const;
    // When set, every call throws std::runtime_error (the window is gone).
    void set_failing(bool failing);
    // When set, calls of this one operation throw std::runtime_error.
    void set_failing(Operation operation, bool failing);

private:
    void record(std::string action);
    void maybe_fail(Operation operation) const;

    mutable std::mutex _lock;  // guards the recorded calls and the dialog state
    std::vector<std::string> _scripts;
    std::vector<std::string> _actions;
    std::vector<std::string> _dialog_answer;
    std::vector<std::string> _dropped;
    std::optional<std::string> _dialog_failure;
    std::vector<FileFilter> _last_filters;
    std::optional<std::string> _last_start_folder;

    std::atomic<int> _minimize_calls{0};
    std::atomic<int> _maximize_calls{0};
    std::atomic<int> _restore_calls{0};
    std::atomic<int> _destroy_calls{0};
    std::atomic<bool> _maximized{false};
    std::atomic<unsigned> _failing{0};  // one bit per Operation
};

}  // namespace tolvane::testing
