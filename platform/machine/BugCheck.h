#pragma once

// How the simulated machine reports a halt. KeBugCheckEx and every verifier violation throw
// BugCheck on the context that hit it; one raised on a simulated thread or in a DPC halts the
// machine and is rethrown on the test's thread by RunFor/RunUntilIdle or its current wait.

#include "common/WinTypes.h"

#include <stdexcept>
#include <string>

namespace sim
{

inline constexpr ULONG kBugCheckSpinLockAlreadyOwned = 0x0F;
inline constexpr ULONG kBugCheckSpinLockNotOwned = 0x10;
inline constexpr ULONG kBugCheckMaximumWaitObjectsExceeded = 0x0C;
inline constexpr ULONG kBugCheckNoMoreIrpStackLocations = 0x35;
inline constexpr ULONG kBugCheckMultipleIrpCompleteRequests = 0x44;
inline constexpr ULONG kBugCheckBadPoolCaller = 0xC2;
inline constexpr ULONG kBugCheckDriverVerifierDetectedViolation = 0xC4;
inline constexpr ULONG kBugCheckThreadNotMutexOwner = 0x11;
inline constexpr ULONG kBugCheckInvalidObject = 0x18;     // REFERENCE_BY_POINTER: bad object pointer
inline constexpr ULONG kBugCheckTimerOrDpcInvalid = 0xC7; // freeing memory with a set timer or queued DPC

// Parameter 1 of kBugCheckDriverVerifierDetectedViolation: which rule was broken.
enum VerifierRule : ULONG_PTR
{
    kVerifierIrqlTooHigh = 0x1000,              // routine called above its allowed IRQL
    kVerifierWaitAtDispatch = 0x1001,           // blocking wait at DISPATCH_LEVEL or above
    kVerifierSpinLockHeldOnExit = 0x1002,       // thread, DPC or work item left a spin lock held
    kVerifierSpinLockWrongIrql = 0x1003,        // released below DISPATCH_LEVEL or IRQL left raised
    kVerifierPoolLeakAtUnload = 0x1004,         // pool still allocated when the driver unloads
    kVerifierRemoveLockHeldAtUnload = 0x1005,   // remove lock acquired and not released
    kVerifierTimerQueuedAtUnload = 0x1006,      // KTIMER still set at unload
    kVerifierDpcQueuedAtUnload = 0x1007,        // KDPC still queued at unload
    kVerifierWorkItemQueuedAtUnload = 0x1008,   // work item queued or running at unload
    kVerifierRemoveLockOverReleased = 0x1009,   // released more often than acquired
    kVerifierIrpNotOwned = 0x100A,              // IRP from IoAllocateIrp completed past its top
    kVerifierWorkItemFreedWhileQueued = 0x100B, // IoFreeWorkItem before the routine ran
    kVerifierBadIrqlTransition = 0x100C,        // KeLowerIrql above the current IRQL and the like
    kVerifierMdlMisuse = 0x100D,                // locking a locked MDL, unlocking an unlocked one
};

class BugCheck : public std::runtime_error
{
public:
    BugCheck(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4, std::string where);

    ULONG Code;
    ULONG_PTR Parameters[4];
    std::string Where; // routine or source location, the context that ran and a stack
};

// Every simulated thread waits forever: the report names each thread and what it waits on.
class Deadlock : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Raises a verifier violation (kBugCheckDriverVerifierDetectedViolation) on the current context.
[[noreturn]] void VerifierFail(VerifierRule rule, const std::string& what, ULONG_PTR p2 = 0,
                               ULONG_PTR p3 = 0);
// Raises any bug check on the current context, naming the routine that detected it.
[[noreturn]] void RaiseBugCheck(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4,
                                const std::string& where);

} // namespace sim
