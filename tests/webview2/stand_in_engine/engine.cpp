// A WebView2Loader.dll for the end-to-end tests: an engine without a browser that
// behaves as WebView2 does wherever the shell depends on it, driven by a test over
// a loopback connection (channel.h). The port comes in TOLVANE_STAND_IN_ENGINE_PORT.
//
// Like the real engine, every completion and event comes through the UI thread's
// message loop, never from inside the call that asked for it. The test plays the
// page: it posts the page's web messages and sees what the shell asks of the
// engine as events, in order.
#include <winsock2.h>  // before windows.h, which would bring the old winsock.h

#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "channel.h"
#include "webview2_stubs.h"
#include "wire_hex.h"

namespace stand_in {
namespace {

using Microsoft::WRL::ComPtr;

constexpr const wchar_t* PORT_VARIABLE = L"TOLVANE_STAND_IN_ENGINE_PORT";

// Null gives an empty string. A length of -1 makes Windows count the terminator too, so L"ab"
// reports 3 bytes, the string gets 2, and the second call writes the last zero over the string's
// own terminator.
std::string utf8(const wchar_t* text) {
    if (!text) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
    return bytes;
}

// Here the length is passed explicitly, so no terminator is counted and nothing has to be taken
// off. Empty input makes the size 0 and the result empty.
std::wstring wide(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

// Hands out a string under the COM rule for out-parameters: it is allocated with CoTaskMemAlloc,
// and the caller frees it with CoTaskMemFree. The terminator is copied along, hence the + 1 both
// in the size and in the copy.
HRESULT give_text(const std::string& text, LPWSTR* out) {
    if (!out) {
        return E_POINTER;
    }
    const std::wstring value = wide(text);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((value.size() + 1) * sizeof(wchar_t)));
    if (!*out) {
        return E_OUTOFMEMORY;
    }
    std::copy(value.c_str(), value.c_str() + value.size() + 1, *out);
    return S_OK;
}

// Fills a plain out-parameter. T is deduced from both arguments, so a getter whose field is a bool
// has to write give<BOOL> for the value to be converted.
template <typename T>
HRESULT give(T value, T* out) {
    if (!out) {
        return E_POINTER;
    }
    *out = value;
    return S_OK;
}

// Fills an interface out-parameter with a reference that the caller must release. A null object is
// a valid answer: it comes out as null with S_OK, as for a response nobody has set. Callers name
// the interface as T when their pointer is of the concrete class.
template <typename T>
HRESULT give_object(T* object, T** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = object;
    if (object) {
        object->AddRef();
    }
    return S_OK;
}

// IUnknown for one object answering to the given interface ids.
template <typename Base>
class Object : public Base {
public:
    // The ids are kept as pointers, so they must refer to constants that outlive the object.
    // IUnknown is answered without being listed.
    explicit Object(std::vector<const IID*> iids) : _iids(std::move(iids)) {}
    virtual ~Object() = default;

    // One and the same pointer answers every known id, so the listed interfaces must all lie on
    // the inheritance chain of Base. An id that is not listed gets null and E_NOINTERFACE, which
    // is how a caller learns that a newer interface is not there.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) {
            return E_POINTER;
        }
        bool known = IsEqualIID(riid, IID_IUnknown);
        for (const IID* iid : _iids) {
            known = known || IsEqualIID(riid, *iid);
        }
        *out = known ? static_cast<Base*>(this) : nullptr;
        if (!known) {
            return E_NOINTERFACE;
        }
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The result is kept in a local because the object, and the counter with it, may be gone
        // by the time of the return.
        const ULONG left = --_references;
        if (left == 0) {
            delete this;
        }
        return left;
    }

private:
    std::vector<const IID*> _iids;
    // Starts at one, the reference that belongs to whoever called new.
    std::atomic<ULONG> _references{1};
};

template <typename T, typename... Args>
ComPtr<T> make(Args&&... args) {
    ComPtr<T> object;
    // Attach takes over the reference the object was born with. Constructing the ComPtr from the
    // pointer would add a second one, and the count would never get back to zero.
    object.Attach(new T(std::forward<Args>(args)...));
    return object;
}

// Unlike make, this adds a reference to an object somebody else owns. Posted tasks capture the
// result, so a handler stays alive until its task has run even if the caller releases it right
// after the call.
template <typename T>
ComPtr<T> hold(T* object) {
    return ComPtr<T>(object);
}

// One counter serves every event of every view, so no two registrations share a token. The first
// token is 1, so a token left at zero matches nothing.
std::int64_t next_token = 0;

// Handlers of one event, raised in the order they were added.
template <typename Handler>
class Event {
public:
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (!handler || !token) {
            return E_INVALIDARG;
        }
        token->value = ++next_token;
        _handlers.emplace_back(token->value, handler);
        return S_OK;
    }
    // Removing an unknown or already removed token changes nothing and still succeeds.
    HRESULT remove(EventRegistrationToken token) {
        std::erase_if(_handlers, [&](const auto& entry) { return entry.first == token.value; });
        return S_OK;
    }
    // Calls the handlers directly, so when this returns the caller can read from the arguments
    // what they decided. The copied list holds references as well: a handler that is removed, or
    // cleared by a close, during the round is still called in it, and one added meanwhile waits
    // for the next. Results of the handlers are ignored.
    template <typename... Args>
    void raise(Args... args) {
        const auto handlers = _handlers;  // a handler may remove itself
        for (const auto& [token, handler] : handlers) {
            handler->Invoke(args...);
        }
    }
    void clear() { _handlers.clear(); }

