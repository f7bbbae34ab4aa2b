// How a call reaches the GUI thread under GTK: an idle source on the main context.
#include <glib.h>

#include "shell/gui_dispatcher.h"

namespace tolvane::shell {
namespace {

gboolean run_posted(gpointer data) {
    auto* call = static_cast<std::function<void()>*>(data);
    (*call)();
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void GuiDispatcher::post(std::function<void()> call) {
    // An idle source at default priority: never run inline, so a worker can never
    // end up owning the main context and touching GTK itself.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(call)), delete_posted);
}

}  // namespace tolvane::shell
