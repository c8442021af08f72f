#include "tests/support/ui/Golden.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace sim
{
namespace
{

bool UpdateRequested()
{
    const char* update = std::getenv("Q6M_UPDATE_GOLDEN");
    return update != nullptr && *update != '\0' && std::strcmp(update, "0") != 0;
}

} // namespace

std::string SourcePath(const std::string& relative)
{
    const char* root = std::getenv("Q6M_SOURCE_DIR");
    if (root == nullptr || *root == '\0')
    {
        return relative;
    }
    return (std::filesystem::path(root) / relative).string();
}

::testing::AssertionResult MatchesGolden(const WindowImage& actual, const std::string& goldenPath,
                                         GoldenTolerance tolerance)
{
    const std::string path = SourcePath(goldenPath);
    const std::string name = std::filesystem::path(goldenPath).stem().string();
    if (actual.Width() == 0 || actual.Height() == 0)
    {
        return ::testing::AssertionFailure() << name << ": the picture is empty";
    }
    if (UpdateRequested())
    {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
        if (!actual.Save(path))
        {
            return ::testing::AssertionFailure() << name << ": could not rewrite " << path;
        }
    }
    const std::optional<WindowImage> expected = WindowImage::Load(path);
    if (!expected)
    {
        WindowImage::Matches(actual, WindowImage(), 0, 0, name);
        return ::testing::AssertionFailure()
               << name << ": no golden image at " << path << " (Q6M_UPDATE_GOLDEN=1 writes it)";
    }
    return WindowImage::Matches(actual, *expected, tolerance.channel, tolerance.pixels, name);
}

} // namespace sim