private:
    std::vector<std::pair<std::int64_t, ComPtr<Handler>>> _handlers;
};

// --- event arguments -----------------------------------------------------------------

// A file the page holds, as a message's additional object.
class File final : public Object<StubICoreWebView2File> {
public:
    explicit File(std::string path) : Object({&IID_ICoreWebView2File}), _path(std::move(path)) {}
    HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* path) override { return give_text(_path, path); }

private:
    std::string _path;
};

// A fixed list handed out as IUnknown pointers, so the receiver has to query each entry for the
// interface it wants, such as ICoreWebView2File.
class ObjectList final : public Object<StubICoreWebView2ObjectCollectionView> {
public:
    explicit ObjectList(std::vector<ComPtr<IUnknown>> objects)
        : Object({&IID_ICoreWebView2ObjectCollectionView}), _objects(std::move(objects)) {}
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override {
        return give(static_cast<UINT32>(_objects.size()), count);
    }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, IUnknown** value) override {
        // Valid indexes run from 0 to the count less one; an empty list refuses every index.
        if (index >= _objects.size()) {
            return E_INVALIDARG;
        }
        return give_object(_objects[index].Get(), value);
    }

private:
    std::vector<ComPtr<IUnknown>> _objects;
};

// A posted message, with the files the page passed along with it
// (postMessageWithAdditionalObjects), if any.
class WebMessageArgs final : public Object<StubICoreWebView2WebMessageReceivedEventArgs2> {
public:
    WebMessageArgs(std::string source, std::string message, const std::vector<std::string>& files)
        : Object({&IID_ICoreWebView2WebMessageReceivedEventArgs, &IID_ICoreWebView2WebMessageReceivedEventArgs2}),
          _source(std::move(source)),
          _message(std::move(message)) {
        std::vector<ComPtr<IUnknown>> objects;
        for (const std::string& path : files) {
            objects.emplace_back(make<File>(path));
        }
        // Made even when there are no files, so the receiver gets a list with count 0 and not a
        // null pointer.
        _objects = make<ObjectList>(std::move(objects));
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return give_text(_source, source); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
        // The message is always a string, so its JSON form is quoted and escaped: a"b comes out as
        // "a\"b". TryGetWebMessageAsString gives the same text bare.
        return give_text(Json(_message).dump(), json);
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) override {
        return give_text(_message, message);
    }
    HRESULT STDMETHODCALLTYPE get_AdditionalObjects(ICoreWebView2ObjectCollectionView** objects) override {
        return give_object<ICoreWebView2ObjectCollectionView>(_objects.Get(), objects);
    }

private:
    std::string _source, _message;
    ComPtr<ObjectList> _objects;
};

// Carries the question to the handlers and their answer back. A handler calls put_Cancel while the
// event is raised, and the view reads cancelled() afterwards; with several handlers the last one
// to write decides.
class NavigationStartingArgs final : public Object<StubICoreWebView2NavigationStartingEventArgs> {
public:
    NavigationStartingArgs(std::string uri, UINT64 id)
        : Object({&IID_ICoreWebView2NavigationStartingEventArgs}), _uri(std::move(uri)), _id(id) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_text(_uri, uri); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return give<BOOL>(FALSE, value); }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override { return give<BOOL>(FALSE, value); }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { return give<BOOL>(_cancel, cancel); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        _cancel = cancel;
        return S_OK;
    }
    // The same id comes back in the ContentLoading and NavigationCompleted arguments, so a handler
    // can tell which navigation an event belongs to.
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return give(_id, id); }
    bool cancelled() const { return _cancel; }

private:
    std::string _uri;
    UINT64 _id;
    BOOL _cancel = FALSE;
};

// The view marks an error page when the document's status is 400 or above; see View::load.
class ContentLoadingArgs final : public Object<StubICoreWebView2ContentLoadingEventArgs> {
public:
    ContentLoadingArgs(bool error_page, UINT64 id)
        : Object({&IID_ICoreWebView2ContentLoadingEventArgs}), _error_page(error_page), _id(id) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override { return give<BOOL>(_error_page, value); }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return give(_id, id); }

private:
    bool _error_page;
    UINT64 _id;
};

// Success and status are passed separately: a document that loaded with an HTTP error has success
// false and an unknown status, while a cancelled navigation has success false and its own status.
class NavigationCompletedArgs final : public Object<StubICoreWebView2NavigationCompletedEventArgs> {
public:
    NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
        : Object({&IID_ICoreWebView2NavigationCompletedEventArgs}), _success(success), _status(status), _id(id) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override { return give<BOOL>(_success, value); }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
        return give(_status, status);
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return give(_id, id); }

private:
    bool _success;
    COREWEBVIEW2_WEB_ERROR_STATUS _status;
    UINT64 _id;
};

