#pragma once

namespace tolvane::shell::webview2 {

// Makes the calling thread the one GuiDispatcher::post delivers to; call it on the
// GUI thread before any window exists. False when the system refused.
bool prepare_gui_posts();

}  // namespace tolvane::shell::webview2
