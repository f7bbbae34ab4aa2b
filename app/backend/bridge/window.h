#pragma once

#include <string>
#include <vector>

namespace tolvane {

struct FileFilter {
    std::string label;                  // e.g. "图片文件 (*.png;*.jpg)"
    std::vector<std::string> patterns;  // e.g. {"*.png", "*.jpg"}
};

// What the back end needs of the main window. The window shell implements it;
// tests give the bridge a fake. Every method may be called from any thread.
class Window {
public:
    virtual ~Window() = default;

    // Queues the script for the page and returns at once. Throws when the window
    // can no longer take scripts.
    virtual void evaluate_script(const std::string& script) = 0;

    virtual void minimize() = 0;
    virtual void maximize() = 0;
    virtual void restore() = 0;
    // Brings the window before the user: back from minimized (a maximized one
    // stays maximized), then raised.
    virtual void present() = 0;
    virtual void destroy() = 0;
    virtual bool is_maximized() = 0;

    // A modal open-file dialog for one file; blocks the calling thread until the
    // user closes it. Returns the chosen paths, empty when cancelled. Throws
    // std::runtime_error when the dialog cannot be shown.
    virtual std::vector<std::string> open_file_dialog(const std::vector<FileFilter>& filters) = 0;

    // The same for choosing one folder, opened at `start_folder` when that is not
    // empty. Returns the chosen folder, empty when cancelled.
    virtual std::vector<std::string> pick_folder_dialog(const std::string& start_folder) = 0;

    // The paths of the files the user last dropped onto the page, as the engine
    // reported them, or none when no drop is waiting. Each drop is handed out once.
    virtual std::vector<std::string> take_dropped_files() = 0;
};

}  // namespace tolvane
