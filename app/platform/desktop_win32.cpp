/*
 * Opens addresses and folders through the shell, deletes items into the recycle bin and reads MIME
 * types from the registry. The functions that use the shell first put a ComApartment on the stack,
 * so COM is ready before the shell is called. move_to_trash drives an IFileOperation and learns
 * the outcome from a RecycleOnlySink, whose two flags it reads once the operation has ended. The
 * open functions report the shell's refusal as false, while move_to_trash throws.
 */
#include <windows.h>
// The headers below need windows.h first.
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <cwchar>

#include "common/c_handle.h"
#include "platform/platform.h"
#include "platform/text_win32.h"

namespace tolvane::platform {
namespace {

constexpr const wchar_t* CONTENT_TYPE_VALUE = L"Content Type";
// ShellExecuteW reports success with a value above this.
constexpr INT_PTR SHELL_EXECUTE_FAILED_MAX = 32;

// The shell's file operations and ShellExecuteW expect COM on the calling thread;
// page commands run on worker threads that may not have it yet.
class ComApartment {
public:
    // On a thread that already runs in the multithreaded apartment this fails, and COM stays
    // usable as it was; the result is therefore kept for the destructor and not thrown.
    ComApartment() : _result(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    // S_FALSE, for a thread that already had COM in this mode, is a success too and needs its own
    // CoUninitialize. A failed call must not be paired with one, or it would undo an
    // initialization made by someone else.
    ~ComApartment() {
        if (SUCCEEDED(_result)) {
            ::CoUninitialize();
        }
    }
    // A copy would call CoUninitialize twice for one CoInitializeEx.
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    HRESULT _result;
};

// The cast keeps the bits: E_ABORT, negative as an HRESULT, is passed on as 0x80004004.
std::string hresult_text(HRESULT result) {
    return win32::system_message(static_cast<DWORD>(result));
}

// Watches a delete: the shell says beforehand whether an item goes to the recycle
// bin. One that would be destroyed for good is stopped before it is touched.
class RecycleOnlySink final : public IFileOperationProgressSink {
public:
    // Tells a refusal by PreDeleteItem apart from other failures; move_to_trash reads it after the
    // operation.
    bool refused_permanent_delete = false;
    bool recycled = false;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (id == IID_IUnknown || id == IID_IFileOperationProgressSink) {
            *object = static_cast<IFileOperationProgressSink*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the caller's stack for the whole operation and is unadvised before it goes.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // Without the recycle flag the shell is about to destroy the item. An error returned here
    // stops it before the delete, and the flag records why.
    HRESULT STDMETHODCALLTYPE PreDeleteItem(DWORD flags, IShellItem*) override {
        if ((flags & TSF_DELETE_RECYCLE_IF_POSSIBLE) == 0) {
            refused_permanent_delete = true;
            return E_ABORT;
        }
        return S_OK;
    }
    // Success alone does not prove recycling: in_bin is null when the item was deleted outright,
    // so both are needed.
    HRESULT STDMETHODCALLTYPE PostDeleteItem(DWORD, IShellItem*, HRESULT result, IShellItem* in_bin) override {
        recycled = SUCCEEDED(result) && in_bin != nullptr;
        return S_OK;
    }

    // The remaining callbacks only let the operation go on; an error from one of the Pre calls
    // would stop it.
    HRESULT STDMETHODCALLTYPE StartOperations() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FinishOperations(HRESULT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PreRenameItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostRenameItem(DWORD, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreNewItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostNewItem(DWORD, IShellItem*, LPCWSTR, LPCWSTR, DWORD, HRESULT, IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UpdateProgress(UINT, UINT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResetTimer() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PauseTimer() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResumeTimer() override { return S_OK; }
};

// Needs a dot, at least one more character and no separator or wildcard: ".png" passes, while
// "png", "." and ".a\b" do not.
bool is_plain_extension(std::string_view extension) {
    return extension.size() > 1 && extension.front() == '.' &&
           extension.find_first_of("\\/*?") == std::string_view::npos;
}

}  // namespace

bool open_in_browser(const std::string& url) {
    const ComApartment com;
    const std::wstring wide = win32::to_wide(url);
    const auto result =
        reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // The returned HINSTANCE is really a number: 2 (file not found) gives false, 42 gives true.
    return result > SHELL_EXECUTE_FAILED_MAX;
}

bool open_folder(const std::filesystem::path& folder) {
    const ComApartment com;
    const auto result =
        reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > SHELL_EXECUTE_FAILED_MAX;
}

void move_to_trash(const std::filesystem::path& item) {
    const ComApartment com;
    // Declared after com, so both COM pointers are released before CoUninitialize runs, also when
    // a throw leaves the function.
    RefHandle<IFileOperation> operation;
    RefHandle<IShellItem> shell_item;
    {
        IFileOperation* raw = nullptr;
        HRESULT result = ::CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_IFileOperation,
                                            reinterpret_cast<void**>(&raw));
        operation.reset(raw);
        if (FAILED(result)) {
            throw std::runtime_error("无法使用系统的文件操作（" + hresult_text(result) + "）");
        }
        IShellItem* raw_item = nullptr;
        result =
            ::SHCreateItemFromParsingName(item.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&raw_item));
        shell_item.reset(raw_item);
        if (FAILED(result)) {
            throw std::runtime_error(hresult_text(result));
        }
    }
    // Undo through the recycle bin, no questions, no error dialogs: the caller reports.
    HRESULT result = operation->SetOperationFlags(FOF_ALLOWUNDO | FOFX_RECYCLEONDELETE | FOF_NOCONFIRMATION |
                                                  FOF_NOERRORUI | FOF_SILENT | FOFX_EARLYFAILURE);
    RecycleOnlySink sink;
    DWORD cookie = 0;
    if (SUCCEEDED(result)) {
        result = operation->Advise(&sink, &cookie);
    }
    if (SUCCEEDED(result)) {
        // DeleteItem only queues the delete; PerformOperations carries it out and calls the sink
        // on the way.
        result = operation->DeleteItem(shell_item.get(), nullptr);
        if (SUCCEEDED(result)) {
            result = operation->PerformOperations();
        }
        // Reached whenever Advise succeeded, even if the delete failed, so the operation keeps no
        // pointer to the sink on this stack.
        operation->Unadvise(cookie);
    }
    BOOL aborted = FALSE;
    operation->GetAnyOperationsAborted(&aborted);
    // Checked before the result: the sink's E_ABORT can also surface as a failure or an aborted
    // operation, and a general message would then hide the real reason.
    if (sink.refused_permanent_delete) {
        throw std::runtime_error("所在磁盘没有可用的回收站");
    }
    if (FAILED(result)) {
        throw std::runtime_error(hresult_text(result));
    }
    // PerformOperations can return success although something was aborted, so success is accepted
    // only if the sink saw the item arrive in the bin.
    if (aborted || !sink.recycled) {
        throw std::runtime_error("系统没有完成移到回收站的操作");
    }
}

std::string mime_type_for_extension(const std::string& extension) {
    // Only ".ext" itself: anything else would name another key of the registry.
    if (!is_plain_extension(extension)) {
        return {};
    }
    std::wstring key;
    try {
        key = win32::to_wide(extension);
    } catch (const std::system_error&) {
        // An extension that cannot be converted counts as unknown, not as an error.
        return {};
    }
    DWORD size = 0;
    // With no buffer this call only asks for the size in bytes, terminator included: "image/png"
    // needs at least 20, which makes room for 10 wide characters below.
    if (::RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), CONTENT_TYPE_VALUE, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
            ERROR_SUCCESS ||
        size < sizeof(wchar_t)) {
        return {};
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), CONTENT_TYPE_VALUE, RRF_RT_REG_SZ, nullptr, value.data(),
                       &size) != ERROR_SUCCESS) {
        return {};
    }
    // The terminator was written into the string as well; cutting at the first NUL leaves the 9
    // characters of "image/png".
    value.resize(wcsnlen(value.c_str(), value.size()));
    return win32::to_utf8(value);
}

}  // namespace tolvane::platform