// Reports the request as started by the user, where navigations report the opposite. Handlers
// leave two answers: whether they took the request over, and whether they supplied a window for
// it.
class NewWindowArgs final : public Object<StubICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit NewWindowArgs(std::string uri) : Object({&IID_ICoreWebView2NewWindowRequestedEventArgs}), _uri(uri) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_text(_uri, uri); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return give<BOOL>(TRUE, value); }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override { return give<BOOL>(_handled, handled); }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        _handled = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
        // Just the fact is noted. The window is neither kept nor navigated, so no reference is
        // taken.
        _window_given = window != nullptr;
        return S_OK;
    }
    bool handled() const { return _handled; }
    bool window_given() const { return _window_given; }

private:
    std::string _uri;
    BOOL _handled = FALSE;
    bool _window_given = false;
};

class ProcessFailedArgs final : public Object<StubICoreWebView2ProcessFailedEventArgs> {
public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
        : Object({&IID_ICoreWebView2ProcessFailedEventArgs}), _kind(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        return give(_kind, kind);
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND _kind;
};

// Both answers start as FALSE, so a download that no handler touches is reported to the test as
// neither cancelled nor handled.
class DownloadArgs final : public Object<StubICoreWebView2DownloadStartingEventArgs> {
public:
    DownloadArgs() : Object({&IID_ICoreWebView2DownloadStartingEventArgs}) {}
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { return give<BOOL>(_cancel, cancel); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        _cancel = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override { return give<BOOL>(_handled, handled); }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        _handled = handled;
        return S_OK;
    }
    bool cancelled() const { return _cancel; }
    bool handled() const { return _handled; }

private:
    BOOL _cancel = FALSE, _handled = FALSE;
};

class ContextMenuTarget final : public Object<StubICoreWebView2ContextMenuTarget> {
public:
    explicit ContextMenuTarget(bool editable) : Object({&IID_ICoreWebView2ContextMenuTarget}), _editable(editable) {}
    HRESULT STDMETHODCALLTYPE get_IsEditable(BOOL* value) override { return give<BOOL>(_editable, value); }

private:
    bool _editable;
};

// The target is created with the arguments and shared by every call to get_ContextMenuTarget, each
// of which adds a reference for its caller.
class ContextMenuArgs final : public Object<StubICoreWebView2ContextMenuRequestedEventArgs> {
public:
    explicit ContextMenuArgs(bool editable)
        : Object({&IID_ICoreWebView2ContextMenuRequestedEventArgs}), _target(make<ContextMenuTarget>(editable)) {}
    HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** target) override {
        return give_object<ICoreWebView2ContextMenuTarget>(_target.Get(), target);
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override { return give<BOOL>(_handled, handled); }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        _handled = handled;
        return S_OK;
    }
    bool handled() const { return _handled; }

private:
    ComPtr<ContextMenuTarget> _target;
    BOOL _handled = FALSE;
};

class ResourceRequest final : public Object<StubICoreWebView2WebResourceRequest> {
public:
    explicit ResourceRequest(std::string uri) : Object({&IID_ICoreWebView2WebResourceRequest}), _uri(uri) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_text(_uri, uri); }
    // Every simulated request is a GET; there is no method to set.
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return give_text("GET", method); }

private:
    std::string _uri;
};

// The answer the shell builds through Environment::CreateWebResourceResponse and attaches to a
// request. It keeps a reference to the content stream, not a copy, so the bytes are read when
// describe runs.
class ResourceResponse final : public Object<StubICoreWebView2WebResourceResponse> {
public:
    ResourceResponse(IStream* content, int status, std::string reason, std::string headers)
        : Object({&IID_ICoreWebView2WebResourceResponse}),
          _content(content),
          _status(status),
          _reason(std::move(reason)),
          _headers(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
        // The caller gets the same stream, with the same read position, and not a copy. It is null
        // for a response without content.
        return give_object<IStream>(_content.Get(), content);
    }
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
        _content = content;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override { return give(_status, status); }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
        _status = status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return give_text(_reason, reason); }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
        _reason = utf8(reason);
        return S_OK;
    }

    // What the engine would hand the page: status, reason, headers and every byte of the content.
    Json describe() const {
        std::string body;
        if (_content) {
            // The read position is wherever the last user of the stream left it, for instance at
            // the end after writing. Without this seek the body could come out short or empty.
            LARGE_INTEGER start{};
            _content->Seek(start, STREAM_SEEK_SET, nullptr);
            char buffer[8192];
            // The count has to be checked as well as the result, since a read at the end of a
            // stream may return S_FALSE, which SUCCEEDED accepts. The loop would not end on the
            // result alone.
            for (ULONG count = 0; SUCCEEDED(_content->Read(buffer, sizeof buffer, &count)) && count > 0;) {
                body.append(buffer, count);
            }
        }
        // The body goes out as hex because JSON strings must be valid UTF-8, and an image or a
        // font in general is not.
        return {{"status", _status}, {"reason", _reason}, {"headers", _headers}, {"body_hex", hex(body)}};
    }

private:
    ComPtr<IStream> _content;
    int _status;
    std::string _reason, _headers;
};

