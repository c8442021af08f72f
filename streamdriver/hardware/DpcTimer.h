#pragma once

// A periodic kernel timer whose callback runs in its DPC at DISPATCH_LEVEL. Armed, it holds the
// device's remove lock once; each DPC holds it again for the callback, which runs only while the
// device is started. The callback must not block.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/DeviceBinding.h"

using DpcTimerCallback = void (*)(PVOID context);

class DpcTimer
{
public:
    DpcTimer(DeviceBinding* binding, DpcTimerCallback callback, PVOID context);
    ~DpcTimer();

    DpcTimer(const DpcTimer&) = delete;
    DpcTimer& operator=(const DpcTimer&) = delete;

    // Arm and Cancel are serialised by the owner, at PASSIVE_LEVEL. Arming an armed timer sets it
    // again without a second hold. FALSE when the remove lock could not be taken.
    bool Arm(LONGLONG dueTime, LONG periodMs);
    // Answers whether the timer was still set. Also flushes a DPC already queued, so the callback
    // has finished when it returns; never call it from the callback.
    bool Cancel();

    bool IsArmed() const { return m_Armed != 0; }

private:
    static void TimerDpc(PKDPC dpc, PVOID context, PVOID systemArgument1, PVOID systemArgument2);

    DeviceBinding* m_Binding;
    KTIMER m_Timer;
    KDPC m_Dpc;
    volatile UCHAR m_Armed = 0;
    DpcTimerCallback m_Callback;
    PVOID m_Context;
};
