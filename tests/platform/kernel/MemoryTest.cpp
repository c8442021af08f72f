/*
 * Checks the rules for locking user buffers, for contiguous memory and for pool blocks, including
 * misuse that must end in a bug check. ProbeAndLock runs one buffer through the whole MDL sequence
 * and reports whether the probe accepted it; a table of good and bad ranges is driven through it.
 * The pool tests provoke each fault inside ExpectBugCheck and compare the bug check's code and,
 * for queued timers and DPCs, the address it reports.
 */
#include "kernel/Kernel.h"
#include "kernel/ntddk.h"
#include "tests/platform/kernel/KernelTestSupport.h"
#include "tests/support/MachineFixture.h"

#include <sys/mman.h>
#include <vector>

namespace
{

class Memory : public sim::MachineFixture
{
};

// Probes a range the way a driver locks a user buffer: false when the probe raised.
bool ProbeAndLock(void* address, ULONG length, LOCK_OPERATION operation)
{
    // The MDL is freed on both paths, but MmUnlockPages may be called only when the probe
    // succeeded, which is what locked keeps track of.
    PMDL mdl = IoAllocateMdl(address, length, FALSE, FALSE, nullptr);
    bool locked = false;
    try
    {
        MmProbeAndLockPages(mdl, UserMode, operation);
        locked = true;
    }
    catch (const RaisedStatus& raised)
    {
        EXPECT_EQ(raised.Status, STATUS_ACCESS_VIOLATION);
    }
    if (locked)
    {
        PVOID system = MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
        // The system mapping has the same address as the user buffer, so a write through either is
        // seen through the other.
        EXPECT_EQ(system, address);
        EXPECT_NE(mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA, 0);
        MmUnlockPages(mdl);
        // Unlocking also drops the system mapping made above, so both flags must be gone before
        // the MDL is freed.
        EXPECT_EQ(mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_PAGES_LOCKED), 0);
    }
    IoFreeMdl(mdl);
    return locked;
}

TEST_F(Memory, ProbeAndLockFailsCleanlyOnInvalidRanges)
{
    std::vector<char> userBuffer(6000);
    const char readOnlyBuffer[64] = {};
    // Mapping two pages and unmapping them at once yields a plausible address with nothing behind
    // it.
    void* unmapped = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(unmapped, MAP_FAILED);
    munmap(unmapped, 8192);
    void* pool = ExAllocatePoolWithTag(NonPagedPool, 256, kerneltest::PoolTag("Pool"));
    sim::UserMemory& user = sim::CurrentKernel().GetUserMemory();
    // Registers exactly 64 bytes for reading only, which the strict cases below use for the
    // permission and length checks.
    sim::UserBuffer registered(readOnlyBuffer, sizeof readOnlyBuffer, false);
    struct Case
    {
        const char* name;
        void* address;
        ULONG length;
        LOCK_OPERATION operation;
        bool strict;
        bool locks;
    };
    // The first range starts 5 bytes in and is 5000 long, so it is unaligned, crosses a page
    // boundary and still ends inside the 6000-byte vector. The wrapping range starts 8 bytes below
    // the highest address, so adding 64 overflows. The last is 65 bytes long, one more than was
    // registered.
    const Case cases[] = {
        {"process memory", userBuffer.data() + 5, 5000, IoWriteAccess, false, true},
        {"null page", nullptr, 16, IoReadAccess, false, false},
        {"small bogus address", reinterpret_cast<void*>(0x1234), 16, IoReadAccess, false, false},
        {"unmapped pages", unmapped, 4096, IoModifyAccess, false, false},
        {"kernel pool", pool, 64, IoReadAccess, false, false},
        {"range wrapping the address space", reinterpret_cast<void*>(~ULONG_PTR{0} - 8), 64, IoReadAccess,
         false, false},
        {"unregistered, strict", userBuffer.data(), 64, IoReadAccess, true, false},
        {"registered read-only, read", const_cast<char*>(readOnlyBuffer), 64, IoReadAccess, true, true},
        {"registered read-only, write", const_cast<char*>(readOnlyBuffer), 64, IoWriteAccess, true, false},
        {"past a registered range", const_cast<char*>(readOnlyBuffer), 65, IoReadAccess, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // In strict mode only registered ranges pass: the same vector that locks in the first case
        // is refused once strict is on.
        user.SetStrict(c.strict);
        EXPECT_EQ(ProbeAndLock(c.address, c.length, c.operation), c.locks);
    }
    // The last case leaves strict mode on, so it is switched off again here.
    user.SetStrict(false);
    ExFreePoolWithTag(pool, kerneltest::PoolTag("Pool"));
}

TEST_F(Memory, ContiguousMemoryIsPageAlignedAndItsOwnKind)
{
    PHYSICAL_ADDRESS low = {};
    PHYSICAL_ADDRESS high;
    high.QuadPart = 0xFFFFFFFF;
    // Less than a page, exactly one page, and three pages plus 57 bytes: each must start on a page
    // boundary.
    for (SIZE_T size : {SIZE_T{1}, SIZE_T{4096}, SIZE_T{12345}})
    {
        // The second use of low, which is zero, is the boundary argument and means that no
        // boundary restricts the block.
        void* block = MmAllocateContiguousMemorySpecifyCache(size, low, high, low, MmCached);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<ULONG_PTR>(block) % PAGE_SIZE, 0u);
        MmFreeContiguousMemory(block);
    }
    // Static so that the captureless lambda can read it. Contiguous memory has its own free
    // routine, and passing it to ExFreePool must be caught.
    static void* block;
    block = MmAllocateContiguousMemorySpecifyCache(64, low, high, low, MmCached);
    sim::BugCheck bugCheck = ExpectBugCheck([] { ExFreePool(block); });
    EXPECT_EQ(bugCheck.Code, sim::kBugCheckBadPoolCaller);
}

