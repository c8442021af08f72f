#pragma once

// Runs the worker given with each trigger once, on its own thread; refuses a new trigger
// while a run is pending. Held as a member by its owner, which triggers it from one thread.
// The loop's data lives in a block the loop co-owns, so a loop that outlives the threader
// stays sound.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/Undoable.h"
#include "ovframework/System/Event.h"
#include "ovframework/System/Thread.h"
#include "ovframework/System/ThreadWorker.h"
#include "ovframework/Utilities/Storage/StringT.h"

namespace OV
{
class RetriggerableThreader : public IStringable
{
public:
    explicit RetriggerableThreader(const StringT<WCHAR, char>& name);
    RetriggerableThreader(const RetriggerableThreader&) = delete;
    RetriggerableThreader& operator=(const RetriggerableThreader&) = delete;
    StringT<WCHAR, char> ToString() const override;
    virtual ~RetriggerableThreader();

    // 0 accepted; E_FAIL while stopping, while a run is pending on a live thread, or when the
    // trigger event cannot be set.
    OVRESULT Trigger(const RCPtr<LThreadWorker>& worker, const ConstRCPtr<LRefCountedObject>& parameters,
                     int priority);

    bool IsPending() const;
    Thread& GetThread() { return m_Thread; }

private:
    class LoopState;
    static DWORD WINAPI TriggerLoop(void* state);

    RCPtr<LoopState> m_State;
    Thread m_Thread;
    StringT<WCHAR, char> m_Name;
};
} // namespace OV
