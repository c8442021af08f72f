// The process heap as a 64-bit and a 32-bit process see it: zeroed blocks on request, and for a
// 32-bit process addresses its 32-bit pointers can hold.

#include "tests/support/MachineFixture.h"
#include "win32/Win32Process.h"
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

TEST(WindowLaunch, FindsOnlyScriptedWindowsAndRecordsWhatItWouldDo)
{
    sim::WindowLaunch::Reset();
    EXPECT_EQ(FindWindowA("Panel", nullptr), nullptr);
    HWND panel = sim::WindowLaunch::AddWindow("Panel");
    EXPECT_EQ(FindWindowA("Panel", nullptr), panel);
    EXPECT_EQ(FindWindowA("Panel", "title"), nullptr);
    EXPECT_TRUE(ShowWindow(panel, SW_SHOW));
    EXPECT_TRUE(SetForegroundWindow(panel));
    // A program that is not on the machine's drives is not started.
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(ShellExecuteA(nullptr, "open", "C:\\No Such\\Panel.exe", nullptr, nullptr,
                                                        SW_SHOWNORMAL)),
              static_cast<ULONG_PTR>(SE_ERR_FNF));
    const std::string window = std::to_string(reinterpret_cast<ULONG_PTR>(panel));
    EXPECT_EQ(sim::WindowLaunch::Calls(),
              (std::vector<std::string>{"ShowWindow " + window + " 5", "SetForegroundWindow " + window,
                                        "ShellExecuteA C:\\No Such\\Panel.exe 1 (not found)"}));
    sim::WindowLaunch::Reset();
}

} // namespace