// Pairs a request with the place for its answer. The response starts as null, and if it is still
// null after the event has been raised, no handler served the address.
class ResourceRequestedArgs final : public Object<StubICoreWebView2WebResourceRequestedEventArgs> {
public:
    ResourceRequestedArgs(std::string uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
        : Object({&IID_ICoreWebView2WebResourceRequestedEventArgs}),
          _request(make<ResourceRequest>(std::move(uri))),
          _context(context) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        return give_object<ICoreWebView2WebResourceRequest>(_request.Get(), request);
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
        return give_object(_response.Get(), response);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        _response = response;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        return give(_context, context);
    }
    ICoreWebView2WebResourceResponse* response() const { return _response.Get(); }

private:
    ComPtr<ResourceRequest> _request;
    ComPtr<ICoreWebView2WebResourceResponse> _response;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT _context;
};

// --- the engine's objects ------------------------------------------------------------

UiQueue* queue = nullptr;  // made on the UI thread by the first environment request
// At namespace scope because the reader thread keeps a pointer to it. When no port was given it
// stays unconnected, and whatever is emitted is dropped.
Channel channel;

// Every event and reply goes out through here, so the test reads them in the order the calls were
// made.
void emit(Json event) {
    channel.send(std::move(event));
}

// Settings are recorded as the shell sets them; each starts as the engine's default (on).
class Settings final : public Object<StubICoreWebView2Settings3> {
public:
    Settings() : Object({&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3}) {}

    // A name missing from the map has never been set and counts as on. Names are the exact
    // spelling used in the macro below, such as "IsWebMessageEnabled"; a misspelt one would
    // silently read as on.
    bool value(const std::string& name) const {
        const auto found = _values.find(name);
        return found == _values.end() || found->second;
    }

// Writes the getter and setter of one setting, with its name as both the map key and the name in
// the event. The this-> is needed because the getter's parameter is called value too and hides the
// method. Setting a value again emits the event again.
#define STAND_IN_SETTING(Name)                                                    \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {                  \
        return give<BOOL>(this->value(#Name), value);                             \
    }                                                                             \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {                   \
        _values[#Name] = value != FALSE;                                          \
        emit({{"event", "setting"}, {"name", #Name}, {"value", value != FALSE}}); \
        return S_OK;                                                              \
    }
    // IsWebMessageEnabled and AreDefaultContextMenusEnabled also steer the view, which looks them
    // up by name; the others are recorded and reported.
    STAND_IN_SETTING(IsScriptEnabled)
    STAND_IN_SETTING(IsWebMessageEnabled)
    STAND_IN_SETTING(AreDefaultScriptDialogsEnabled)
    STAND_IN_SETTING(IsStatusBarEnabled)
    STAND_IN_SETTING(AreDevToolsEnabled)
    STAND_IN_SETTING(AreDefaultContextMenusEnabled)
    STAND_IN_SETTING(AreHostObjectsAllowed)
    STAND_IN_SETTING(IsZoomControlEnabled)
    STAND_IN_SETTING(IsBuiltInErrorPageEnabled)
    STAND_IN_SETTING(AreBrowserAcceleratorKeysEnabled)
#undef STAND_IN_SETTING

private:
    std::map<std::string, bool> _values;
};

// One pattern and the kind of resource it covers. The view keeps these in a list, and a request
// needs to match just one.
struct Filter {
    std::string pattern;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
};

// "*" matches any run of characters, as in the engine's filters.
bool matches(const std::string& pattern, const std::string& text) {
    // The whole text has to be used up, so "ab" does not match "abc", while "ab*" does.
    if (pattern.empty()) {
        return text.empty();
    }
    // Tries every length for the star, from nothing to all the remaining text. For "a*c" and
    // "abc", the star first takes nothing and "c" fails against "bc"; then it takes "b", and "c"
    // matches "c".
    if (pattern[0] == '*') {
        for (size_t skip = 0; skip <= text.size(); ++skip) {
            if (matches(pattern.substr(1), text.substr(skip))) {
                return true;
            }
        }
        return false;
    }
    // Any other character matches itself, case included, and the rest is compared by recursion.
    return !text.empty() && pattern[0] == text[0] && matches(pattern.substr(1), text.substr(1));
}

// One web view, used from two sides: the shell calls the interface methods, and the test drives
// command(). Its state has no lock, because commands and posted tasks run on the queue's thread
// and the shell must call from that same thread. Tasks capture a ComPtr to the view, so it lives
// until they have run.
class View final : public Object<StubICoreWebView2_11> {
public:
    View()
        : Object({&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4,
                  &IID_ICoreWebView2_5, &IID_ICoreWebView2_6, &IID_ICoreWebView2_7, &IID_ICoreWebView2_8,
                  &IID_ICoreWebView2_9, &IID_ICoreWebView2_10, &IID_ICoreWebView2_11}),
          _settings(make<Settings>()) {}

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        return give_object<ICoreWebView2Settings>(_settings.Get(), settings);
    }
    // Changes once a document has been answered, not when a navigation is asked for, so during a
    // navigation this is still the previous address.
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return give_text(_document, uri); }

    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        if (_closed) {
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        }
        const std::string address = utf8(uri);
        // The request is reported at once, while the navigation itself begins in a later task.
        // S_OK here means accepted; the outcome comes through NavigationStarting and
        // NavigationCompleted.
        emit({{"event", "navigate"}, {"uri", address}});
        // The id is drawn when the task runs, so ids follow the order in which navigations begin.
        // The address is copied because the caller's string need not outlive this call.
        queue->post([self = ComPtr<View>(this), address] { self->navigation(address, self->next_navigation()); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        if (_closed) {
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        }
        emit({{"event", "reload"}, {"uri", _document}});
        // The address is captured now, so the reload goes to the document that was current at the
        // call even if another one loads first.
        queue->post(
            [self = ComPtr<View>(this), address = _document] { self->navigation(address, self->next_navigation()); });
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        if (_closed) {
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        }
        // Ids are "1", "2" and so on. The script is stored and reported with its id but not run
        // here; load later lists the ids that a new document would get.
        const std::string id = std::to_string(++_next_script);
        _document_scripts.emplace_back(id, utf8(script));
        emit({{"event", "script_added"}, {"id", id}, {"script", utf8(script)}});
        // The handler is optional. Its completion comes from a later task, after this method has
        // returned.
        if (handler) {
            queue->post([handler = hold(handler), id] { handler->Invoke(S_OK, wide(id).c_str()); });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        if (_closed) {
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        }
        emit({{"event", "execute_script"}, {"script", utf8(script)}});
        if (handler) {
            // No script runs, so each one completes with the JSON text null, the result WebView2
            // gives for a script without a value.
            queue->post([handler = hold(handler)] { handler->Invoke(S_OK, L"null"); });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
        if (_closed) {
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        }
        // The current document is sent along so the test can tell which page the message was meant
        // for, for instance around a reload or a navigation.
        emit({{"event", "posted"}, {"message", utf8(message)}, {"document", _document}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        emit({{"event", "posted_json"}, {"message", utf8(json)}});
        return _closed ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
    }

    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        // Filters add up for the life of the view, and close leaves them in place.
        _filters.push_back({utf8(uri), context});
        emit({{"event", "resource_filter"}, {"uri", utf8(uri)}, {"context", static_cast<int>(context)}});
        return S_OK;
    }

// Writes the add and remove methods of one event on top of its Event member. A new event needs a
// line here, a member below and a line in close, or its handlers would stay referenced after the
// controller has closed.
#define STAND_IN_EVENT(Name, Handler, member)                                                        \
    HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override { \
        return member.add(handler, token);                                                           \
    }                                                                                                \
    HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                 \
        return member.remove(token);                                                                 \
    }
    STAND_IN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, _navigation_starting)
    STAND_IN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler, _frame_navigation_starting)
    STAND_IN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, _content_loading)
    STAND_IN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, _navigation_completed)
    STAND_IN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, _web_message)
    STAND_IN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, _new_window)
    STAND_IN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, _process_failed)
    STAND_IN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, _resource_requested)
    STAND_IN_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler, _download_starting)
    STAND_IN_EVENT(ContextMenuRequested, ICoreWebView2ContextMenuRequestedEventHandler, _context_menu)
