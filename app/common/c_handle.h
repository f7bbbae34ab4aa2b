#pragma once
// One owning holder for every C library handle: GLib objects and strings, libcurl
// handles and lists, libzip archives, C files and folders, COM interfaces. The release function is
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

// Reference-counted objects (COM interfaces) drop the one reference the holder owns.
template <typename T>
void release_reference(T* object) {
    object->Release();
}

template <typename T>
using RefHandle = CHandle<T, release_reference<T>>;

}  // namespace tolvane
