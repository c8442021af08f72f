/*
 * Keeps the simulated process's word size in one atomic, tagged with the machine generation, and
 * derives the default registry view from it.
 */
#include "win32/Win32Process.h"

#include "machine/Machine.h"

#include <atomic>
#include <cassert>

namespace sim
{

namespace
{

// Word size and the machine generation it was set for.
std::atomic<ULONGLONG> g_WordSize{0};

} // namespace

Win32Process& Win32Process::Current()
{
    static Win32Process process;
    return process;
}

unsigned Win32Process::WordSizeBits() const
{
    // Generation 3 with 32 bits is stored as 0x0000000300000020. A tag from another generation, or
    // the initial zero, reads as 64.
    const ULONGLONG value = g_WordSize.load();
    return (value >> 32) == Machine::Generation() && (value & 0xFF) == 32 ? 32 : 64;
}

void Win32Process::SetWordSizeBits(unsigned bits)
{
    assert(bits == 32 || bits == 64);
    Machine::Current();
    g_WordSize.store((static_cast<ULONGLONG>(Machine::Generation()) << 32) | (bits == 32 ? 32 : 64));
}

RegistryView Win32Process::OwnRegistryView() const
{
    return WordSizeBits() == 32 ? RegistryView::Wow32 : RegistryView::Native;
}

Registry& Win32Process::Hive()
{
    return Machine::Current().GetRegistry();
}

} // namespace sim
