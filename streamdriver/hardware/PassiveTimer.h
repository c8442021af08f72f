#pragma once

// A periodic kernel timer whose callback runs at PASSIVE_LEVEL: each DPC queues a work item. While
// armed the timer holds the device's remove lock once, and each tick in flight holds it once more,
// so removal waits for every tick; a tick skips the callback unless the timer is still armed and the
// device is started.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/DeviceBinding.h"

using PassiveTimerCallback = void (*)(PVOID context);

class PassiveTimer
{
public:
    PassiveTimer(DeviceBinding* binding, ULONG periodMs, PassiveTimerCallback callback, PVOID context);
    virtual ~PassiveTimer();

    PassiveTimer(const PassiveTimer&) = delete;
    PassiveTimer& operator=(const PassiveTimer&) = delete;

    // Start and Cancel are serialised by the owner, at PASSIVE_LEVEL.
    virtual void SetCallback(PassiveTimerCallback callback, PVOID context);
    // periodMs 0 keeps the current period. FALSE when the remove lock could not be taken, else
    // what KeSetTimerEx answers (TRUE when the timer was already set).
    virtual BOOLEAN Start(ULONG periodMs);
    // Also flushes a DPC the timer already queued, so none runs once the owner frees the timer;
    // the owner calls it before freeing the timer even after Disarm.
    virtual void Cancel();
    // Stops the ticks from DISPATCH_LEVEL; a tick already under way skips the callback.
    void Disarm();

    bool IsArmed() const { return m_Armed != 0; }

private:
    static void TimerDpc(PKDPC dpc, PVOID context, PVOID systemArgument1, PVOID systemArgument2);
    static void TickWorkItem(PDEVICE_OBJECT deviceObject, PVOID context);

    DeviceBinding* m_Binding;
    KTIMER m_Timer;
    KDPC m_Dpc;
    volatile UCHAR m_Armed = 0;
    // Ticks queued and not yet finished; the destructor waits for them, as they reach this object.
    volatile LONG m_TicksInFlight = 0;
    ULONG m_PeriodMs;
    PassiveTimerCallback m_Callback;
    PVOID m_Context;
};
