/*
 * Decides whether a range counts as user memory. Contains tries the registered ranges under the
 * lock; failing that, and unless strict, it asks whether the pages are mapped and outside the
 * pool. UserBuffer registers in its constructor and unregisters in its destructor, provided the
 * same machine generation is still running.
 */
#include "kernel/UserMemory.h"

#include "kernel/Kernel.h"
#include "machine/Machine.h"

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

namespace sim
{

namespace
{

// true when every page of the range is mapped in this process.
bool IsMapped(ULONG_PTR start, SIZE_T bytes)
{
    static const auto pageSize = static_cast<ULONG_PTR>(sysconf(_SC_PAGESIZE));
    ULONG_PTR first = start & ~(pageSize - 1);
    ULONG_PTR end = start + bytes;
    ULONG_PTR last = (end + pageSize - 1) & ~(pageSize - 1);
    // msync fails when part of the range is unmapped, so it probes the pages without reading them.
    return msync(reinterpret_cast<void*>(first), last - first, MS_ASYNC) == 0;
}

} // namespace

void UserMemory::Register(const void* base, SIZE_T bytes, bool writable)
{
    std::lock_guard lock(m_Lock);
    m_Ranges[reinterpret_cast<ULONG_PTR>(base)] = Range{bytes, writable};
}

void UserMemory::Unregister(const void* base)
{
    std::lock_guard lock(m_Lock);
    m_Ranges.erase(reinterpret_cast<ULONG_PTR>(base));
}

bool UserMemory::Contains(const void* address, SIZE_T bytes, bool write) const
{
    auto start = reinterpret_cast<ULONG_PTR>(address);
    // The last test catches a range that wraps around the address space.
    if (start < 0x10000 || bytes == 0 || start + bytes < start)
    {
        return false;
    }
    {
        std::lock_guard lock(m_Lock);
        // Finds the first base above start, so the candidate is the one before: with bases 0x20000
        // and 0x30000, start 0x28000 is checked against 0x20000.
        auto it = m_Ranges.upper_bound(start);
        if (it != m_Ranges.begin())
        {
            --it;
            if (start + bytes <= it->first + it->second.Bytes)
            {
                return !write || it->second.Writable;
            }
        }
        if (m_Strict)
        {
            return false;
        }
    }
    return IsMapped(start, bytes) && !CurrentKernel().GetPool().Overlaps(address, bytes);
}

void UserMemory::Clear()
{
    std::lock_guard lock(m_Lock);
    m_Ranges.clear();
    m_Strict = false;
}

UserBuffer::UserBuffer(const void* base, SIZE_T bytes, bool writable)
    : m_Base(base), m_Generation(Machine::Generation())
{
    CurrentKernel().GetUserMemory().Register(base, bytes, writable);
}

UserBuffer::~UserBuffer()
{
    if (Machine::IsRunning() && Machine::Generation() == m_Generation)
    {
        CurrentKernel().GetUserMemory().Unregister(m_Base);
    }
}

} // namespace sim
