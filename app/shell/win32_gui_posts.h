#pragma once

#include <windows.h>

#include <chrono>
#include <functional>

namespace tolvane::shell::win32 {

// Makes the calling thread the one GuiDispatcher::post delivers to; call it on the
// GUI thread before any window exists. False when the system refused.
bool prepare_gui_posts();

// Runs `call` once on the GUI thread when `delay` has passed, unless
// cancel_delayed_post() comes first; like GuiDispatcher::post it keeps running while
// the system runs a modal loop. GUI thread only. Returns the post's number, 0 when
// the system refused a timer (the call then never runs).
UINT_PTR post_after(std::chrono::milliseconds delay, std::function<void()> call);

// Drops a delayed post that has not run yet; a number of one that ran, or 0, is
// ignored.
void cancel_delayed_post(UINT_PTR post);

}  // namespace tolvane::shell::win32
