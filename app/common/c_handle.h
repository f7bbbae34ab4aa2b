#pragma once
// One owning holder for every C library handle: GLib objects and strings, libcurl
// handles and lists, libzip archives, C files and folders. The release function is
// part of the type, so a holder never needs a deleter struct of its own.

#include <memory>

namespace tolvane {

template <auto Release>
struct ReleaseWith {
    template <typename T>
    void operator()(T* handle) const {
        if (handle) {
            Release(handle);
        }
    }
};

// CHandle<FILE, std::fclose> file(std::fopen(...)); releases once, when it goes.
template <typename T, auto Release>
using CHandle = std::unique_ptr<T, ReleaseWith<Release>>;

}  // namespace tolvane
