// The picture check's comparison held against wrong pictures: a pixel off in the last column and
// row of a picture wider than tall (one pixel of many), a surface of another size, a screen that
// shows the window elsewhere, at another size or with a pixel changed, a screen that saw none of
// it (a failed read, the window wholly covered); and what it lets pass (alpha, a pixel another
// window covers). The picture before a window operation, or a stored one, held against the one
// after it the same way.

#include "Panel/Host/PictureCheck.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace
{
using pexlo::Picture;

// One pixel is well under a hundredth of the picture.
constexpr LONG kWidth = 24;
constexpr LONG kHeight = 10;
constexpr size_t kLast = static_cast<size_t>(kWidth * kHeight) - 1;
constexpr RECT kClient = {100, 50, 100 + kWidth, 50 + kHeight};

Picture Drawn(LONG width = kWidth, LONG height = kHeight)
{
    Picture picture{width, height, {}};
    for (LONG i = 0; i < width * height; ++i)
    {
        picture.pixels.push_back(0xFF000000u | (static_cast<std::uint32_t>(i) * 0x030507u & 0xFFFFFFu));
    }
    return picture;
}

// The screen as it shows a picture at the client area: colour only, every pixel seen.
sim::ScreenView Showing(const Picture& picture)
{
    sim::ScreenView view;
    view.place = kClient;
    for (std::uint32_t pixel : picture.pixels)
    {
        view.pixels.push_back(pixel & 0xFFFFFFu);
    }
    view.seen.assign(view.pixels.size(), 1);
    return view;
}

struct WrongPicture
{
    const char* name;
    std::function<void(Picture& fresh, Picture& shown, sim::ScreenView& screen)> spoil;
    // The one line the check gives; null for none.
    const char* line;
};

const WrongPicture kWrongPictures[] = {
    {"the window's own picture", [](Picture&, Picture&, sim::ScreenView&) {}, nullptr},
    {"alpha alone differs",
     [](Picture&, Picture& shown, sim::ScreenView&) { shown.pixels[kLast] &= 0xFFFFFFu; }, nullptr},
    {"a surface pixel in the last column and row",
     [](Picture&, Picture& shown, sim::ScreenView&) { shown.pixels[kLast] ^= 0x000100u; },
     "the window's surface: 1 of 240 pixels differ from the fresh picture, within (23, 9) to (23, 9)"},
    {"a surface a column narrower",
     [](Picture&, Picture& shown, sim::ScreenView&) { shown = Drawn(kWidth - 1); },
     "the window's surface is 23 x 10, its client area 24 x 10"},
    {"a fresh picture a row short",
     [](Picture& fresh, Picture&, sim::ScreenView&) { fresh = Drawn(kWidth, 9); },
     "no fresh picture of the client area, 24 x 10"},
    {"the screen shows the window a pixel to the right",
     [](Picture&, Picture&, sim::ScreenView& screen) {
         ++screen.place.left;
         ++screen.place.right;
     },
     "the screen shows the window 24 x 10 at (101, 50), the program has it 24 x 10 at (100, 50)"},
    {"the screen shows the window a row taller",
     [](Picture&, Picture&, sim::ScreenView& screen) { ++screen.place.bottom; },
     "the screen shows the window 24 x 11 at (100, 50), the program has it 24 x 10 at (100, 50)"},
    {"a screen pixel in the last column and row",
     [](Picture&, Picture&, sim::ScreenView& screen) { screen.pixels[kLast] ^= 0x010000u; },
     "the screen: 1 of 240 pixels differ from the fresh picture, within (23, 9) to (23, 9)"},
    {"a screen pixel another window covers",
     [](Picture&, Picture&, sim::ScreenView& screen) {
         screen.pixels[kLast] ^= 0x010000u;
         screen.seen[kLast] = 0;
     },
     nullptr},
    {"all but one screen pixel covered",
     [](Picture&, Picture&, sim::ScreenView& screen) {
         screen.seen.assign(screen.seen.size() - 1, 0);
         screen.seen.push_back(1);
     },
     nullptr},
    {"every screen pixel covered",
     [](Picture&, Picture&, sim::ScreenView& screen) { screen.seen.assign(screen.seen.size(), 0); },
     "the screen showed no pixel of the window: it is wholly covered or off the screen, and nothing was "
     "compared"},
    {"a failed screen read",
     [](Picture&, Picture&, sim::ScreenView& screen) {
         screen.failed = true;
         screen.seen.assign(screen.seen.size(), 0);
     },
     "the screen's read failed: no pixel of the window was seen"},
};

TEST(PictureCheck, TellsEachWrongPictureOnceAndLetsTheRightOnePass)
{
    for (const WrongPicture& c : kWrongPictures)
    {
        SCOPED_TRACE(c.name);
        Picture fresh = Drawn();
        Picture shown = Drawn();
        sim::ScreenView screen = Showing(fresh);
        c.spoil(fresh, shown, screen);
        const std::vector<std::string> lines = pexlo::Departures(fresh, shown, kClient, screen);
        EXPECT_EQ(lines, c.line != nullptr ? std::vector<std::string>{c.line} : std::vector<std::string>());
    }
}

TEST(PictureCheck, TellsAPictureUnlikeTheOneItIsHeldAgainst)
{
    const struct
    {
        const char* name;
        Picture after;
        const char* line;
    } cases[] = {
        {"the same picture", Drawn(), nullptr},
        {"a pixel in the last column and row",
         [] {
             Picture after = Drawn();
             after.pixels[kLast] ^= 0x000001u;
             return after;
         }(),
         "the picture: 1 of 240 pixels differ from the one before the operation, within (23, 9) to (23, 9)"},
        {"alpha alone",
         [] {
             Picture after = Drawn();
             after.pixels[0] &= 0xFFFFFFu;
             return after;
         }(),
         nullptr},
        {"a row taller", Drawn(kWidth, kHeight + 1),
         "the picture is 24 x 11, the one before the operation 24 x 10"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pexlo::Changes(Drawn(), c.after, "the one before the operation"),
                  c.line != nullptr ? std::vector<std::string>{c.line} : std::vector<std::string>());
    }
}
} // namespace
