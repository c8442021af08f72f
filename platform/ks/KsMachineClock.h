#pragma once

// A reference clock that reads the machine's interrupt time (100-ns units since boot), for
// clients that give a pin a clock. Reference counted; created with one reference.

#include "ks/KsObjects.h"

#include <atomic>

namespace sim
{

class KsMachineClock final : public IKsReferenceClock
{
public:
    KsMachineClock() = default;

    ULONG AddRef() override;
    ULONG Release() override;
    LONGLONG GetTime() override;
    LONGLONG GetPhysicalTime() override;
    LONGLONG GetCorrelatedTime(PLONGLONG systemTime) override;
    LONGLONG GetCorrelatedPhysicalTime(PLONGLONG systemTime) override;
    NTSTATUS GetResolution(PVOID resolution) override;
    NTSTATUS GetState(PKSSTATE state) override;

private:
    ~KsMachineClock() = default;

    std::atomic<ULONG> m_References{1};
};

} // namespace sim
