#pragma once

// Unnamed Win32 events: Event (auto- or manual-reset), TrafficLight (manual-reset, stays
// green until Reset) and LEvent (reference-counted auto-reset, shared between the waiter and
// its setters). Any thread may use them. A failed creation leaves a null handle: Set answers
// false, Wait WAIT_FAILED.

#include "ovframework/ObjectBase/RefCountedObject.h"
#include "win32/windows.h"

namespace OV
{
class Event
{
public:
    explicit Event(bool autoReset);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    virtual ~Event();

    bool Set();
    BOOL Reset();
    // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED; a successful wait resets an auto-reset event.
    DWORD Wait(DWORD timeoutMs);
    // Polls with time-out 0, so it consumes a signalled auto-reset event.
    bool IsSignalled();

private:
    HANDLE m_Handle;
};

class TrafficLight : public Event
{
public:
    TrafficLight() : Event(false) {}
};

class LEvent : public virtual LRefCountedObject
{
public:
    LEvent();
    ~LEvent() override;

    bool Set();
    BOOL Reset();
    DWORD Wait(DWORD timeoutMs);
    bool IsSignalled();

private:
    HANDLE m_Handle;
};
} // namespace OV