#undef STAND_IN_EVENT

    // The controller closed: the engine lets go of every handler.
    void close() {
        // Set before the handlers go, and checked by the tasks still waiting in the queue:
        // navigation, load and complete all return early once it is true.
        _closed = true;
        _navigation_starting.clear();
        _frame_navigation_starting.clear();
        _content_loading.clear();
        _navigation_completed.clear();
        _web_message.clear();
        _new_window.clear();
        _process_failed.clear();
        _resource_requested.clear();
        _download_starting.clear();
        _context_menu.clear();
    }

    // --- what the test does -------------------------------------------------------------

    Json command(const std::string& name, const Json& line) {
        // Commands run inside a queue task, and events are raised directly, so each reply already
        // holds what the handlers decided. A required field that is missing makes at() throw,
        // which run_command turns into an error reply.
        if (name == "post_message") {
            // The source defaults to the current document. A test can name another one to see how
            // the shell treats a message from a foreign page.
            return post_message(line.value("source", _document), line.at("message").get<std::string>(),
                                line.value("files", std::vector<std::string>{}));
        }
        // Asks for an address without navigating: the current document stays, and no navigation
        // events are raised.
        if (name == "request") {
            return request(line.at("uri").get<std::string>(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
        }
        if (name == "navigate") {
            const std::string uri = line.at("uri").get<std::string>();
            // For a frame the question is whether the shell cancels; nothing is loaded afterwards
            // and the view's document stays.
            if (line.value("frame", false)) {
                auto args = make<NavigationStartingArgs>(uri, next_navigation());
                _frame_navigation_starting.raise(this, args.Get());
                return {{"cancelled", args->cancelled()}};
            }
            // The page started this one, so there is no "navigate" event, which stands for the
            // shell asking. NavigationStarting is raised before the reply, and loading follows in
            // later tasks.
            return {{"cancelled", navigation(uri, next_navigation())}};
        }
        if (name == "new_window") {
            auto args = make<NewWindowArgs>(line.at("uri").get<std::string>());
            _new_window.raise(this, args.Get());
            return {{"handled", args->handled()}, {"window_given", args->window_given()}};
        }
        if (name == "download") {
            auto args = make<DownloadArgs>();
            _download_starting.raise(this, args.Get());
            return {{"cancelled", args->cancelled()}, {"handled", args->handled()}};
        }
        if (name == "context_menu") {
            auto args = make<ContextMenuArgs>(line.value("editable", false));
            _context_menu.raise(this, args.Get());
            // Without a handler that takes it, the engine's own menu shows if the setting allows it.
            const bool shown = !args->handled() && _settings->value("AreDefaultContextMenusEnabled");
            return {{"handled", args->handled()}, {"default_menu_shown", shown}};
        }
        if (name == "process_failed") {
            // Any kind other than this one is raised as an exit of the render process. A missing
            // kind throws and ends up as an error reply.
            const bool browser = line.at("kind") == "browser_process_exited";
            _alive = false;  // the page is gone until something loads it again
            auto args = make<ProcessFailedArgs>(browser ? COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
                                                        : COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
            _process_failed.raise(this, args.Get());
            return Json::object();
        }
        // Reached when no name above matched; the reply then names the command so that a typing
        // mistake shows up in the test.
        return {{"error", "unknown command " + name}};
    }

private:
    // The first id is 1. The latest id is also what load compares with to find out whether its
    // navigation has been overtaken.
    UINT64 next_navigation() {
        return ++_last_navigation;
    }

    Json post_message(const std::string& source, const std::string& message, const std::vector<std::string>& files) {
        // A message needs an open view, a living document and the setting switched on. Before the
        // first load, and after a process failure until the next load, the reply is therefore
        // delivered false.
        if (_closed || !_alive || !_settings->value("IsWebMessageEnabled")) {
            return {{"delivered", false}};
        }
        auto args = make<WebMessageArgs>(source, message, files);
        _web_message.raise(this, args.Get());
        // Means the event was raised; it is true even when no handler is registered.
        return {{"delivered", true}};
    }

    // Lets the shell's handlers answer an address. Status 0 stands for no answer, and "filtered"
    // tells the two cases apart: false when no filter covers the address, true when one does but
    // no handler set a response.
    Json request(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
        bool filtered = false;
        for (const Filter& filter : _filters) {
            // Both parts must fit: the context, where ALL covers any, and the pattern against the
            // whole address. One fitting filter is enough.
            filtered =
                filtered || ((filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context) &&
                             matches(filter.pattern, uri));
        }
        if (!filtered) {
            return {{"status", 0}, {"filtered", false}};  // it would go to the network
        }
        auto args = make<ResourceRequestedArgs>(uri, context);
        _resource_requested.raise(this, args.Get());
        if (!args->response()) {
            return {{"status", 0}, {"filtered", true}};
        }
        // The cast holds because the shell gets its responses from CreateWebResourceResponse,
        // which makes this class. A response of the shell's own making must not be attached.
        Json answer = static_cast<ResourceResponse*>(args->response())->describe();
        answer["filtered"] = true;
        return answer;
    }

    // NavigationStarting now, then the document, ContentLoading and NavigationCompleted,
    // each at a later turn of the loop. True when a handler cancelled it.
    bool navigation(const std::string& uri, UINT64 id) {
        // A closed view starts nothing and reports the navigation as cancelled.
        if (_closed) {
            return true;
        }
        auto starting = make<NavigationStartingArgs>(uri, id);
        _navigation_starting.raise(this, starting.Get());
        // Emitted after the handlers have run, because it carries their verdict. Anything they
        // caused to be emitted stands before it.
        emit({{"event", "navigation_starting"}, {"uri", uri}, {"id", id}, {"cancelled", starting->cancelled()}});
        if (starting->cancelled()) {
            // A cancelled navigation still completes, in a later task and with its own status.
            // Nothing was loaded, so the document and its living state stay as they were.
            queue->post([self = ComPtr<View>(this), id] {
                self->complete(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, id);
            });
            return true;
        }
        queue->post([self = ComPtr<View>(this), uri, id] { self->load(uri, id); });
        return false;
    }

    void load(const std::string& uri, UINT64 id) {
        // If navigations 1 and 2 both start before the first load runs, the latest id is 2: load 1
        // returns here without a completion event, and load 2 goes on.
        if (_closed || id != _last_navigation) {
            return;  // a later navigation took over
        }
        // The document comes from the shell's own resource handlers, by the same path as the
        // "request" command.
        const Json answer = request(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
        const int status = answer.value("status", 0);
        // Nobody answered, so the navigation fails as if the host were unknown. The previous
        // document remains current.
        if (status == 0) {
            queue->post([self = ComPtr<View>(this), id] {
                self->complete(false, COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, id);
            });
            return;
        }
        // Both are set before any event, so a handler of ContentLoading that asks for the source
        // or posts a message already deals with the new document.
        _document = uri;
        _alive = true;
        Json scripts = Json::array();
        // The ids go out in the order the scripts were added; the test already has the texts from
        // the "script_added" events.
        for (const auto& [script_id, script] : _document_scripts) {
            scripts.push_back(script_id);
        }
        emit({{"event", "document_created"}, {"uri", uri}, {"status", status}, {"scripts", scripts}});
        // An HTTP error is still a document: 404 marks an error page and later completes with
        // success false, while 200 gives a normal page and success true.
        auto loading = make<ContentLoadingArgs>(status >= 400, id);
        _content_loading.raise(this, loading.Get());
        // Completion waits for another turn of the loop, so work the shell posted during
        // ContentLoading can run before it.
        queue->post([self = ComPtr<View>(this), status, id] {
            self->complete(status < 400, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, id);
        });
    }

    void complete(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id) {
        if (_closed) {
            return;
        }
        auto args = make<NavigationCompletedArgs>(success, status, id);
        // Emitted before the handlers run, the other way round from navigation_starting, so
        // whatever the shell does in response follows this event in the test's log.
        emit({{"event", "navigation_completed"},
              {"id", id},
              {"success", success},
              {"status", static_cast<int>(status)}});
        _navigation_completed.raise(this, args.Get());
    }

    ComPtr<Settings> _settings;
    bool _closed = false;
    std::string _document;  // the address of the last document loaded
    bool _alive = false;    // whether that document still lives
    UINT64 _last_navigation = 0;
    int _next_script = 0;
    // Pairs of id and script text, in the order they were added.
    std::vector<std::pair<std::string, std::string>> _document_scripts;
    std::vector<Filter> _filters;
    Event<ICoreWebView2NavigationStartingEventHandler> _navigation_starting, _frame_navigation_starting;
    Event<ICoreWebView2ContentLoadingEventHandler> _content_loading;
    Event<ICoreWebView2NavigationCompletedEventHandler> _navigation_completed;
    Event<ICoreWebView2WebMessageReceivedEventHandler> _web_message;
    Event<ICoreWebView2NewWindowRequestedEventHandler> _new_window;
    Event<ICoreWebView2ProcessFailedEventHandler> _process_failed;
    Event<ICoreWebView2WebResourceRequestedEventHandler> _resource_requested;
    Event<ICoreWebView2DownloadStartingEventHandler> _download_starting;
    Event<ICoreWebView2ContextMenuRequestedEventHandler> _context_menu;
};

// Four numbers in a JSON array, in the order left, top, right, bottom. These are edges, not a
// width and a height.
Json rect_json(const RECT& rect) {
    return {rect.left, rect.top, rect.right, rect.bottom};
}

// Stands between a parent window and its view. It records visibility and bounds and reports them
// to the test, but draws nothing.
class Controller final : public Object<StubICoreWebView2Controller> {
public:
    explicit Controller(HWND parent) : Object({&IID_ICoreWebView2Controller}), _parent(parent), _view(make<View>()) {}

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override { return give<BOOL>(_visible, visible); }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        _visible = visible;
        emit({{"event", "visible"}, {"value", visible != FALSE}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override { return give(_bounds, bounds); }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        _bounds = bounds;
        emit({{"event", "bounds"}, {"rect", rect_json(bounds)}});
        return S_OK;
    }
    // Accepted without effect and without an event, as are the position notices below.
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override { return give(_parent, parent); }
    HRESULT STDMETHODCALLTYPE Close() override {
        // Closing twice is allowed, and the event goes out once. The view is closed first, so its
        // handlers are already gone when the test reads "closed".
        if (!_closed) {
            _closed = true;
            _view->close();
            emit({{"event", "closed"}});
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        // After closing, no new pointers to the view are given out. Those the shell still holds
        // stay valid objects, and calls such as Navigate on them fail with the same code.
        if (_closed) {
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        }
        return give_object<ICoreWebView2>(_view.Get(), view);
    }

    // Adds no reference, so the result must not be kept beyond the controller. It works after
    // Close too, which lets the test send commands to a closed view.
    View& view() { return *_view.Get(); }
    // The parent may be a child window inside the shell's frame; the test asks about the top-level
    // window around it.
    HWND window() const { return GetAncestor(_parent, GA_ROOT); }

private:
    HWND _parent;
    ComPtr<View> _view;
    BOOL _visible = TRUE;
    RECT _bounds{};
    bool _closed = false;
};

// Each new controller replaces the last one here. The reference also keeps it reachable for
// commands after the shell has released its own.
ComPtr<Controller> controller;  // the one the test talks to

Json window_state(HWND window) {
    // Before the first controller, or once the window is destroyed, the answer is exists false
    // with no other fields.
    if (!window || !IsWindow(window)) {
        return {{"exists", false}};
    }
    wchar_t title[256] = {};
    // Longer titles are cut to 255 characters and the terminator.
    GetWindowTextW(window, title, static_cast<int>(std::size(title)));
    RECT outer{}, client{};
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    // GetClientRect starts at 0,0, so the rectangle is moved to the screen position of that corner
    // to be comparable with the outer one. A client area of 800 by 600 with its corner at 108,131
    // becomes 108, 131, 908, 731.
    OffsetRect(&client, origin.x, origin.y);
    MONITORINFO monitor{};
    // GetMonitorInfoW fails unless the size is filled in first. The nearest monitor is used, so a
    // window that lies off every screen still gets one.
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    return {{"exists", true},
            {"title", utf8(title)},
            {"window", rect_json(outer)},
            {"client", rect_json(client)},
            {"style", static_cast<std::uint32_t>(GetWindowLongPtrW(window, GWL_STYLE))},
            {"exstyle", static_cast<std::uint32_t>(GetWindowLongPtrW(window, GWL_EXSTYLE))},
            {"visible", IsWindowVisible(window) != FALSE},
            {"maximized", IsZoomed(window) != FALSE},
            {"minimized", IsIconic(window) != FALSE},
            {"foreground", GetForegroundWindow() == window},
            {"work_area", rect_json(monitor.rcWork)},
            {"monitor", rect_json(monitor.rcMonitor)}};
}

// Receives every line from the test, on the UI thread. A command with an id gets one reply,
// carrying that id under "reply", which is how the test tells replies from events. Lines that did
// not parse are not objects and are ignored.
void run_command(const Json& line) {
    if (!line.is_object() || !line.contains("id")) {
        return;
    }
    Json reply;
    // Catches missing fields and wrong types in the command. This runs inside a window procedure,
    // which an exception must not leave, and the test gets the message in place of a reply it
    // would wait for.
    try {
        const std::string name = line.at("command").get<std::string>();
        // Null until a controller exists. The window commands cope with that: "window" reports
        // exists false, "hit_test" gives -1 for each point and "close" reports posted false.
        const HWND window = controller ? controller->window() : nullptr;
        if (name == "window") {
            reply = window_state(window);
        } else if (name == "hit_test") {
            reply["answers"] = Json::array();
            for (const auto& point : line.at("points")) {
                // WM_NCHITTEST takes screen coordinates packed as two 16-bit halves. A negative
                // one survives, as on a monitor to the left: -5 is packed as 0xFFFB and is -5
                // again when read as signed.
                const LPARAM where = MAKELPARAM(point.at(0).get<int>(), point.at(1).get<int>());
                // Sent, not posted, because the window's answer is needed now. Answers keep the
                // order of the points.
                reply["answers"].push_back(window ? static_cast<int>(SendMessageW(window, WM_NCHITTEST, 0, where))
                                                  : -1);
            }
        } else if (name == "close") {
            // Posted, so the reply goes out before the window handles the message and possibly
            // ends the process.
            reply["posted"] = window && PostMessageW(window, WM_CLOSE, 0, 0);
        } else if (!controller) {
            reply["error"] = "no web view yet";
        } else {
            reply = controller->view().command(name, line);
        }
    } catch (const std::exception& error) {
        reply["error"] = error.what();
    }
    // Added last, because the branches above assign the whole reply and would wipe out an id set
    // earlier.
    reply["reply"] = line["id"];
    emit(std::move(reply));
}

class Environment final : public Object<StubICoreWebView2Environment> {
public:
    Environment() : Object({&IID_ICoreWebView2Environment}) {}

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        // A bad request fails here directly; the handler is not called and no event is emitted.
        if (!handler || !IsWindow(parent)) {
            return E_INVALIDARG;
        }
        emit({{"event", "controller_requested"}});
        queue->post([handler = hold(handler), parent] {
            // The global is set before the handler runs, so commands find the controller as soon
            // as the shell does. The "controller_ready" event also precedes anything the handler
            // makes the shell emit.
            controller = make<Controller>(parent);
            emit({{"event", "controller_ready"}});
            handler->Invoke(S_OK, controller.Get());
        });
        return S_OK;
    }
    // The new object's first reference passes straight to the caller, so unlike in give_object
    // nothing is added. Reason and headers are copied, while the stream is shared.
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override {
        if (!response) {
            return E_POINTER;
        }
        *response = new ResourceResponse(content, status, utf8(reason), utf8(headers));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        // A fixed text, not a number; a caller that parses or compares versions must cope with
        // that.
        return give_text("stand-in", version);
    }
};

// Reads one text property through a pointer to its getter. Null options, a failing getter and a
// null value all give an empty string. The getter's string belongs to the caller, so it is freed
// once copied.
std::string option(ICoreWebView2EnvironmentOptions* options,
                   HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*property)(LPWSTR*)) {
    LPWSTR value = nullptr;
    if (!options || FAILED((options->*property)(&value)) || !value) {
        return {};
    }
    std::string text = utf8(value);
    CoTaskMemFree(value);
    return text;
}

}  // namespace
}  // namespace stand_in

// The function the shell calls first, in place of the real loader's. The first argument, the
// browser folder, is ignored. It must be called on the UI thread: the first call creates the
// queue's window there, and every later completion depends on that thread's message loop.
STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR user_data_folder,
                                                ICoreWebView2EnvironmentOptions* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    using namespace stand_in;
    if (!handler) {
        return E_POINTER;
    }
    // Runs once. Later calls reuse the queue and the connection, so the test sees all environments
    // over one channel.
    if (!queue) {
        queue = new UiQueue();  // for the life of the process, like the engine's own
        wchar_t port[16] = {};
        // Zero means the variable is missing or empty. The engine then works without a test
        // attached, and its events are dropped.
        if (GetEnvironmentVariableW(PORT_VARIABLE, port, static_cast<DWORD>(std::size(port))) > 0) {
            // Connecting comes before the first emit, so the "environment" event below reaches the
            // test. The result is not needed, since send drops lines when there is no connection.
            channel.connect(_wtoi(port), *queue, run_command);
        }
    }
    emit({{"event", "environment"},
          {"user_data_folder", utf8(user_data_folder)},
          {"arguments", option(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments)}});
    // The environment is created in the task and released when the task ends, so the handler has
    // to take its own reference to keep it.
    queue->post([handler = hold(handler)] {
        ComPtr<Environment> environment = make<Environment>();
        handler->Invoke(S_OK, environment.Get());
    });
    return S_OK;
}
