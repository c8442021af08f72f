#pragma once

// The golden-image check shared by the UI tests: a picture compared with a PNG checked in beside
// the test. The PNG is found under the source tree Q6M_SOURCE_DIR names (the working folder
// without it); Q6M_UPDATE_GOLDEN=1 rewrites it from the picture and skips the test with the path
// written, since a picture compared with itself proves nothing. Update mode is refused where CI is
// set, so a stray variable cannot turn a CI run's golden checks into rewrites.

#include "tests/support/ui/WindowImage.h"

#include <gtest/gtest.h>
#include <string>

namespace sim
{

struct GoldenTolerance
{
    // Largest per-channel difference still counted as equal.
    int channel = 2;
    // Pixels allowed beyond that difference.
    int pixels = 0;
};

// A path below the source tree: Q6M_SOURCE_DIR/<relative>, or <relative> without the variable.
std::string SourcePath(const std::string& relative);

// Compares actual with the PNG at the source-relative path goldenPath. A missing or unreadable
// golden fails and says how to make it; in update mode the golden is written, the running test is
// marked skipped and the result is a success so the test goes on; a mismatch leaves <name>-actual.png and <name>-diff.png
// in the failure folder (see WindowImage::Matches), name being the golden's base name.
::testing::AssertionResult MatchesGolden(const WindowImage& actual, const std::string& goldenPath,
                                         GoldenTolerance tolerance = {});

} // namespace sim
