// The steps' stored pictures: a step's picture kept as a PNG and read back colour for colour, steps
// that show the same picture sharing one file (the set stays small), a changed picture never
// written over one another step still names, a picture no step names any more removed, the window
// active and inactive kept apart, and a missing picture or a refused update saying what to do.

#include "Panel/Host/StepPictures.h"

#include "tests/support/MachineFixture.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/ui/GdiplusStartup.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <optional>
#include <set>
#include <string>

namespace
{
using pexlo::Picture;
using pexlo::StepPictures;
using ::testing::HasSubstr;

// A 7 x 5 opaque picture whose colours follow from the seed: pixel 0 is 0xFF030507 for seed 1 and
// 0xFF060A0E for seed 2. The factor is odd, so pictures of different small seeds differ in every
// pixel, and equal seeds give equal pictures.
Picture Drawn(std::uint32_t seed)
{
    Picture picture{7, 5, {}};
    for (std::uint32_t i = 0; i < 35; ++i)
    {
        picture.pixels.push_back(0xFF000000u | ((i + seed) * 0x030507u & 0xFFFFFFu));
    }
    return picture;
}

// Gives each test an empty root folder of its own, named after the process so that test processes
// running side by side do not share one. The tests keep their set in its "set" subfolder.
class StepPicturesTest : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        sim::MachineFixture::SetUp();
        sim::StartGdiplus();
        m_Root = ::testing::TempDir() + "step-pictures-" + std::to_string(getpid());
        // Clears what an earlier run with the same process id may have left; a folder that does
        // not exist is no error.
        std::filesystem::remove_all(m_Root);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(m_Root);
        sim::MachineFixture::TearDown();
    }

    // The names come back sorted, so a comparison does not hang on the directory's order. It needs
    // a set already on disk, because iterating a missing folder throws.
    std::set<std::string> Files() const
    {
        std::set<std::string> files;
        for (const auto& item : std::filesystem::directory_iterator(m_Root + "/set"))
        {
            files.insert(item.path().filename().string());
        }
        return files;
    }

    // For records that must succeed but whose report is not under test; the report is printed if
    // one fails.
    static void Record(StepPictures& pictures, const std::string& step, bool active, const Picture& picture)
    {
        std::string line;
        EXPECT_TRUE(pictures.Record(step, active, picture, line)) << line;
    }

    // The picture a fresh reading of the set holds for the step.
    std::optional<Picture> StoredOf(const std::string& step, bool active) const
    {
        // A new object has only the files to go by, so this checks what was written, not what the
        // recording object remembers. The picture is copied out before that object goes.
        StepPictures again(m_Root, "set");
        const StepPictures::Expected expected = again.Of(step, active);
        return expected.picture != nullptr ? std::optional<Picture>(*expected.picture) : std::nullopt;
    }

    std::string m_Root;
};

TEST_F(StepPicturesTest, APictureKeepsItsColoursThroughItsFile)
{
    Picture transparent = Drawn(1);
    // Takes the alpha from one pixel and leaves its colour, so the test can tell whether the
    // colour survives a pixel that is fully transparent.
    transparent.pixels[3] &= 0x00FFFFFFu;
    const std::string path = m_Root + ".png";
    ASSERT_TRUE(pexlo::SavePng(transparent, path));
    const std::optional<Picture> read = pexlo::LoadPng(path);
    // The file lies beside the root folder, where TearDown does not reach it, so it goes before
    // the first assertion that could end the test. Its absence also serves the last check, that
    // loading a missing file gives nothing.
    std::filesystem::remove(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->width, 7);
    EXPECT_EQ(read->height, 5);
    // Stored opaque: the colour is what counts.
    transparent.pixels[3] |= 0xFF000000u;
    EXPECT_EQ(read->pixels, transparent.pixels);
    EXPECT_FALSE(pexlo::LoadPng(path));
}

TEST_F(StepPicturesTest, StepsThatShowTheSamePictureShareItsFile)
{
    StepPictures pictures(m_Root, "set");
    Record(pictures, "first", true, Drawn(1));
    Record(pictures, "second", true, Drawn(2));
    std::string line;
    // Called directly because the report matters here: it must name the first step's file.
    ASSERT_TRUE(pictures.Record("first-again", true, Drawn(1), line));
    EXPECT_EQ(line, "stored as set/first.png");
    // The exact set shows that no first-again.png was written beside the shared file.
    EXPECT_EQ(Files(), (std::set<std::string>{"first.png", "second.png", "manifest.txt"}));
    ASSERT_TRUE(StoredOf("first-again", true));
    EXPECT_EQ(StoredOf("first-again", true)->pixels, Drawn(1).pixels);
    EXPECT_EQ(StoredOf("second", true)->pixels, Drawn(2).pixels);
}

