#pragma once

// The user address space as the kernel sees it. A range is the user process's memory when it
// was registered (the user-mode stand-ins and tests register what they hand to the kernel) or,
// unless strict, when it is mapped and is no kernel pool or contiguous memory. Null, wrapping,
// unmapped and kernel ranges always fail, so MmProbeAndLockPages fails cleanly on them.

#include "common/WinTypes.h"

#include <map>
#include <mutex>

namespace sim
{

class UserMemory
{
public:
    void Register(const void* base, SIZE_T bytes, bool writable = true);
    void Unregister(const void* base);
    // Strict: only registered ranges count.
    void SetStrict(bool strict) { m_Strict = strict; }
    bool Contains(const void* address, SIZE_T bytes, bool write) const;
    void Clear();

private:
    struct Range
    {
        SIZE_T Bytes;
        bool Writable;
    };
    mutable std::mutex m_Lock;
    std::map<ULONG_PTR, Range> m_Ranges;
    bool m_Strict = false;
};

// Registers a buffer for the lifetime of the object (tests, user-mode stand-ins).
class UserBuffer
{
public:
    UserBuffer(const void* base, SIZE_T bytes, bool writable = true);
    ~UserBuffer();
    UserBuffer(const UserBuffer&) = delete;
    UserBuffer& operator=(const UserBuffer&) = delete;

private:
    const void* m_Base;
    ULONG m_Generation;
};

} // namespace sim