TEST_F(Memory, PoolFaultsAreBugChecks)
{
    struct Case
    {
        const char* name;
        std::function<void()> fault;
        ULONG code;
    };
    const Case cases[] = {
        {"double free",
         [] {
             void* p = ExAllocatePoolWithTag(NonPagedPool, 8, kerneltest::PoolTag("Data"));
             ExFreePoolWithTag(p, kerneltest::PoolTag("Data"));
             ExFreePoolWithTag(p, kerneltest::PoolTag("Data"));
         },
         sim::kBugCheckBadPoolCaller},
        {"wrong tag",
         [] {
             ExFreePoolWithTag(ExAllocatePoolWithTag(NonPagedPool, 8, kerneltest::PoolTag("Data")),
                               kerneltest::PoolTag("Pipe"));
         },
         sim::kBugCheckBadPoolCaller},
        {"freeing a block that holds a set timer",
         [] {
             auto* timer = static_cast<PKTIMER>(
                 ExAllocatePoolWithTag(NonPagedPool, sizeof(KTIMER), kerneltest::PoolTag("Timr")));
             KeInitializeTimer(timer);
             LARGE_INTEGER due;
             // Negative means relative, in units of 100 ns, so 10000 of them make 1 ms; the timer
             // is still set when its block is freed on the next line but one.
             due.QuadPart = -10000;
             KeSetTimer(timer, due, nullptr);
             ExFreePool(timer);
         },
         sim::kBugCheckTimerOrDpcInvalid},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExpectBugCheck(c.fault).Code, c.code);
    }
}

