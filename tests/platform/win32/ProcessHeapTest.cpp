// The process heap as a 64-bit and a 32-bit process see it (zeroed blocks on request, and for a
// 32-bit process addresses its 32-bit pointers can hold), and the shell's program start.

#include "tests/support/MachineFixture.h"
#include "win32/Win32Process.h"
#include "win32/UserHarness.h"
#include "win32/windows.h"

#include <cstring>

namespace
{

using ProcessHeap = sim::MachineFixture;

TEST_F(ProcessHeap, ZeroedBlocksAndNarrowAddressesForA32BitProcess)
{
    for (const unsigned bits : {64u, 32u})
    {
        SCOPED_TRACE(bits);
        sim::Win32Process::Current().SetWordSizeBits(bits);
        constexpr SIZE_T kBytes = 3 * 4096 + 7;
        auto* block = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kBytes));
        ASSERT_NE(block, nullptr);
        unsigned char zeros[kBytes] = {};
        EXPECT_EQ(std::memcmp(block, zeros, kBytes), 0);
        if (bits == 32)
        {
            EXPECT_LT(reinterpret_cast<ULONG_PTR>(block) + kBytes, 1ull << 32);
        }
        std::memset(block, 0xA5, kBytes);
        EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, block));
    }
    EXPECT_EQ(HeapAlloc(nullptr, 0, 16), nullptr);
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, nullptr));
}

using ShellExecute = sim::MachineFixture;

TEST_F(ShellExecute, StartsOnlyFilesOnTheMachinesDrivesAndLogsEveryCall)
{
    const auto answer = [](HINSTANCE result) { return reinterpret_cast<ULONG_PTR>(result); };
    EXPECT_EQ(answer(ShellExecuteA(nullptr, "open", "C:\\No Such\\Panel.exe", nullptr, nullptr, SW_SHOWNORMAL)),
              static_cast<ULONG_PTR>(SE_ERR_FNF));
    ASSERT_EQ(sim::ShellExecuteLog().size(), 1u);
    EXPECT_EQ(sim::ShellExecuteLog()[0].file, u"C:\\No Such\\Panel.exe");
    EXPECT_EQ(sim::ShellExecuteLog()[0].show, SW_SHOWNORMAL);
}

} // namespace
