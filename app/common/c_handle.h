#pragma once
// One owning holder for every C library handle: GLib objects and strings, libcurl
// handles and lists, libzip archives, C files and folders, kernel handles, COM
// interfaces. The release function is part of the type, so a holder never needs a
// deleter struct of its own.

#include <memory>
#include <utility>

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

// A handle that is a plain value with values of its own that hold nothing (a kernel
// HANDLE is empty when null or INVALID_HANDLE_VALUE). Traits gives `Value`,
// `empty()`, `holds(value)` and `release(value)`.
template <typename Traits>
class UniqueHandle {
public:
    using Value = typename Traits::Value;

    UniqueHandle() = default;
    explicit UniqueHandle(Value value) : _value(value) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : _value(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    Value get() const { return _value; }
    explicit operator bool() const { return Traits::holds(_value); }
    void reset(Value value = Traits::empty()) {
        if (Traits::holds(_value)) {
            Traits::release(_value);
        }
        _value = value;
    }
    // Gives the handle up without releasing it.
    Value release() { return std::exchange(_value, Traits::empty()); }

private:
    Value _value = Traits::empty();
};

// A reference-counted object (a COM interface): the holder owns one reference and
// drops it with Release(); a copy takes a reference of its own with AddRef().
template <typename T>
class RefHandle {
public:
    RefHandle() = default;
    // Takes over a reference the caller already holds.
    explicit RefHandle(T* object) : _object(object) {}
    static RefHandle adopt(T* object) { return RefHandle(object); }
    // Adds a reference of its own.
    static RefHandle share(T* object) {
        if (object) {
            object->AddRef();
        }
        return RefHandle(object);
    }
    RefHandle(const RefHandle& other) : _object(other._object) {
        if (_object) {
            _object->AddRef();
        }
    }
    RefHandle(RefHandle&& other) noexcept : _object(std::exchange(other._object, nullptr)) {}
    RefHandle& operator=(RefHandle other) noexcept {
        std::swap(_object, other._object);
        return *this;
    }
    ~RefHandle() { reset(); }

    // Drops the reference held, and takes over `object`'s.
    void reset(T* object = nullptr) {
        if (T* old = std::exchange(_object, object)) {
            old->Release();
        }
    }
    T* get() const { return _object; }
    T* operator->() const { return _object; }
    explicit operator bool() const { return _object != nullptr; }
    // For out-parameters: drops what it held first.
    T** put() {
        reset();
        return &_object;
    }

    // The same object through another of its interfaces; empty when it has none.
    template <typename U, typename InterfaceId>
    RefHandle<U> query(const InterfaceId& id) const {
        RefHandle<U> other;
        if (_object) {
            _object->QueryInterface(id, reinterpret_cast<void**>(other.put()));
        }
        return other;
    }

private:
    T* _object = nullptr;
};

// For a C function that hands a handle back through a pointer: `out_param(holder)`
// is that pointer, and the holder takes what was written there once the call's full
// expression ends.
template <typename Holder>
class OutParam {
public:
    using Pointer = typename Holder::pointer;
    explicit OutParam(Holder& holder) : _holder(holder) {}
    ~OutParam() { _holder.reset(_value); }
    OutParam(const OutParam&) = delete;
    OutParam& operator=(const OutParam&) = delete;
    operator Pointer*() { return &_value; }

private:
    Holder& _holder;
    Pointer _value = nullptr;
};

template <typename Holder>
OutParam<Holder> out_param(Holder& holder) {
    holder.reset();
    return OutParam<Holder>(holder);
}

}  // namespace tolvane
