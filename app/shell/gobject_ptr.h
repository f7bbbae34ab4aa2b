/*
 * Pairs GObject references, GLib text and GError values with deleters for std::unique_ptr, so that
 * each is released by its own GLib function when its holder is reset or goes out of scope.
 */
#pragma once

#include <glib-object.h>

#include <memory>

namespace tolvane::shell {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) {
            g_object_unref(object);
        }
    }
};

// Owns one reference to a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeText {
    void operator()(char* text) const { g_free(text); }
};
using GText = std::unique_ptr<char, GFreeText>;

struct GErrorFree {
    void operator()(GError* error) const {
        if (error) {
            g_error_free(error);
        }
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace tolvane::shell
