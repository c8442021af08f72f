/*
 * Answers Win32 queries about locale, command line, clock, version, error texts and path spelling.
 * Locale ids and the command line come from DisplaySettings::Current(), the clock from
 * Machine::Current() and path spelling from PathMap. These sources are read again on each call, so
 * an answer follows the machine that is current at that moment. FormatMessageW looks in a fixed
 * table, and GetVersionExW answers constants.
 */
#include "machine/Machine.h"
#include "win32/ObjIdl.h"
#include "win32/PathMap.h"
#include "win32/TextConvert.h"
#include "win32/UserHarness.h"
#include "win32/WinBase.h"
#include "win32/WinSystem.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

namespace
{

struct Message
{
    DWORD id;
    const char16_t* text;
};

// The system texts the program may show; others answer a generic text.
constexpr Message kMessages[] = {
    {ERROR_SUCCESS, u"The operation completed successfully.\r\n"},
    {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified.\r\n"},
    {ERROR_ACCESS_DENIED, u"Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, u"The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, u"Not enough memory resources are available to process this command.\r\n"},
    {ERROR_INVALID_PARAMETER, u"The parameter is incorrect.\r\n"},
    {2000, u"The pixel format is invalid.\r\n"},
};

} // namespace

extern "C"
{

    LCID WINAPI GetUserDefaultLCID()
    {
        return sim::DisplaySettings::Current().userLcid;
    }

    LANGID WINAPI GetUserDefaultLangID()
    {
        return sim::DisplaySettings::Current().userLangId;
    }

    LANGID WINAPI GetSystemDefaultLangID()
    {
        return sim::DisplaySettings::Current().systemLangId;
    }

    LPWSTR WINAPI GetCommandLineW()
    {
        // Windows answers one buffer for the process's life; this one lives until the next boot.
        static std::mutex lock;
        // A copy is handed out because the settings object is replaced when the machine generation
        // changes, which would leave a pointer into it dangling.
        static std::u16string line;
        std::lock_guard guard(lock);
        line = sim::DisplaySettings::Current().commandLine;
        return line.data();
    }

    // No time zone offset is applied, so local time here equals the machine's system time.
    void WINAPI GetLocalTime(LPSYSTEMTIME time)
    {
        if (time == nullptr)
        {
            return;
        }
        sim::Machine& machine = sim::Machine::Current();
        // 100-ns units since 1601 to the civil calendar.
        const LONGLONG ticks = machine.Config().BootSystemTime + machine.Now();
        // The constant is the span from 1601-01-01 to 1970-01-01 in 100-ns units, which moves the
        // count to the epoch that std::chrono::sys_days uses.
        const LONGLONG unixTicks = ticks - 116444736000000000LL;
        const auto sinceEpoch = std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>(unixTicks);
        // Floor rounds towards the past even for times before 1970, so dayTicks below stays
        // non-negative.
        const auto days = std::chrono::floor<std::chrono::days>(sinceEpoch);
        const std::chrono::year_month_day date{std::chrono::sys_days(days)};
        const std::chrono::weekday weekday{std::chrono::sys_days(days)};
        const LONGLONG dayTicks = (sinceEpoch - days).count();
        time->wYear = static_cast<WORD>(static_cast<int>(date.year()));
        time->wMonth = static_cast<WORD>(static_cast<unsigned>(date.month()));
        time->wDay = static_cast<WORD>(static_cast<unsigned>(date.day()));
        // c_encoding counts from Sunday as 0, which is also how SYSTEMTIME numbers its days.
        time->wDayOfWeek = static_cast<WORD>(weekday.c_encoding());
        // For 13:05:07.250 dayTicks is 471072500000: the hour is 13, the minute 785 % 60 = 5, the
        // second 47107 % 60 = 7 and the millisecond 47107250 % 1000 = 250.
        time->wHour = static_cast<WORD>(dayTicks / (3600LL * 10000000));
        time->wMinute = static_cast<WORD>(dayTicks / (60LL * 10000000) % 60);
        time->wSecond = static_cast<WORD>(dayTicks / 10000000 % 60);
        time->wMilliseconds = static_cast<WORD>(dayTicks / 10000 % 1000);
    }

    BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info)
    {
        if (info == nullptr || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                                info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)))
        {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        const DWORD size = info->dwOSVersionInfoSize;
        // Clears just the bytes the caller declared, so the shorter structure is not overrun, and
        // skips the leading size field, which keeps its value. The service pack text and the
        // extended fields therefore read as empty or zero.
        std::memset(reinterpret_cast<BYTE*>(info) + sizeof(DWORD), 0, size - sizeof(DWORD));
        // Without a compatibility manifest Windows answers 6.2 whatever it is.
        info->dwMajorVersion = 6;
        info->dwMinorVersion = 2;
        info->dwBuildNumber = 9200;
        info->dwPlatformId = 2;
        return TRUE;
    }

    // The source, language and insert arguments are ignored. The returned length counts UTF-16
    // units without the terminator.
    DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPWSTR buffer, DWORD size,
                                void*)
    {
        if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // This text stands unless the table holds the id; id 1234 gives "Unknown error 1234." and
        // a line break.
        std::u16string text = u"Unknown error " + sim::Utf8ToUtf16(std::to_string(messageId)) + u".\r\n";
        for (const Message& message : kMessages)
        {
            if (message.id == messageId)
            {
                text = message.text;
            }
        }
        const DWORD length = static_cast<DWORD>(text.size());
        if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0)
        {
            // In this mode buffer is really the address of the caller's pointer, and size is a
            // minimum. "Access is denied." with its line break has 19 units, so size 0 allocates
            // 20 units and size 64 allocates 65. GMEM_FIXED makes the returned handle the memory
            // address itself.
            const SIZE_T bytes = (std::max<SIZE_T>(length, size) + 1) * sizeof(WCHAR);
            auto* memory = static_cast<WCHAR*>(GlobalAlloc(GMEM_FIXED, bytes));
            std::copy_n(text.c_str(), length + 1, memory);
            *reinterpret_cast<LPWSTR*>(buffer) = memory;
            return length;
        }
        // The terminator needs a unit too: a text of 19 units fails with size 19 and fits with
        // size 20.
        if (size <= length)
        {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::copy_n(text.c_str(), length + 1, buffer);
        return length;
    }

    DWORD WINAPI GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD size)
    {
        if (shortPath == nullptr)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // The path must exist before its spelling is looked up; whatever made the attribute query
        // fail is reported as file not found.
        if (GetFileAttributesW(shortPath) == INVALID_FILE_ATTRIBUTES)
        {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        // Names come back as the drive stores them, whatever case the caller used.
        std::u16string stored;
        if (!sim::PathMap::StoredSpelling(std::u16string_view(shortPath, sim::Utf16Length(shortPath)), stored))
        {
            stored.assign(shortPath, sim::Utf16Length(shortPath));
        }
        const DWORD length = static_cast<DWORD>(stored.size());
        // A missing or short buffer gets the needed size with the terminator, while success
        // returns the length without it. A path of 10 units answers 11 for size 10, but 10 for
        // size 11.
        if (longPath == nullptr || size <= length)
        {
            return length + 1;
        }
        std::copy_n(stored.c_str(), length + 1, longPath);
        return length;
    }

} // extern "C"
