// The process heap as a 64-bit and a 32-bit process see it (zeroed blocks on request, and for a
// 32-bit process addresses its 32-bit pointers can hold), and the shell's program start in its 8-bit form.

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

TEST_F(ShellExecute, EightBitFormIsLoggedAsTheWideOne)
{
    const size_t before = sim::ShellExecuteLog().size();
    ShellExecuteA(nullptr, "open", "C:\\Program Files\\Panel \xC3\xA9.exe", nullptr, nullptr, SW_SHOWNORMAL);
    ASSERT_EQ(sim::ShellExecuteLog().size(), before + 1);
    const sim::ShellExecuteCall& call = sim::ShellExecuteLog().back();
    EXPECT_EQ(call.operation, u"open");
    EXPECT_EQ(call.file, u"C:\\Program Files\\Panel \u00e9.exe");
    EXPECT_TRUE(call.parameters.empty());
    EXPECT_EQ(call.show, SW_SHOWNORMAL);
}

} // namespace