// Few queued objects are scanned, many are looked up by address: either way a timer or DPC still
// queued anywhere inside a freed block is found, and one queued just outside it is no fault.
TEST_F(Memory, FreeingABlockFindsAQueuedObjectInsideItAmongFewOrMany)
{
    enum class Kind
    {
        Timer,
        Dpc,
    };
    constexpr SIZE_T kBlock = 512;
    constexpr ULONG kTag = kerneltest::PoolTag("Blok");
    // Builds and queues one object at the given address. The timer is set 100 ms ahead so that it
    // stays queued throughout the test.
    const auto queue = [](Kind kind, UCHAR* at) {
        if (kind == Kind::Timer)
        {
            auto* timer = reinterpret_cast<PKTIMER>(at);
            KeInitializeTimer(timer);
            KeSetTimer(timer, kerneltest::RelativeMs(100), nullptr);
        }
        else
        {
            auto* dpc = reinterpret_cast<PKDPC>(at);
            KeInitializeDpc(
                dpc, [](PKDPC, PVOID, PVOID, PVOID) {}, nullptr);
            KeInsertQueueDpc(dpc, nullptr, nullptr);
        }
    };
    // One count for each way of searching. Integer division splits 3 into one timer and two DPCs,
    // and 300 into 150 of each.
    for (const SIZE_T others : {SIZE_T{3}, SIZE_T{300}})
    {
        for (const Kind kind : {Kind::Timer, Kind::Dpc})
        {
            // Start, middle and end of the block: at the last offset a timer finishes exactly on
            // the block's final byte.
            for (const SIZE_T offset : {SIZE_T{0}, SIZE_T{200}, kBlock - sizeof(KTIMER)})
            {
                SCOPED_TRACE(testing::Message()
                             << others << " others queued, " << (kind == Kind::Timer ? "timer" : "DPC")
                             << " at " << offset);
                // Half of the others are timers, half DPCs; DPCs stay queued at DISPATCH_LEVEL.
                std::vector<KTIMER> timers(others / 2);
                std::vector<KDPC> dpcs(others - others / 2);
                ULONG_PTR queuedInside = 0;
                const sim::BugCheck caught = ExpectBugCheck([&] {
                    for (KTIMER& timer : timers)
                    {
                        queue(Kind::Timer, reinterpret_cast<UCHAR*>(&timer));
                    }
                    KIRQL irql;
                    KeRaiseIrql(DISPATCH_LEVEL, &irql);
                    for (KDPC& dpc : dpcs)
                    {
                        queue(Kind::Dpc, reinterpret_cast<UCHAR*>(&dpc));
                    }
                    auto* outside = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kBlock, kTag));
                    void* clean = ExAllocatePoolWithTag(NonPagedPool, kBlock, kTag);
                    auto* inside = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kBlock, kTag));
                    queue(kind, outside + offset);
                    queue(kind, inside + offset);
                    // Stored before the frees, because the bug check ends the lambda and nothing
                    // after it would run.
                    queuedInside = reinterpret_cast<ULONG_PTR>(inside + offset);
                    // This block holds no queued object and must be freed without a fault,
                    // although others are queued elsewhere. If it did raise one, the reported
                    // address would lie outside the range checked below.
                    ExFreePoolWithTag(clean, kTag);
                    ExFreePoolWithTag(inside, kTag);
                });
                EXPECT_EQ(caught.Code, sim::kBugCheckTimerOrDpcInvalid);
                // The queued record (a timer's is its timed event) within the object in the freed block.
                EXPECT_GE(caught.Parameters[0], queuedInside);
                // Together with the lower bound this pins the report to the object in the freed
                // block and rules out the one at the same offset in the outside block.
                EXPECT_LT(caught.Parameters[0], queuedInside + sizeof(KTIMER))
                    << "not the object in the freed block";
                EXPECT_NE(caught.Where.find(kind == Kind::Timer ? "a set timer" : "a queued DPC"),
                          std::string::npos)
                    << caught.Where;
            }
        }
    }
}

TEST_F(Memory, PoolBlocksAreFilledNotZeroed)
{
    auto* bytes = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, 16, kerneltest::PoolTag("Data")));
    // The first and last of the 16 bytes are checked, so a fill that stops short is noticed. Code
    // that relies on fresh pool memory being zero will meet 0xCD instead.
    EXPECT_EQ(bytes[0], 0xCD);
    EXPECT_EQ(bytes[15], 0xCD);
    // The whole listing is compared, so this block must be the only pool allocation alive at this
    // point.
    EXPECT_EQ(sim::CurrentKernel().GetPool().Outstanding(), "Data: 1 block, 16 bytes");
    ExFreePoolWithTag(bytes, kerneltest::PoolTag("Data"));
}

} // namespace
