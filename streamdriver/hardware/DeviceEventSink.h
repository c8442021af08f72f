#pragma once

// The device object's only way to report upward; the device context implements it. The calls may
// come at DISPATCH_LEVEL (a format change reports while the device object holds its format lock), so
// an implementation raises events there and defers to a work item whatever needs PASSIVE_LEVEL.

#include "kernel/ntddk.h"

// The clock-source state as the device-control clock-source property reports it.
struct ClockSourceState
{
    ULONG Reserved0; // 0
    ULONG Reserved1; // 1
    ULONG SelectedSource;
};

class DeviceEventSink
{
public:
    // clockStatus: 0 external clock not locked, 1 in sync, 2 the external rate differs.
    virtual void OnClockStateChanged(const ClockSourceState& state, ULONG clockStatus, ULONG sampleRate) = 0;
    // A new audio format was applied.
    virtual void OnFormatChanged() = 0;
    // Only the measured external rate moved.
    virtual void OnExternalRateChanged() = 0;
    // Once per start of the device object.
    virtual void OnStarted() = 0;
    virtual void OnDeviceChanged() = 0;

protected:
    ~DeviceEventSink() = default;
};
