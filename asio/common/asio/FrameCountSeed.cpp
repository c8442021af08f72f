/*
 * Answers zero as the starting frame count, or, when WAVEBRIDGE_TEST_SEAMS is defined, the last
 * value stored through the exported C function.
 */
#include "asio/common/asio/FrameCountSeed.h"

#ifdef WAVEBRIDGE_TEST_SEAMS

#include <atomic>

namespace
{
std::atomic<ULONGLONG> g_InitialFrameCount{0};
} // namespace

extern "C" __attribute__((visibility("default"))) void WavebridgeTest_SeedFrameCount(ULONGLONG frames)
{
    g_InitialFrameCount = frames;
}

ULONGLONG InitialFrameCount()
{
    return g_InitialFrameCount;
}

#else

ULONGLONG InitialFrameCount()
{
    return 0;
}

#endif
