/*
 * Checks bitmaps loaded through a cache, views into them, and the operations that tint or fill
 * them. Cache entries are found by upper-cased name and live as long as somebody holds the bitmap,
 * so holders share pixels and see each other's changes. A sub-bitmap is a rectangle on the root
 * image, not a copy; CloneArea makes the copy. The pattern images have a known colour at each
 * position, which lets a pixel read prove that an offset was applied correctly.
 */
#include "ovframework/Utilities/Graphics/Bitmap.h"

#include "ovframework/ObjectBase/Exception.h"
#include "tests/support/graphics/GdiplusSession.h"

#include <climits>
#include <functional>
#include <gtest/gtest.h>

namespace
{
using namespace OV;

class Bitmap : public sim::GdiplusFixture
{
};

// Passes only if the action throws a std::exception with exactly this text. Other exception types
// are not caught here and reach the test framework.
void ExpectThrowText(const std::function<void()>& action, const char* text)
{
    try
    {
        action();
        ADD_FAILURE() << "nothing thrown, expected " << text;
    }
    catch (const std::exception& error)
    {
        EXPECT_STREQ(error.what(), text);
    }
}

TEST_F(Bitmap, ResourceNamesShareOneDecodingWhileHeld)
{
    ConstRCPtr<LBitmap> first = LBitmap::LoadCached(u"::Pattern 10x10.png");
    ASSERT_TRUE(first);
    // The key is the name in upper case, which is why the differently written name below finds the
    // same object.
    EXPECT_TRUE(first->GetCacheKey() == u"::PATTERN 10X10.PNG");
    EXPECT_EQ(first->GetRect(), (RectT<LONG>{0, 0, 10, 10}));
    EXPECT_EQ(first->GetPixel(3, 4).ToARGB(), sim::Pattern10(3, 4));
    ConstRCPtr<LBitmap> second = LBitmap::LoadCached(u"::pattern 10X10.PNG");
    EXPECT_EQ(first.Get(), second.Get());

    // Tint the shared pixels; a load after the last release decodes the resource again.
    LBitmap::ApplyColorizer(
        first, LColorizer::Create(u"black", 0, ColorT<float>(0xFF000000u), {}, 0, 0, 0, 0), 1.0f);
    // Seen through the other pointer, since both refer to one bitmap.
    EXPECT_EQ(second->GetPixel(3, 4).ToARGB(), 0xFF000000u);
    // Both holders must let go; with one left, the next load would return the tinted bitmap.
    first = nullptr;
    second = nullptr;
    ConstRCPtr<LBitmap> again = LBitmap::LoadCached(u"::Pattern 10x10.png");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetPixel(3, 4).ToARGB(), sim::Pattern10(3, 4));

    // A missing resource or file gives a null pointer and not an exception.
    EXPECT_FALSE(LBitmap::LoadCached(u"::missing.png"));
    EXPECT_FALSE(LBitmap::LoadCached(sim::TestImagePath("missing.png").c_str()));
}

TEST_F(Bitmap, FilesInAnyLetterCaseShareTheCacheEntry)
{
    std::u16string path = sim::TestImagePath("pattern-20x20.png");
    ConstRCPtr<LBitmap> image = LBitmap::LoadCached(path.c_str());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetWidth(), 20);
    StringT<WCHAR, char> upper = StringT<WCHAR, char>(path.c_str()).ToUpper();
    EXPECT_EQ(LBitmap::LoadCached(upper).Get(), image.Get());
}

