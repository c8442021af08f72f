/*
 * Keeps the process's one console as a list of UTF-8 lines and serves the console functions from
 * it. Both write functions, and the C streams made by _fdopen, end in Write, which stores the text
 * through Put and echoes it to stderr. One mutex guards the whole state, and the exported
 * functions take it themselves, so none may be called while it is held. AllocConsole has to come
 * before writing or size queries, which fail with ERROR_INVALID_HANDLE while no console is
 * attached.
 */
#include "win32/Console.h"

#include "win32/TextConvert.h"
#include "win32/WinBase.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

namespace
{

constexpr SHORT kDefaultWidth = 80;
constexpr SHORT kDefaultHeight = 300;
// Far above any descriptor the host hands out, so the two never meet.
constexpr int kDescriptorBase = 0x70000000;

// The console's handles are the addresses of these, which no other handle can equal.
char g_InputTag;
char g_OutputTag;
char g_ErrorTag;

// While attached is true, lines holds at least one entry, because Put appends to the last line and
// the cursor row is the line count minus one. The standard handles are kept apart from that and
// may be set without a console.
struct Console
{
    std::mutex lock;
    bool attached = false;
    SHORT width = kDefaultWidth;
    SHORT height = kDefaultHeight;
    // The last line holds the cursor; the count never exceeds the height.
    std::deque<std::string> lines;
    std::size_t column = 0;
    HANDLE standard[3] = {};
};

Console& State()
{
    static Console console;
    return console;
}

HANDLE InputHandle()
{
    return &g_InputTag;
}

HANDLE OutputHandle()
{
    return &g_OutputTag;
}

HANDLE ErrorHandle()
{
    return &g_ErrorTag;
}

bool IsScreenHandle(HANDLE handle)
{
    return handle == OutputHandle() || handle == ErrorHandle();
}

// Maps the three STD_ constants to a slot of Console::standard; -1 tells the caller that the value
// is none of them.
int StandardIndex(DWORD stdHandle)
{
    if (stdHandle == STD_INPUT_HANDLE)
    {
        return 0;
    }
    if (stdHandle == STD_OUTPUT_HANDLE)
    {
        return 1;
    }
    if (stdHandle == STD_ERROR_HANDLE)
    {
        return 2;
    }
    return -1;
}

// Drops lines from the top, so the cursor's line survives as long as the height is at least 1, and
// the column stays valid.
void Scroll(Console& console)
{
    while (console.lines.size() > static_cast<std::size_t>(console.height))
    {
        console.lines.pop_front();
    }
}

void NewLine(Console& console)
{
    console.lines.emplace_back();
    console.column = 0;
    Scroll(console);
}

// Lines wrap at the width, counted in characters; CR is dropped since text mode pairs it with LF.
void Put(Console& console, const char* text, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
    {
        const char c = text[i];
        if (c == '\n')
        {
            NewLine(console);
            continue;
        }
        if (c == '\r')
        {
            continue;
        }
        // UTF-8 continuation bytes (0x80 to 0xBF) belong to the character before them and take no
        // column: "é" is the bytes C3 A9 and counts once.
        const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
        if (!continuation)
        {
            // The wrap waits for the next character. At width 80, 80 characters and then a line
            // feed give one line break, not two, while an 81st character opens a new line.
            if (console.column == static_cast<std::size_t>(console.width))
            {
                NewLine(console);
            }
            ++console.column;
        }
        console.lines.back().push_back(c);
    }
}

// Takes text already in UTF-8, with count still in the caller's units, and reports that count on
// success: "é" sent through WriteConsoleW reports 1 although two bytes are stored. The lock is
// held across the echo too, so the buffer and stderr receive concurrent writes in the same order.
BOOL Write(HANDLE handle, const std::string& text, DWORD count, LPDWORD written)
{
    Console& console = State();
    std::lock_guard lock(console.lock);
    if (!console.attached || !IsScreenHandle(handle))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Put(console, text.data(), text.size());
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (written != nullptr)
    {
        *written = count;
    }
    return TRUE;
}

// Write callback of the streams from _fdopen. The cookie is the console handle itself, so there is
// nothing to free when the stream closes. A request too large for the count is cut to 0x7FFFFFFF
// bytes, and the returned count tells stdio how much was taken.
ssize_t WriteCookie(void* cookie, const char* text, size_t bytes)
{
    const DWORD count = bytes > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(bytes);
    DWORD written = 0;
    if (!WriteConsoleA(static_cast<HANDLE>(cookie), text, count, &written, nullptr))
    {
        return -1;
    }
    return static_cast<ssize_t>(written);
}

} // namespace

