/*
 * Wraps Win32 events in two classes, one plain and one reference-counted, that share the same
 * helpers. Each object owns its handle from construction to destruction, and the helpers check for
 * null so that a failed creation is reported by the later calls.
 */
#include "ovframework/System/Event.h"

namespace OV
{
namespace
{
HANDLE CreateUnnamedEvent(bool autoReset)
{
    // Win32 asks for manual reset, the opposite of the parameter, so the flag is inverted. The
    // event starts unsignalled.
    return CreateEventW(nullptr, autoReset ? FALSE : TRUE, FALSE, nullptr);
}

void CloseEvent(HANDLE handle)
{
    if (handle != nullptr)
    {
        CloseHandle(handle);
    }
}

bool SetHandle(HANDLE handle)
{
    return handle != nullptr && SetEvent(handle) != FALSE;
}

BOOL ResetHandle(HANDLE handle)
{
    return handle != nullptr ? ResetEvent(handle) : FALSE;
}

DWORD WaitHandle(HANDLE handle, DWORD timeoutMs)
{
    return handle != nullptr ? WaitForSingleObject(handle, timeoutMs) : WAIT_FAILED;
}
} // namespace

Event::Event(bool autoReset) : m_Handle(CreateUnnamedEvent(autoReset)) {}

Event::~Event()
{
    CloseEvent(m_Handle);
}

bool Event::Set()
{
    return SetHandle(m_Handle);
}

BOOL Event::Reset()
{
    return ResetHandle(m_Handle);
}

DWORD Event::Wait(DWORD timeoutMs)
{
    return WaitHandle(m_Handle, timeoutMs);
}

bool Event::IsSignalled()
{
    // Anything but a time-out counts as signalled, including WAIT_FAILED from a null handle.
    return Wait(0) != WAIT_TIMEOUT;
}

LEvent::LEvent() : m_Handle(CreateUnnamedEvent(true)) {}

LEvent::~LEvent()
{
    CloseEvent(m_Handle);
}

bool LEvent::Set()
{
    return SetHandle(m_Handle);
}

BOOL LEvent::Reset()
{
    return ResetHandle(m_Handle);
}

DWORD LEvent::Wait(DWORD timeoutMs)
{
    return WaitHandle(m_Handle, timeoutMs);
}

bool LEvent::IsSignalled()
{
    return Wait(0) != WAIT_TIMEOUT;
}
} // namespace OV