TEST_F(Bitmap, SubBitmapsShareAndClipTheOwnersPixels)
{
    ConstRCPtr<LBitmap> owner = LBitmap::LoadCached(u"::PATTERN_10X10.PNG");
    ASSERT_TRUE(owner);
    ConstRCPtr<LBitmap> sub = owner->CreateSubBitmap(2, 1, 6, 6);
    ConstRCPtr<LBitmap> subOfSub = sub->CreateSubBitmap(1, 1, 3, 3);
    // A view of a view is tied to the root image, and its position is relative to that: 2+1 gives
    // x 3 and 1+1 gives y 2.
    EXPECT_EQ(subOfSub->GetOwner().Get(), owner.Get());
    EXPECT_EQ(subOfSub->GetRect(), (RectT<LONG>{3, 2, 3, 3}));
    EXPECT_EQ(sub->GetGdiplusBitmap(), owner->GetGdiplusBitmap());

    ConstRCPtr<LBitmapData> data = sub->GetBitmapData();
    ASSERT_TRUE(data->IsLocked());
    EXPECT_EQ(data->GetWidth(), 10);
    // The locked data spans the whole owner, so the view's own position must be added: 2+3 is 5
    // and 1+2 is 3.
    EXPECT_EQ(static_cast<std::uint32_t>(*data->GetPixelAddress(sub->GetX() + 3, sub->GetY() + 2)),
              sim::Pattern10(5, 3));
    // GDI+ refuses pixel reads while the bits are locked.
    data = nullptr;
    // GetPixel, unlike the data above, takes coordinates within the view and adds the position
    // itself.
    EXPECT_EQ(sub->GetPixel(3, 2).ToARGB(), sim::Pattern10(5, 3));

    // A width of zero means the whole image, whatever the position. The next call is clipped at
    // the edge: 10-8 leaves 2 and 10-6 leaves 4.
    EXPECT_EQ(owner->CreateSubBitmap(7, 7, 0, 4)->GetRect(), (RectT<LONG>{0, 0, 10, 10}));
    EXPECT_EQ(owner->CreateSubBitmap(8, 6, 5, 5)->GetRect(), (RectT<LONG>{8, 6, 2, 4}));
    EXPECT_EQ(owner->CreateSubBitmap(12, 0, 5, 5)->GetRect().width, 0);

    ConstRCPtr<LBitmap> copy = sub->CloneArea();
    EXPECT_EQ(copy->GetRect(), (RectT<LONG>{0, 0, 6, 6}));
    // The copy starts at its own 0,0, which holds the pixel that was at 2,1 in the owner.
    EXPECT_EQ(copy->GetPixel(0, 0).ToARGB(), sim::Pattern10(2, 1));
    EXPECT_NE(copy->GetGdiplusBitmap(), owner->GetGdiplusBitmap());
}