extern "C"
{

    BOOL WINAPI AllocConsole()
    {
        Console& console = State();
        std::lock_guard lock(console.lock);
        if (console.attached)
        {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        console.attached = true;
        console.width = kDefaultWidth;
        console.height = kDefaultHeight;
        // One empty line must exist before the first Put.
        console.lines.assign(1, std::string());
        console.column = 0;
        // Replaces whatever SetStdHandle stored earlier.
        console.standard[0] = InputHandle();
        console.standard[1] = OutputHandle();
        console.standard[2] = ErrorHandle();
        return TRUE;
    }

    BOOL WINAPI FreeConsole()
    {
        Console& console = State();
        std::lock_guard lock(console.lock);
        if (!console.attached)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        console.attached = false;
        console.lines.clear();
        for (HANDLE& handle : console.standard)
        {
            // Clears just the console's own handles; one that SetStdHandle put in place, such as a
            // file, outlives the console.
            if (handle == InputHandle() || IsScreenHandle(handle))
            {
                handle = nullptr;
            }
        }
        return TRUE;
    }

    HANDLE WINAPI GetStdHandle(DWORD stdHandle)
    {
        const int index = StandardIndex(stdHandle);
        if (index < 0)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return INVALID_HANDLE_VALUE;
        }
        Console& console = State();
        std::lock_guard lock(console.lock);
        // Null when the slot is empty, as before the first AllocConsole; INVALID_HANDLE_VALUE is
        // kept for an unknown stdHandle.
        return console.standard[index];
    }

    BOOL WINAPI SetStdHandle(DWORD stdHandle, HANDLE handle)
    {
        const int index = StandardIndex(stdHandle);
        if (index < 0)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        Console& console = State();
        std::lock_guard lock(console.lock);
        // The handle is stored unchecked, and no console needs to be attached.
        console.standard[index] = handle;
        return TRUE;
    }

    BOOL WINAPI GetConsoleScreenBufferInfo(HANDLE handle, PCONSOLE_SCREEN_BUFFER_INFO info)
    {
        Console& console = State();
        std::lock_guard lock(console.lock);
        if (!console.attached || !IsScreenHandle(handle) || info == nullptr)
        {
            SetLastError(info == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
            return FALSE;
        }
        const auto cursorRow = static_cast<SHORT>(console.lines.size() - 1);
        // The visible window is 25 rows high and follows the cursor: row 10 gives top 0, row 30
        // gives top 6 and bottom 30.
        const SHORT windowTop = cursorRow < 25 ? 0 : static_cast<SHORT>(cursorRow - 24);
        *info = {};
        info->dwSize = {console.width, console.height};
        info->dwCursorPosition = {static_cast<SHORT>(console.column), cursorRow};
        info->wAttributes = 0x07;
        info->srWindow = {0, windowTop, static_cast<SHORT>(console.width - 1),
                          static_cast<SHORT>(windowTop + 24)};
        info->dwMaximumWindowSize = {console.width, console.height < 25 ? console.height : SHORT{25}};
        return TRUE;
    }

    BOOL WINAPI SetConsoleScreenBufferSize(HANDLE handle, COORD size)
    {
        Console& console = State();
        std::lock_guard lock(console.lock);
        if (!console.attached || !IsScreenHandle(handle))
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // A height below 1 would let Scroll remove the cursor's line, which Put relies on.
        if (size.X < 1 || size.Y < 1)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        console.width = size.X;
        console.height = size.Y;
        Scroll(console);
        return TRUE;
    }

    BOOL WINAPI WriteConsoleA(HANDLE handle, const void* text, DWORD count, LPDWORD written, LPVOID)
    {
        if (text == nullptr && count != 0)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return Write(handle, std::string(static_cast<const char*>(text), count), count, written);
    }

    BOOL WINAPI WriteConsoleW(HANDLE handle, const void* text, DWORD count, LPDWORD written, LPVOID)
    {
        if (text == nullptr && count != 0)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const std::u16string_view wide(static_cast<const char16_t*>(text), count);
        return Write(handle, sim::Utf16ToUtf8(wide), count, written);
    }

} // extern "C"

// The two descriptors are fixed numbers, not host descriptors: nothing is allocated, and repeated
// calls for one handle give the same value.
int _open_osfhandle(std::intptr_t handle, int)
{
    const auto value = reinterpret_cast<HANDLE>(handle);
    if (value == OutputHandle())
    {
        return kDescriptorBase;
    }
    if (value == ErrorHandle())
    {
        return kDescriptorBase + 1;
    }
    errno = EBADF;
    return -1;
}

FILE* _fdopen(int descriptor, const char* mode)
{
    if (descriptor != kDescriptorBase && descriptor != kDescriptorBase + 1)
    {
        errno = EBADF;
        return nullptr;
    }
    if (mode == nullptr || (mode[0] != 'w' && mode[0] != 'a'))
    {
        errno = EINVAL;
        return nullptr;
    }
    cookie_io_functions_t functions = {};
    functions.write = WriteCookie;
    HANDLE handle = descriptor == kDescriptorBase ? OutputHandle() : ErrorHandle();
    // Each call makes a new stream, and mode "a" acts like "w" because the console can only be
    // added to. Text reaches the buffer when stdio flushes.
    return fopencookie(handle, "w", functions);
}

namespace sim
{

// A trailing line feed shows up as an empty last line, so "a\n" comes back as "a\n".
std::string ConsoleText()
{
    Console& console = State();
    std::lock_guard lock(console.lock);
    std::string text;
    for (std::size_t i = 0; i < console.lines.size(); ++i)
    {
        if (i > 0)
        {
            text += '\n';
        }
        text += console.lines[i];
    }
    return text;
}

} // namespace sim
