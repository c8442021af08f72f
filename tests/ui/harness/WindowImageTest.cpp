/*
 * Checks the picture tools the other UI tests rely on: capturing a window, saving and loading PNG
 * files, counting differing pixels, and comparing with a stored golden picture. The fixture points
 * Q6M_IMAGE_FAILURES at a temporary folder of its own, so pictures written by comparisons that are
 * meant to fail can be loaded back and checked. The golden test also redirects Q6M_SOURCE_DIR
 * below that folder, which keeps it away from the real golden files. Because these settings are
 * environment variables, they apply to the whole process and are put back when the test ends.
 */
#include "tests/support/ScopedVariable.h"
#include "tests/support/ui/UiHarness.h"
#include "tests/ui/UiFixture.h"

#include <gtest/gtest-spi.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace sim
{
namespace
{

class WindowImageTest : public UiFixture
{
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        // The process id and the test name keep test processes running side by side out of each
        // other's folder.
        m_Folder = std::filesystem::temp_directory_path() /
                   ("q6m-images-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removes leftovers of an earlier run with the same id. The folder is not created here: a
        // test relies on its absence to show that nothing was written.
        std::filesystem::remove_all(m_Folder);
        setenv("Q6M_IMAGE_FAILURES", m_Folder.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("Q6M_IMAGE_FAILURES");
        std::filesystem::remove_all(m_Folder);
        UiFixture::TearDown();
    }

    std::filesystem::path m_Folder;
};

TEST_F(WindowImageTest, CaptureCopiesTheSurfaceAndPngKeepsStraightAlpha)
{
    RegisterLogClass();
    HWND window = CreateLogWindow(WS_POPUP | WS_VISIBLE, {0, 0, 6, 4});
    SurfaceView surface = WindowSurface(window);
    surface.pixels[0] = 0xFF102030;
    // Column 5 of row 3 is index 23, the last of the 24 pixels. Full red under alpha 0x80 could
    // not survive premultiplied storage, so it shows that the colour is kept straight.
    surface.pixels[6 * 3 + 5] = 0x80FF0000;
    const WindowImage captured = WindowImage::Capture(window);
    ASSERT_EQ(captured.Width(), 6);
    ASSERT_EQ(captured.Height(), 4);
    EXPECT_EQ(captured.At(0, 0), 0xFF102030u);
    EXPECT_EQ(captured.At(5, 3), 0x80FF0000u);
    surface.pixels[0] = 0; // a copy, not a view
    EXPECT_EQ(captured.At(0, 0), 0xFF102030u);
    // No window gives an empty picture rather than a failure.
    EXPECT_EQ(WindowImage::Capture(nullptr).Width(), 0);

    // SetUp left the folder missing, and the file needs it to exist.
    std::filesystem::create_directories(m_Folder);
    const std::string path = (m_Folder / "round.png").string();
    ASSERT_TRUE(captured.Save(path));
    const std::optional<WindowImage> loaded = WindowImage::Load(path);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->Pixels(), captured.Pixels());
    EXPECT_FALSE(WindowImage::Load((m_Folder / "missing.png").string()).has_value());
}

TEST_F(WindowImageTest, DifferencesCountPixelsBeyondTheToleranceInAnyChannel)
{
    const WindowImage base(3, 2, 0x80402010);
    // The picture under test has the given width and a height of 2, and differs from the base in
    // at most one pixel's colour.
    struct Case
    {
        const char* what;
        LONG width;
        std::uint32_t changed; // pixel (1, 1)
        int tolerance;
        int expected;
    };
    // A pixel counts when a channel is off by more than the tolerance: blue 0x10 to 0x13 is 3,
    // counted at 2 but not at 3; alpha 0x80 to 0xFF is 127, above 100. With another size no colour
    // is compared: 4 x 2 gives 8 even at tolerance 255.
    const Case cases[] = {
        {"same", 3, 0x80402010, 0, 0},
        {"blue off by 3, tolerance 2", 3, 0x80402013, 2, 1},
        {"blue off by 3, tolerance 3", 3, 0x80402013, 3, 0},
        {"red off by 4 downwards", 3, 0x803C2010, 3, 1},
        {"alpha counts", 3, 0xFF402010, 100, 1},
        {"other size: every pixel", 4, 0x80402010, 255, 8},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.what);
        WindowImage actual(item.width, 2, 0x80402010);
        actual.At(1, 1) = item.changed;
        EXPECT_EQ(WindowImage::CountDifferences(actual, base, item.tolerance), item.expected);
    }
}

TEST_F(WindowImageTest, FailedMatchWritesTheActualAndADifferencePicture)
{
    const WindowImage expected(4, 3, 0xFF808080);
    WindowImage actual = expected;
    EXPECT_TRUE(WindowImage::Matches(actual, expected, 0, 0, "same"));
    // Blue is 0xA0 - 0x80 = 32 off in this pixel and 1 off in the next, so the limits below can
    // tell the two apart.
    actual.At(2, 1) = 0xFF8080A0;
    actual.At(3, 2) = 0xFF808081;
    // The third argument is the tolerance per channel, the fourth the number of pixels allowed
    // beyond it. Here 32 covers both pixels; in the next call two pixels are beyond 0 and two are
    // allowed.
    EXPECT_TRUE(WindowImage::Matches(actual, expected, 32, 0, "within"));
    EXPECT_TRUE(WindowImage::Matches(actual, expected, 0, 2, "few"));
    // A match writes no pictures, so the folder has still not been made.
    EXPECT_FALSE(std::filesystem::exists(m_Folder));

    // A tolerance of 1 forgives the second pixel and leaves the first, hence one differing pixel.
    const ::testing::AssertionResult result = WindowImage::Matches(actual, expected, 1, 0, "scene");
    ASSERT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("1 pixels differ"), std::string::npos) << result.message();
    const std::optional<WindowImage> written = WindowImage::Load((m_Folder / "scene-actual.png").string());
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->Pixels(), actual.Pixels());
    const std::optional<WindowImage> diff = WindowImage::Load((m_Folder / "scene-diff.png").string());
    ASSERT_TRUE(diff.has_value());
    // Red marks a pixel beyond the tolerance; elsewhere the grey 0x80 is dimmed to 0x20 with alpha
    // left full.
    EXPECT_EQ(diff->At(2, 1), 0xFFFF0000u);
    EXPECT_EQ(diff->At(3, 2), 0xFF202020u); // within the tolerance: the expected picture, dimmed
    EXPECT_EQ(diff->At(0, 0), 0xFF202020u);

    const ::testing::AssertionResult sized = WindowImage::Matches(WindowImage(2, 2), expected, 0, 0, "sized");
    ASSERT_FALSE(sized);
    EXPECT_NE(std::string(sized.message()).find("size 2x2, expected 4x3"), std::string::npos)
        << sized.message();
    EXPECT_TRUE(std::filesystem::exists(m_Folder / "sized-actual.png"));
}

