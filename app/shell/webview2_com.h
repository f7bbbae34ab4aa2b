#pragma once
// COM plumbing for the WebView2 shell: an owning reference, and handler objects
// that forward an engine callback to a C++ function.

#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <utility>

#include "common/c_handle.h"

namespace tolvane::shell::webview2 {

// Holds one reference to a COM object and releases it.
template <typename T>
using ComRef = RefHandle<T>;

// IUnknown for an object of ours that implements one COM interface: counted
// references, deleted with the last one.
template <typename Interface>
class ComObject : public Interface {
public:
    explicit ComObject(const IID& iid) : _iid(iid) {}
    virtual ~ComObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, _iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --_references;
        if (left == 0) {
            delete this;
        }
        return left;
    }

private:
    const IID& _iid;
    std::atomic<ULONG> _references{1};
};

template <typename Interface, typename Method>
class Handler;

// One engine callback interface, answered by a C++ function. The engine holds the
// handler as long as it needs it.
template <typename Interface, typename... Args>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public ComObject<Interface> {
public:
    using Body = std::function<HRESULT(Args...)>;

    Handler(const IID& iid, Body body) : ComObject<Interface>(iid), _body(std::move(body)) {}
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            return _body(args...);
        } catch (...) {
            return E_FAIL;  // nothing may unwind into the engine
        }
    }

private:
    Body _body;
};

// A handler for `Interface` (identified by `iid`) that runs `body`.
template <typename Interface, typename Body>
ComRef<Interface> make_handler(const IID& iid, Body&& body) {
    using H = Handler<Interface, decltype(&Interface::Invoke)>;
    return ComRef<Interface>::adopt(new H(iid, typename H::Body(std::forward<Body>(body))));
}

}  // namespace tolvane::shell::webview2
