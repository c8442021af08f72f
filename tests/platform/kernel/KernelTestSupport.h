#pragma once

// Small helpers shared by the kernel stand-in's tests.

#include "kernel/ntddk.h"
#include "machine/Scheduler.h"

namespace kerneltest
{

// A pool tag from its text as pool listings show it ("Data").
constexpr ULONG PoolTag(const char (&text)[5])
{
    return static_cast<ULONG>(static_cast<UCHAR>(text[0])) |
           static_cast<ULONG>(static_cast<UCHAR>(text[1])) << 8 |
           static_cast<ULONG>(static_cast<UCHAR>(text[2])) << 16 |
           static_cast<ULONG>(static_cast<UCHAR>(text[3])) << 24;
}

inline LARGE_INTEGER RelativeMs(LONGLONG ms)
{
    LARGE_INTEGER value;
    value.QuadPart = -ms * sim::kTicksPerMs;
    return value;
}

inline LONGLONG NowMs()
{
    return static_cast<LONGLONG>(KeQueryInterruptTime()) / sim::kTicksPerMs;
}

// Starts a system thread and closes its handle (the thread runs on).
inline void StartThread(PKSTART_ROUTINE routine, void* context)
{
    HANDLE handle = nullptr;
    PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, routine, context);
    ZwClose(handle);
}

} // namespace kerneltest
