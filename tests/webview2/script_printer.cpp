// Prints the scripts the WebView2 shell puts into every page, as JSON
// {"api": ..., "shell": ..., "drop": ...}, for the transport test to run in a script engine.
#include <iostream>

#include "backend/bridge/page_api.h"
#include "shell/page_scripts.h"
#include "shell/webview2_messages.h"

int main() {
    tolvane::Json scripts = tolvane::Json::object();
    scripts["api"] = tolvane::shell::scripts::page_api_script(tolvane::published_function_list(),
                                                              tolvane::shell::webview2::POST_CALL_SCRIPT);
    scripts["shell"] = tolvane::shell::scripts::shell_script(tolvane::shell::webview2::POST_MESSAGE_SCRIPT);
    scripts["drop"] = tolvane::shell::webview2::DROP_SCRIPT;
    std::cout << scripts.dump() << '\n';
    return 0;
}
