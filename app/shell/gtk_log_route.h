#pragma once

namespace tolvane::shell {

// Sends the messages of GLib, GTK and WebKit into our logging, each under its
// log domain as channel name ("Gtk", "GLib-GIO", "WebKit", ...). Safe to call
// more than once; only the first call installs the route.
void route_glib_logging();

}  // namespace tolvane::shell