TEST_F(StepPicturesTest, AChangedPictureLeavesTheFilesOtherStepsNameAndTheUnnamedOnesGo)
{
    StepPictures pictures(m_Root, "set");
    Record(pictures, "first", true, Drawn(1));
    Record(pictures, "shares-first", true, Drawn(1));
    Record(pictures, "second", true, Drawn(2));
    // "first" changes while "shares-first" still shows its old picture.
    Record(pictures, "first", true, Drawn(3));
    // The new picture cannot go into first.png, which "shares-first" still names, so both steps
    // are read back to see that neither got the other's.
    EXPECT_EQ(StoredOf("first", true)->pixels, Drawn(3).pixels);
    EXPECT_EQ(StoredOf("shares-first", true)->pixels, Drawn(1).pixels);
    // "second" changes: its old picture is named by no step any more.
    Record(pictures, "second", true, Drawn(4));
    // Drawn(3) went to first-2.png, as first.png was still in use. No step but "second" named
    // second.png, so its change leaves one file for it and no second-2.png.
    EXPECT_EQ(Files(), (std::set<std::string>{"first.png", "first-2.png", "second.png", "manifest.txt"}));
    EXPECT_EQ(StoredOf("second", true)->pixels, Drawn(4).pixels);
}

TEST_F(StepPicturesTest, TheWindowActiveAndInactiveAreKeptApart)
{
    {
        StepPictures pictures(m_Root, "set");
        Record(pictures, "step", true, Drawn(1));
        // Only the active picture is stored so far. It must not stand in for the inactive one, but
        // the message names it so that the reader sees which state is there.
        const StepPictures::Expected inactive = pictures.Of("step", false);
        EXPECT_EQ(inactive.picture, nullptr);
        EXPECT_EQ(inactive.missing,
                  "no stored picture of the step with the window inactive in " + m_Root +
                      "/set: the window is inactive, the stored picture set/step.png shows it "
                      "active (Q6M_UPDATE_GOLDEN=1 writes it)");
        Record(pictures, "step", false, Drawn(2));
    }
    EXPECT_EQ(StoredOf("step", true)->pixels, Drawn(1).pixels);
    EXPECT_EQ(StoredOf("step", false)->pixels, Drawn(2).pixels);
    // The active picture keeps the plain name and the inactive one gets a suffix, so recording one
    // does not replace the other.
    EXPECT_EQ(Files(), (std::set<std::string>{"step.png", "step-inactive.png", "manifest.txt"}));
}

TEST_F(StepPicturesTest, AMissingPictureAndARefusedUpdateSayWhatToDo)
{
    StepPictures pictures(m_Root, "set");
    // Nothing is stored in either state yet, so the message has no hint about the other one.
    EXPECT_EQ(pictures.Of("step", true).missing, "no stored picture of the step with the window active in " +
                                                     m_Root + "/set (Q6M_UPDATE_GOLDEN=1 writes it)");
    Record(pictures, "step", true, Drawn(1));
    // Only the picture goes; the manifest still names it. That must read as a file that cannot be
    // read, not as a step that was never stored.
    std::filesystem::remove(m_Root + "/set/step.png");
    EXPECT_THAT(StepPictures(m_Root, "set").Of("step", true).missing,
                HasSubstr("the stored picture " + m_Root + "/set/step.png cannot be read"));

    // Stays set to the end of the test, so the blocks below differ only in what they set
    // themselves.
    const sim::ScopedVariable update("Q6M_UPDATE_GOLDEN", "1");
    {
        const sim::ScopedVariable ci("CI", "true");
        EXPECT_EQ(StepPictures::ModeOf(), StepPictures::Mode::Refused);
        // The refusal takes the place of any comparison, so an update asked for under CI cannot
        // pass unnoticed.
        EXPECT_EQ(pictures.Of("step", true).missing,
                  "Q6M_UPDATE_GOLDEN is refused where CI is set: no stored picture is compared");
    }
    {
        // Without this the test would get Refused on a build host that sets CI itself.
        const sim::ScopedVariable ci("CI", nullptr);
        EXPECT_EQ(StepPictures::ModeOf(), StepPictures::Mode::Update);
        // Overrides the outer "1": the value "0" means no update, so the variable being present is
        // not enough.
        const sim::ScopedVariable off("Q6M_UPDATE_GOLDEN", "0");
        EXPECT_EQ(StepPictures::ModeOf(), StepPictures::Mode::Compare);
    }
}
} // namespace
