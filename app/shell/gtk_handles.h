#pragma once
// Holders for the GLib, GObject and WebKit references the GTK shell keeps.

#include <glib-object.h>

#include "common/c_handle.h"

namespace tolvane::shell {

// Owns one reference to a GObject.
template <typename T>
using GObjectPtr = CHandle<T, g_object_unref>;

using GText = CHandle<char, g_free>;
using GErrorPtr = CHandle<GError, g_error_free>;

}  // namespace tolvane::shell