// What MatchesGolden answers, with what it reported to the running test caught in reported.
::testing::AssertionResult CallGolden(const WindowImage& picture, const std::string& golden,
                                      ::testing::TestPartResultArray& reported)
{
    // While this object lives, results meant for the running test go into the array instead. Its
    // destructor puts the normal reporter back, after the return value has been made.
    const ::testing::ScopedFakeTestPartResultReporter spy(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &reported);
    return MatchesGolden(picture, golden);
}

// The golden check: missing golden fails and leaves the picture to look at, the update switch
// writes the golden (creating its folder) and skips rather than compare the picture with itself,
// update mode is refused under CI, and a later change fails against the golden.
TEST_F(WindowImageTest, GoldenIsReadBelowTheSourceTreeAndRewrittenOnRequest)
{
    // Copied into a string at once, since the pointer from getenv may not survive the setenv
    // below.
    const char* configured = std::getenv("Q6M_SOURCE_DIR");
    const std::string previousSource = configured != nullptr ? configured : "";
    const std::filesystem::path source = m_Folder / "source";
    setenv("Q6M_SOURCE_DIR", source.c_str(), 1);
    const std::string golden = "tests/some/golden/panel.png";
    EXPECT_EQ(SourcePath(golden), (source / golden).string());
    WindowImage picture(5, 4, 0xFF336699);

    const ::testing::AssertionResult missing = MatchesGolden(picture, golden);
    ASSERT_FALSE(missing);
    EXPECT_NE(std::string(missing.message()).find("Q6M_UPDATE_GOLDEN=1"), std::string::npos) << missing.message();
    // The picture is named after the golden file's stem, without its folders.
    EXPECT_TRUE(std::filesystem::exists(m_Folder / "panel-actual.png"));

    {
        const ScopedVariable update("Q6M_UPDATE_GOLDEN", "1");
        const ScopedVariable ci("CI", "true");
        ::testing::TestPartResultArray reported;
        // Goes through CallGolden so that anything reported in update mode lands in the array, not
        // in this test.
        const ::testing::AssertionResult refused = CallGolden(picture, golden, reported);
        EXPECT_FALSE(refused);
        EXPECT_NE(std::string(refused.message()).find("refused where CI is set"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(source / golden));
    }
    {
        const ScopedVariable update("Q6M_UPDATE_GOLDEN", "1");
        // CI is cleared for this block, or the update would be refused when the suite itself runs
        // under CI.
        const ScopedVariable ci("CI", nullptr);
        ::testing::TestPartResultArray reported;
        EXPECT_TRUE(CallGolden(picture, golden, reported));
        // The skip is reported to the test and not returned: the call itself answers success.
        ASSERT_EQ(reported.size(), 1);
        EXPECT_TRUE(reported.GetTestPartResult(0).skipped());
        EXPECT_NE(std::string(reported.GetTestPartResult(0).message()).find("rewrote"), std::string::npos);
    }
    const std::optional<WindowImage> written = WindowImage::Load((source / golden).string());
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->Pixels(), picture.Pixels());

    // One step of blue, 0x99 to 0x98, is within the default limits; the black pixel set next is
    // not.
    picture.At(4, 3) = 0xFF336698;
    EXPECT_TRUE(MatchesGolden(picture, golden));
    picture.At(0, 0) = 0xFF000000;
    EXPECT_FALSE(MatchesGolden(picture, golden));
    // Channel 2 absorbs the blue step at (4, 3), and the one allowed pixel is the black one at (0,
    // 0).
    EXPECT_TRUE(MatchesGolden(picture, golden, {.channel = 2, .pixels = 1}));
    EXPECT_FALSE(MatchesGolden(WindowImage(), golden));
    setenv("Q6M_SOURCE_DIR", previousSource.c_str(), 1);
}

} // namespace
} // namespace sim
