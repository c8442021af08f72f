/*
 * Implements the clipboard calls over one shared state, for the program's own threads and for a
 * foreign program that a test plays through ForeignClipboard. Both go through the same Open,
 * Close, Empty, Set and Get, where the foreign flag picks the caller's identity. The usual order
 * is open, empty to become owner, set, close. A format may stay a null entry until Get asks the
 * owner window for it. The state is used under g_Lock, which is let go before a window message is
 * sent, since the handler may call back in from another thread.
 */
#include "machine/Machine.h"
#include "win32/ObjIdl.h"
#include "win32/TextConvert.h"
#include "win32/UserHarness.h"
#include "win32/WinBase.h"
#include "win32/WindowManager.h"

#include <cstring>
#include <map>
#include <mutex>

// One clipboard per machine. Data handles belong to the clipboard once set and are freed when it
// is emptied. A format set with a null handle is rendered on demand by the owner
// (WM_RENDERFORMAT), or all at once when the owner goes (WM_RENDERALLFORMATS).

namespace
{

constexpr DWORD kForeignThread = 0xFFFFFFFF; // the other program of ForeignClipboard

struct Clipboard
{
    ULONG generation = 0;
    bool open = false;
    DWORD openThread = 0;
    HWND openWindow = nullptr;
    HWND owner = nullptr;
    DWORD sequence = 1;
    std::map<UINT, HANDLE> formats; // null: delayed
    std::map<std::u16string, UINT> registered;
    int rendering = 0; // the owner may set data while it renders
};

std::recursive_mutex g_Lock;

// Call with g_Lock held. A new machine generation starts with an empty clipboard and no registered
// formats.
Clipboard& State()
{
    static Clipboard clipboard;
    sim::Machine::Current();
    if (clipboard.generation != sim::Machine::Generation())
    {
        clipboard = Clipboard();
        clipboard.generation = sim::Machine::Generation();
    }
    return clipboard;
}

DWORD Caller(bool foreign)
{
    return foreign ? kForeignThread : GetCurrentThreadId();
}

// The thread that already has it open may open it again, which replaces the window that Empty will
// make owner.
bool Open(HWND window, bool foreign)
{
    std::lock_guard guard(g_Lock);
    Clipboard& clipboard = State();
    if (clipboard.open && clipboard.openThread != Caller(foreign))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    clipboard.open = true;
    clipboard.openThread = Caller(foreign);
    clipboard.openWindow = window;
    return true;
}

bool IsOpenBy(const Clipboard& clipboard, bool foreign)
{
    return clipboard.open && clipboard.openThread == Caller(foreign);
}

bool Close(bool foreign)
{
    std::lock_guard guard(g_Lock);
    Clipboard& clipboard = State();
    if (!IsOpenBy(clipboard, foreign))
    {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return false;
    }
    clipboard.open = false;
    clipboard.openWindow = nullptr;
    return true;
}

bool Empty(bool foreign)
{
    HWND previous = nullptr;
    {
        std::lock_guard guard(g_Lock);
        Clipboard& clipboard = State();
        if (!IsOpenBy(clipboard, foreign))
        {
            SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
            return false;
        }
        previous = clipboard.owner;
    }
    // The previous owner hears of it first (the call may re-enter the clipboard).
    if (previous != nullptr && IsWindow(previous))
    {
        SendMessageW(previous, WM_DESTROYCLIPBOARD, 0, 0);
    }
    std::lock_guard guard(g_Lock);
    Clipboard& clipboard = State();
    for (auto& [format, data] : clipboard.formats)
    {
        if (data != nullptr)
        {
            GlobalFree(data);
        }
    }
    clipboard.formats.clear();
    // Opened with a null window, the clipboard has no owner after this, and Set then refuses
    // delayed formats.
    clipboard.owner = clipboard.openWindow;
    ++clipboard.sequence;
    return true;
}

HANDLE Set(UINT format, HANDLE data, bool foreign)
{
    std::lock_guard guard(g_Lock);
    Clipboard& clipboard = State();
    // While Get waits for WM_RENDERFORMAT, the owner may set data although another thread holds
    // the clipboard open.
    if (!IsOpenBy(clipboard, foreign) && clipboard.rendering == 0)
    {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    if (data == nullptr && clipboard.owner == nullptr)
    {
        // Delayed rendering needs an owner window to render.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto it = clipboard.formats.find(format);
    if (it != clipboard.formats.end() && it->second != nullptr && it->second != data)
    {
        GlobalFree(it->second);
    }
    clipboard.formats[format] = data;
    // Filling in a format promised earlier is not a change of content, so the sequence number
    // stays.
    if (clipboard.rendering == 0)
    {
        ++clipboard.sequence;
    }
    // A delayed format returns null on success too; the cleared error tells it from a failure.
    SetLastError(ERROR_SUCCESS);
    return data;
}

// The handle returned still belongs to the clipboard, so callers copy from it and don't free it. A
// format that is not there gives null without setting an error.
HANDLE Get(UINT format, bool foreign)
{
    HWND owner = nullptr;
    {
        std::lock_guard guard(g_Lock);
        Clipboard& clipboard = State();
        if (!IsOpenBy(clipboard, foreign))
        {
            SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
            return nullptr;
        }
        auto it = clipboard.formats.find(format);
        if (it == clipboard.formats.end())
        {
            return nullptr;
        }
        if (it->second != nullptr)
        {
            return it->second;
        }
        // A null entry implies an owner: Set refuses it without one, and ClipboardOwnerDestroyed
        // removes such entries.
        owner = clipboard.owner;
        // Raised before the message so that Set accepts the owner's data without an open of its
        // own.
        ++clipboard.rendering;
    }
    SendMessageW(owner, WM_RENDERFORMAT, format, 0);
    std::lock_guard guard(g_Lock);
    Clipboard& clipboard = State();
    --clipboard.rendering;
    // Looked up again, since the handler may have changed the map. If the owner set nothing the
    // entry is still null, and so is the result.
    auto it = clipboard.formats.find(format);
    return it == clipboard.formats.end() ? nullptr : it->second;
}

} // namespace

namespace sim
{

// Called as an owner window is destroyed: it renders what it delayed, then owns nothing.
void ClipboardOwnerDestroyed(HWND window)
{
    bool delayed = false;
    {
        std::lock_guard guard(g_Lock);
        Clipboard& clipboard = State();
        if (clipboard.owner != window)
        {
            return;
        }
        for (auto& [format, data] : clipboard.formats)
        {
            delayed = delayed || data == nullptr;
        }
    }
    if (delayed)
    {
        // The rendering count is not raised here, so the owner has to open the clipboard itself
        // before it sets data.
        SendMessageW(window, WM_RENDERALLFORMATS, 0, 0);
    }
    std::lock_guard guard(g_Lock);
    Clipboard& clipboard = State();
    // Formats the owner did not render can't be delivered any more and go; rendered ones stay
    // available without an owner.
    for (auto it = clipboard.formats.begin(); it != clipboard.formats.end();)
    {
        it = it->second == nullptr ? clipboard.formats.erase(it) : std::next(it);
    }
    clipboard.owner = nullptr;
}

bool ForeignClipboard::SetText(std::u16string_view text)
{
    if (!Open(nullptr, true))
    {
        return false;
    }
    ::Empty(true);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(WCHAR));
    auto* target = static_cast<WCHAR*>(GlobalLock(memory));
    std::copy(text.begin(), text.end(), target);
    target[text.size()] = 0;
    GlobalUnlock(memory);
    // The clipboard owns the memory from here on, so it isn't freed here.
    Set(CF_UNICODETEXT, memory, true);
    Close(true);
    return true;
}

bool ForeignClipboard::Empty()
{
    if (!Open(nullptr, true))
    {
        return false;
    }
    ::Empty(true);
    Close(true);
    return true;
}

// Can make the program render a delayed format. An empty result means that the program held the
// clipboard open or that there was no data.
std::vector<BYTE> ForeignClipboard::Get(UINT format)
{
    std::vector<BYTE> bytes;
    if (!Open(nullptr, true))
    {
        return bytes;
    }
    if (HANDLE data = ::Get(format, true))
    {
        const auto* from = static_cast<const BYTE*>(GlobalLock(data));
        bytes.assign(from, from + GlobalSize(data));
        GlobalUnlock(data);
    }
    Close(true);
    return bytes;
}

} // namespace sim

extern "C"
{

    BOOL WINAPI OpenClipboard(HWND owner)
    {
        return Open(owner, false) ? TRUE : FALSE;
    }

    BOOL WINAPI CloseClipboard()
    {
        return Close(false) ? TRUE : FALSE;
    }

    BOOL WINAPI EmptyClipboard()
    {
        return Empty(false) ? TRUE : FALSE;
    }

    HANDLE WINAPI SetClipboardData(UINT format, HANDLE data)
    {
        return Set(format, data, false);
    }

    HANDLE WINAPI GetClipboardData(UINT format)
    {
        return Get(format, false);
    }

    BOOL WINAPI IsClipboardFormatAvailable(UINT format)
    {
        std::lock_guard guard(g_Lock);
        // Delayed formats count too, as their key is in the map, and the clipboard needn't be
        // open.
        return State().formats.count(format) != 0 ? TRUE : FALSE;
    }

    DWORD WINAPI GetClipboardSequenceNumber()
    {
        std::lock_guard guard(g_Lock);
        return State().sequence;
    }

    HWND WINAPI GetClipboardOwner()
    {
        std::lock_guard guard(g_Lock);
        return State().owner;
    }

    UINT WINAPI RegisterClipboardFormatW(LPCWSTR name)
    {
        if (name == nullptr || *name == 0)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        std::lock_guard guard(g_Lock);
        Clipboard& clipboard = State();
        // Folding makes names that differ only in case share one id.
        const std::u16string key = sim::FoldCase(std::u16string_view(name, sim::Utf16Length(name)));
        auto [it, added] = clipboard.registered.emplace(key, 0);
        if (added)
        {
            // The size already includes the new name, so the first id is 0xC000 and the second
            // 0xC001.
            it->second = static_cast<UINT>(0xC000 + clipboard.registered.size() - 1);
        }
        return it->second;
    }

} // extern "C"
