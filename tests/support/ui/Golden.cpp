/*
 * Checks a picture against its golden PNG, or replaces the PNG when the environment asks for it.
 * MatchesGolden finds the file through SourcePath, then either saves the picture and marks the
 * test skipped, or loads the file and leaves the comparison to WindowImage::Matches.
 */
#include "tests/support/ui/Golden.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace sim
{
namespace
{

// Unset, empty and "0" mean off; anything else, even "false", means on.
bool Set(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// A skip recorded from a helper marks the test skipped without ending it.
void SkipAfterRewrite(const std::string& path)
{
    GTEST_SKIP() << "Q6M_UPDATE_GOLDEN: rewrote " << path << " (nothing compared)";
}

} // namespace

std::string SourcePath(const std::string& relative)
{
    const char* root = std::getenv("Q6M_SOURCE_DIR");
    if (root == nullptr || *root == '\0')
    {
        return relative;
    }
    // An absolute path passed as relative replaces the root entirely.
    return (std::filesystem::path(root) / relative).string();
}

::testing::AssertionResult MatchesGolden(const WindowImage& actual, const std::string& goldenPath,
                                         GoldenTolerance tolerance)
{
    const std::string path = SourcePath(goldenPath);
    const std::string name = std::filesystem::path(goldenPath).stem().string();
    // Comes before update mode, so an empty picture cannot overwrite a golden.
    if (actual.Width() == 0 || actual.Height() == 0)
    {
        return ::testing::AssertionFailure() << name << ": the picture is empty";
    }
    if (Set("Q6M_UPDATE_GOLDEN"))
    {
        if (Set("CI"))
        {
            return ::testing::AssertionFailure() << name << ": Q6M_UPDATE_GOLDEN is refused where CI is set";
        }
        std::error_code error;
        // The error is not examined here: if the folder cannot be made, Save fails and reports the
        // path.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
        if (!actual.Save(path))
        {
            return ::testing::AssertionFailure() << name << ": could not rewrite " << path;
        }
        SkipAfterRewrite(path);
        return ::testing::AssertionSuccess();
    }
    const std::optional<WindowImage> expected = WindowImage::Load(path);
    if (!expected)
    {
        // Called for the files a mismatch leaves behind, so the new picture can be looked at; the
        // result is dropped.
        WindowImage::Matches(actual, WindowImage(), 0, 0, name);
        return ::testing::AssertionFailure()
               << name << ": no golden image at " << path << " (Q6M_UPDATE_GOLDEN=1 writes it)";
    }
    return WindowImage::Matches(actual, *expected, tolerance.channel, tolerance.pixels, name);
}

} // namespace sim
