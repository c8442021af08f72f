#pragma once

// Tagged kernel pool. Each block carries a header (tag, size, type) and sits on a live list, so
// leaks are reported per tag. Blocks are filled with a pattern, never zeroed.

#include "common/WinTypes.h"

#include <mutex>
#include <string>

namespace sim
{

struct PoolBlock;

class Pool
{
public:
    Pool();
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Contiguous memory is a pool of its own kind: freeing it as pool (or the reverse) fails.
    static constexpr ULONG kContiguous = 0x10000;

    void* Allocate(ULONG poolType, SIZE_T bytes, ULONG tag, SIZE_T alignment = 16);
    // Bug check (BAD_POOL_CALLER) on a pointer that is not a live block of that kind, or on a
    // tag mismatch (tag 0 matches any).
    void Free(void* p, ULONG tag, bool contiguous, const char* routine);
    // true when [address, address + bytes) touches a live block (kernel memory).
    bool Overlaps(const void* address, SIZE_T bytes) const;

    SIZE_T LiveBlocks() const;
    // "OvDe: 2 blocks, 96 bytes; Pipe: 1 block, 4 bytes"; empty when nothing is live.
    std::string Outstanding() const;
    // Frees everything (machine shutdown).
    void Clear();

    static std::string TagText(ULONG tag);

private:
    mutable std::mutex m_Lock;
    PoolBlock* m_Head = nullptr;
    SIZE_T m_Count = 0;
};

} // namespace sim
