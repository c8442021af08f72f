#pragma once

// The frame count a stream starts from. Always 0 in the driver hosts load; the test build of the
// module exports WavebridgeTest_SeedFrameCount, so that a test reaches the sample position's high
// half without streaming for hours.

#include "win32/windows.h"

ULONGLONG InitialFrameCount();
