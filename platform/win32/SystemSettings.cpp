/*
 * Keeps one DisplaySettings object per machine generation and answers display and monitor queries
 * from it. The queries fetch the object through DisplaySettings::Current() on each call instead of
 * holding on to it. The simulated desktop has a single monitor, known by a fixed handle that
 * MonitorFromPoint gives out and GetMonitorInfoW accepts.
 */
#include "machine/Machine.h"
#include "win32/UserHarness.h"
#include "win32/WinBase.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace
{

constexpr ULONG_PTR kPrimaryMonitor = 0x00070001;

} // namespace

namespace sim
{

// The lock covers creation and replacement, not later use of the fields. A reference dies when the
// first call after a generation change replaces the object, so do not store it.
DisplaySettings& DisplaySettings::Current()
{
    static std::mutex lock;
    static std::unique_ptr<DisplaySettings> settings;
    static ULONG generation = 0;
    // Called before the lock is taken, so no machine code runs while this lock is held.
    Machine::Current();
    std::lock_guard guard(lock);
    if (!settings || generation != Machine::Generation())
    {
        settings = std::make_unique<DisplaySettings>();
        generation = Machine::Generation();
    }
    return *settings;
}

} // namespace sim

extern "C"
{

    BOOL WINAPI SystemParametersInfoW(UINT action, UINT param, PVOID value, UINT)
    {
        const sim::DisplaySettings& settings = sim::DisplaySettings::Current();
        switch (action)
        {
        case SPI_GETWORKAREA:
            if (value == nullptr)
            {
                break;
            }
            *static_cast<RECT*>(value) = settings.workArea;
            return TRUE;
        case SPI_GETICONTITLELOGFONT:
            // The caller must pass the exact LOGFONTW size in param; a mismatch ends in the shared
            // failure below.
            if (value == nullptr || param != sizeof(LOGFONTW))
            {
                break;
            }
            std::memcpy(value, &settings.iconTitleFont, sizeof(LOGFONTW));
            return TRUE;
        default:
            break;
        }
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    HMONITOR WINAPI MonitorFromPoint(POINT point, DWORD flags)
    {
        const RECT& screen = sim::DisplaySettings::Current().screen;
        // Only this flag can yield null; with other flags a point off the screen still gets the
        // primary monitor.
        if (flags == MONITOR_DEFAULTTONULL && !PtInRect(&screen, point))
        {
            return nullptr;
        }
        return reinterpret_cast<HMONITOR>(kPrimaryMonitor);
    }

    BOOL WINAPI GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info)
    {
        // A larger cbSize, as for MONITORINFOEXW, is accepted, but just the base fields are
        // filled.
        if (monitor != reinterpret_cast<HMONITOR>(kPrimaryMonitor) || info == nullptr ||
            info->cbSize < sizeof(MONITORINFO))
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const sim::DisplaySettings& settings = sim::DisplaySettings::Current();
        info->rcMonitor = settings.screen;
        info->rcWork = settings.workArea;
        info->dwFlags = MONITORINFOF_PRIMARY;
        return TRUE;
    }

} // extern "C"
