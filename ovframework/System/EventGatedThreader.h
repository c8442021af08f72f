#pragma once

// Runs a worker on its own thread each time the gate (an auto-reset LEvent shared with its
// setters) is set; sets that arrive during a run collapse into one more run. The loop's data
// lives in a block the loop co-owns, so a loop that outlives the threader stays sound.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/System/Event.h"
#include "ovframework/System/Thread.h"
#include "ovframework/System/ThreadWorker.h"

namespace OV
{
class LEventGatedThreader : public virtual LRefCountedObject
{
public:
    LEventGatedThreader(const ConstRCPtr<LEvent>& gate, const RCPtr<LThreadWorker>& worker,
                        const ConstRCPtr<LRefCountedObject>& parameters, int priority);
    ~LEventGatedThreader() override;

private:
    class LoopState;
    static DWORD WINAPI GateLoop(void* state);

    RCPtr<LoopState> m_State;
    Thread m_Thread;
};
} // namespace OV
