/*
 * Hands out memory blocks with a header in front and keeps the live ones on a doubly linked list.
 * Allocate places and fills a block, then links it; Free finds the header on that list, checks
 * kind, queued objects and tag in turn, then unlinks and releases it. Overlaps and Outstanding
 * walk the same list, and Clear empties it. The mutex guards the head, the links and the count;
 * Free drops it while it calls out to the scheduler or raises a bug check.
 */
#include "kernel/Pool.h"

#include "machine/BugCheck.h"
#include "machine/Machine.h"
#include "machine/Scheduler.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

namespace sim
{

namespace
{

constexpr ULONG kLiveMagic = 0x4C4F4F50;  // "POOL"
constexpr ULONG kFreedMagic = 0x45455246; // "FREE"
constexpr unsigned char kFillByte = 0xCD;

} // namespace

// Lies directly in front of the bytes the caller gets, so body minus sizeof(PoolBlock) leads back
// to it. Raw keeps the address malloc returned, the one that must go to free.
struct PoolBlock
{
    ULONG Magic;
    ULONG Tag;
    ULONG Type;
    SIZE_T Size;
    void* Raw;
    PoolBlock* Previous;
    PoolBlock* Next;
};
static_assert(sizeof(PoolBlock) % 8 == 0);

Pool::Pool() = default;

Pool::~Pool()
{
    Clear();
}

std::string Pool::TagText(ULONG tag)
{
    std::string text;
    for (int i = 0; i < 4; ++i)
    {
        // Low byte first: 0x65706950 reads "Pipe". Bytes outside 0x20 to 0x7E become '?'.
        char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        text += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return text;
}

void* Pool::Allocate(ULONG poolType, SIZE_T bytes, ULONG tag, SIZE_T alignment)
{
    // The limit also keeps the sum below from overflowing.
    if (bytes > (SIZE_T{1} << 40))
    {
        return nullptr;
    }
    // Room for the header, the largest alignment shift and at least one byte, so a zero-byte
    // request still gets a block.
    SIZE_T total = sizeof(PoolBlock) + alignment + (bytes != 0 ? bytes : 1);
    void* raw = std::malloc(total);
    if (raw == nullptr)
    {
        return nullptr;
    }
    auto start = reinterpret_cast<ULONG_PTR>(raw) + sizeof(PoolBlock);
    // The mask needs alignment to be a power of two. With a 48-byte header, raw at 0x1000 and
    // alignment 64, start is 0x1030, body 0x1040 and the header sits at 0x1010.
    ULONG_PTR body = (start + alignment - 1) & ~static_cast<ULONG_PTR>(alignment - 1);
    auto* block = reinterpret_cast<PoolBlock*>(body - sizeof(PoolBlock));
    *block = PoolBlock{kLiveMagic, tag, poolType, bytes, raw, nullptr, nullptr};
    std::memset(reinterpret_cast<void*>(body), kFillByte, bytes);
    std::lock_guard lock(m_Lock);
    block->Next = m_Head;
    if (m_Head != nullptr)
    {
        m_Head->Previous = block;
    }
    m_Head = block;
    ++m_Count;
    return reinterpret_cast<void*>(body);
}

void Pool::Free(void* p, ULONG tag, bool contiguous, const char* routine)
{
    if (p == nullptr)
    {
        RaiseBugCheck(kBugCheckBadPoolCaller, 0x46, 0, 0, 0, std::string(routine) + " of a null pointer");
    }
    std::unique_lock lock(m_Lock);
    PoolBlock* block = m_Head;
    // Used for comparison alone. The header is read through block once the list has matched it, so
    // a stray or already freed p is reported without reading its memory.
    auto* expected = reinterpret_cast<PoolBlock*>(static_cast<char*>(p) - sizeof(PoolBlock));
    while (block != nullptr && block != expected)
    {
        block = block->Next;
    }
    if (block == nullptr)
    {
        lock.unlock();
        RaiseBugCheck(kBugCheckBadPoolCaller, 0x46, reinterpret_cast<ULONG_PTR>(p), 0, 0,
                      std::string(routine) + " of memory that is no live pool block (double free?)");
    }
    bool isContiguous = (block->Type & kContiguous) != 0;
    if (isContiguous != contiguous)
    {
        lock.unlock();
        RaiseBugCheck(kBugCheckBadPoolCaller, 0x44, reinterpret_cast<ULONG_PTR>(p), 0, 0,
                      std::string(routine) + (contiguous ? " of pool memory" : " of contiguous memory"));
    }
    // Copied under the lock, which is then released so that CheckFreed runs without it.
    SIZE_T size = block->Size;
    lock.unlock();
    // A KTIMER or KDPC still queued inside the block would fire on freed memory.
    Machine::Current().GetScheduler().CheckFreed(p, size, routine);
    lock.lock();
    if (tag != 0 && tag != block->Tag)
    {
        ULONG actual = block->Tag;
        lock.unlock();
        RaiseBugCheck(kBugCheckBadPoolCaller, 0x0A, reinterpret_cast<ULONG_PTR>(p), tag, actual,
                      std::string(routine) + " with tag '" + TagText(tag) + "' of a block tagged '" +
                          TagText(actual) + "'");
    }
    if (block->Previous != nullptr)
    {
        block->Previous->Next = block->Next;
    }
    else
    {
        m_Head = block->Next;
    }
    if (block->Next != nullptr)
    {
        block->Next->Previous = block->Previous;
    }
    --m_Count;
    block->Magic = kFreedMagic;
    std::free(block->Raw);
}

bool Pool::Overlaps(const void* address, SIZE_T bytes) const
{
    auto start = reinterpret_cast<ULONG_PTR>(address);
    std::lock_guard lock(m_Lock);
    for (const PoolBlock* block = m_Head; block != nullptr; block = block->Next)
    {
        auto body = reinterpret_cast<ULONG_PTR>(block) + sizeof(PoolBlock);
        // Both ranges are half-open, so one that starts right where a block ends does not touch
        // it. The header is not counted.
        if (start < body + block->Size && body < start + bytes)
        {
            return true;
        }
    }
    return false;
}

SIZE_T Pool::LiveBlocks() const
{
    std::lock_guard lock(m_Lock);
    return m_Count;
}

std::string Pool::Outstanding() const
{
    std::lock_guard lock(m_Lock);
    struct Totals
    {
        SIZE_T Blocks = 0;
        SIZE_T Bytes = 0;
    };
    std::map<std::string, Totals> byTag;
    for (const PoolBlock* block = m_Head; block != nullptr; block = block->Next)
    {
        std::string name = (block->Type & kContiguous) != 0 ? "contiguous memory" : TagText(block->Tag);
        // Grouped by printed text: contiguous blocks share one entry whatever their tag.
        Totals& totals = byTag[name];
        ++totals.Blocks;
        totals.Bytes += block->Size;
    }
    std::ostringstream out;
    for (const auto& [name, totals] : byTag)
    {
        out << (out.tellp() > 0 ? "; " : "") << name << ": " << totals.Blocks
            << (totals.Blocks == 1 ? " block, " : " blocks, ") << totals.Bytes << " bytes";
    }
    return out.str();
}

void Pool::Clear()
{
    std::lock_guard lock(m_Lock);
    while (m_Head != nullptr)
    {
        // Next lives in the memory about to be freed, so it is read first.
        PoolBlock* next = m_Head->Next;
        std::free(m_Head->Raw);
        m_Head = next;
    }
    m_Count = 0;
}

} // namespace sim