// A skin may ask for any rectangle of an image: the view is what of it lies inside the image, and
// a view of nothing is empty at the image's corner, from the image and from a view into it alike.
TEST_F(Bitmap, SubBitmapsOfAnyIntRectangleStayInsideTheImage)
{
    ConstRCPtr<LBitmap> owner = LBitmap::LoadCached(u"::PATTERN_10X10.PNG");
    ASSERT_TRUE(owner);
    ConstRCPtr<LBitmap> view = owner->CreateSubBitmap(2, 1, 6, 6);
    // Position plus size can exceed an int here, so a plain sum would overflow. From -3 a height
    // of 5 ends at 2, which leaves rows 0 and 1. A size that is not positive gives the whole
    // image. A view of a view is clipped to the image and not to the first view: from 2+1 the
    // width runs to 10, giving 7, although the first view ends at 8.
    const struct Case
    {
        const char* name;
        const LBitmap* source;
        RectT<LONG> asked;
        RectT<LONG> expected;
    } cases[] = {
        {"at the top of the range", owner.Get(), {INT_MAX, INT_MAX, 4, 4}, {0, 0, 0, 0}},
        {"from the image, of the largest size", owner.Get(), {1, 2, INT_MAX, INT_MAX}, {1, 2, 9, 8}},
        {"ending past the top", owner.Get(), {INT_MAX - 5, 2, INT_MAX, 3}, {0, 0, 0, 0}},
        {"from the bottom of the range to just before the image",
         owner.Get(),
         {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
         {0, 0, 0, 0}},
        {"from before the image into it", owner.Get(), {-3, -3, INT_MAX, 5}, {0, 0, 10, 2}},
        {"the smallest width: the whole image", owner.Get(), {5, 5, INT_MIN, 3}, {0, 0, 10, 10}},
        {"from a view, moved past the top", view.Get(), {INT_MAX, INT_MAX - 1, 2, 2}, {0, 0, 0, 0}},
        {"from a view, moved to the bottom of the range", view.Get(), {INT_MIN, 1, 5, 2}, {0, 0, 0, 0}},
        {"from a view, of the largest size", view.Get(), {1, 1, INT_MAX, INT_MAX}, {3, 2, 7, 8}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConstRCPtr<LBitmap> sub =
            c.source->CreateSubBitmap(c.asked.x, c.asked.y, c.asked.width, c.asked.height);
        EXPECT_EQ(sub->GetRect(), c.expected);
        EXPECT_EQ(sub->GetOwner().Get(), owner.Get());
    }
    EXPECT_EQ(view->GetPixel(1, 1).ToARGB(), sim::Pattern10(3, 2));
    // Positions outside give 0 instead of failing, even where adding the view's position to
    // INT_MAX would overflow.
    EXPECT_EQ(view->GetPixel(INT_MAX, INT_MAX - 1).ToARGB(), 0u);
    EXPECT_EQ(view->GetPixel(INT_MIN, -1).ToARGB(), 0u);
}

TEST_F(Bitmap, ColorizersTintAndFill)
{
    ConstRCPtr<LBitmap> white = LBitmap::CreateFilledBitmap({4, 3}, ColorT<float>(0xFFFFFFFFu));
    ASSERT_TRUE(white);
    ConstRCPtr<LColorizer> blue = LColorizer::Create(u"blue", 0, ColorT<float>(0xFF0000FFu), {}, 0, 0, 0, 0);
    LBitmap::ApplyColorizer(white, blue, 0.5f);
    // Half blue over white: red and green fall to half of 255, rounded to 0x80, and blue stays at
    // 0xFF.
    EXPECT_EQ(white->GetPixel(2, 1).ToARGB(), 0xFF8080FFu);

    ConstRCPtr<LBitmap> part = LBitmap::CreatePartBitmap(blue, 0.5f, {2, 2}, nullptr, nullptr);
    // With no bitmaps given there is nothing to mix with, so the opacity ends up in the alpha:
    // half of 255 is 0x80, with the blue unchanged.
    EXPECT_EQ(part->GetPixel(1, 1).ToARGB(), 0x800000FFu);

    ConstRCPtr<LColorizer> gradient = LColorizer::Create(u"gradient", 1, ColorT<float>(0xFF0000FFu),
                                                         ColorT<float>(0xFFFF0000u), 0, 0, 1, 1);
    // A gradient colorizer can be created, but filling a bitmap with it throws. The expected texts
    // are compared whole, including the line number in them, so they must stay in step with the
    // messages the bitmap code throws.
    ExpectThrowText(
        [&] {
            LBitmap::CreateColorizedBitmap(gradient, 1.0f, {2, 2});
        },
        "Domain Error : OV::LBitmap::CreateGradientFilledBitmap : Utilities\\Graphics\\Bitmap : Line 362");
    ExpectThrowText(
        [&] {
            LBitmap::CreateFilledBitmap({2, 0}, {});
        },
        "Runtime Error : OV::LBitmap::CreateFilledBitmap : Utilities\\Graphics\\Bitmap : Line 327");
    ExpectThrowText(
        [&] {
            LBitmap::CreateColorizedBitmap(blue, 1.0f, {0, 2});
        },
        "Runtime Error : OV::LBitmap::CreateColorizedBitmap : Utilities\\Graphics\\Bitmap : Line 298");
    ExpectThrowText([&] { LBitmap::ApplyColorizer(white, nullptr, 1.0f); },
                    "Runtime Error : OV::LBitmap::ApplyColorizer : Utilities\\Graphics\\Bitmap : Line 374");
    // Giving both bitmaps is refused with a domain error, in contrast to the call above that
    // passes two null pointers and succeeds.
    ExpectThrowText(
        [&] {
            LBitmap::CreatePartBitmap(blue, 1.0f, {2, 2}, white, white);
        },
        "Domain Error : OV::LBitmap::ApplyColorizer : Utilities\\Graphics\\Bitmap : Line 444");

    // A pixel buffer without any pixels, just enough to have an object to pass; the LBitmapData
    // constructor is expected to throw when given it.
    struct Delegate : IPixelBuffer<LONG>
    {
        LONG GetWidth() const override { return 0; }
        LONG GetHeight() const override { return 0; }
        LONG GetStride() const override { return 0; }
        const LONG* GetPixelAddress(LONG, LONG) const override { return nullptr; }
        LONG* GetPixelAddress(LONG, LONG) override { return nullptr; }
    } delegate;
    ExpectThrowText([&] { LBitmapData data(white, Gdiplus::ImageLockModeRead, &delegate); },
                    "Domain Error : OV::LBitmapData::LBitmapData : Utilities\\Graphics\\Bitmap : Line 489");
}
} // namespace
