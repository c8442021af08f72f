#include "ovframework/Renderer/FontRenderer/FontFileInfo.h"

#include "tests/support/graphics/GLFixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <stdexcept>

namespace
{
using namespace OV;

class MemoryBytes : public LFontFileInfo::IFontBytes
{
public:
    explicit MemoryBytes(std::vector<unsigned char> bytes) : m_Bytes(std::move(bytes)) {}
    std::uint32_t GetSize() const override { return static_cast<std::uint32_t>(m_Bytes.size()); }
    bool Read(std::uint32_t offset, std::uint32_t bytes, void* out) override
    {
        if (static_cast<std::uint64_t>(offset) + bytes > m_Bytes.size())
        {
            return false;
        }
        std::memcpy(out, m_Bytes.data() + offset, bytes);
        return true;
    }

private:
    std::vector<unsigned char> m_Bytes;
};

class FontFileInfoTest : public sim::GLFixture
{
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        ASSERT_EQ(LFontFileInfo::BuildTable(), 0);
    }
    void TearDown() override
    {
        LFontFileInfo::ClearTable();
        GLFixture::TearDown();
    }

    // The record of a family, found through a font of that name.
    static LONG IdOf(const char16_t* family, float size, LONG style)
    {
        return LFontFileInfo::GetFileID(LFont::GetFont(family, size, style));
    }
    static StringT<WCHAR, char> Path(const char16_t* file)
    {
        return StringT<WCHAR, char>(FontPath(file).c_str());
    }
};

TEST_F(FontFileInfoTest, RegistersFamiliesBySubfamilyFromTheFontsFolder)
{
    struct Case
    {
        const char16_t* family;
        LONG style;
        const char16_t* file;
    };
    const Case cases[] = {
        {u"DejaVu Sans", 0, u"DejaVuSans.ttf"},
        {u"DejaVu Sans", 1, u"DejaVuSans-Bold.ttf"},
        // Both families of a collection, each with the collection's path.
        {u"Fixture Alpha", 0, u"FixtureCollection.ttc"},
        {u"Fixture Beta", 2, u"FixtureCollection.ttc"},
        // Subfamilies compared in lower case; "bold oblique" is none of the three named ones.
        {u"Fixture Upper", 1, u"FixtureUpper.ttf"},
        {u"Fixture Styles", 1, u"FixtureStylesBold.ttf"},
        {u"Fixture Styles", 0, u"FixtureStylesBoldOblique.ttf"},
        // A style of 5 (bold and underline) is the bold slot.
        {u"Fixture Styles", 5, u"FixtureStylesBold.ttf"},
    };
    for (const Case& c : cases)
    {
        LONG id = IdOf(c.family, 9.0f, c.style);
        EXPECT_EQ(id & 3, c.style & 3);
        EXPECT_TRUE(LFontFileInfo::GetFilePath(id) == Path(c.file)) << static_cast<int>(c.style);
    }
    ConstRCPtr<LFont> upper = LFont::GetFont(u"Fixture Upper", 9.0f, 1);
    ConstRCPtr<LFont> styles = LFont::GetFont(u"Fixture Styles", 9.0f, 0);
    EXPECT_NE(LFontFileInfo::GetFileID(upper) >> 2, LFontFileInfo::GetFileID(styles) >> 2);
}

TEST_F(FontFileInfoTest, UnlistedFamiliesFallBackToTheSystemFontOrThrow)
{
    const LONG system = IdOf(u"DejaVu Sans", 9.0f, 0);
    // Names only in German are not registered; families match case-sensitively.
    EXPECT_EQ(IdOf(u"Fixture Deutsch", 9.0f, 0), system);
    EXPECT_EQ(IdOf(u"fixture alpha", 9.5f, 0), system);
    EXPECT_NE(IdOf(u"Fixture Alpha", 9.75f, 0), system);

    const char* const kText =
        "Runtime Error : OV::LFontFileInfo::GetFileID : Renderer\\FontRenderer\\FontFileInfo : Line 469";
    std::memcpy(sim::DisplaySettings::Current().iconTitleFont.lfFaceName, u"No Such Family",
                sizeof(u"No Such Family"));
    try
    {
        IdOf(u"Fixture Unknown", 10.0f, 0);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), kText);
    }
    // Without an application there is no system font to fall back to.
    sim::DisplaySettings::Current() = sim::DisplaySettings();
    DropApp();
    EXPECT_THROW(IdOf(u"Fixture Unknown", 11.0f, 0), std::runtime_error);
}

TEST_F(FontFileInfoTest, AMissingSlotTakesThePreferredPathAndKeepsIt)
{
    const LONG bold = IdOf(u"Fixture Bold Only", 9.0f, 1);
    const LONG regular = IdOf(u"Fixture Bold Only", 9.0f, 0);
    EXPECT_EQ(regular, (bold & ~3));
    EXPECT_TRUE(LFontFileInfo::GetFilePath(regular) == Path(u"FixtureOnlyBold.ttf"));
    EXPECT_TRUE(LFontFileInfo::GetFilePath(regular | 2).IsEmpty()) << "italic not filled yet";
    // Italic prefers bold italic, then regular (now filled), then bold.
    const LONG italic = IdOf(u"Fixture Bold Only", 9.0f, 2);
    EXPECT_TRUE(LFontFileInfo::GetFilePath(italic) == Path(u"FixtureOnlyBold.ttf"));

    const LONG outside[] = {-1, -4, LFontFileInfo::GetFamilyCount() * 4, 0x7FFFFFFF};
    for (LONG id : outside)
    {
        EXPECT_TRUE(LFontFileInfo::GetFilePath(id).IsEmpty()) << id;
    }
}

TEST(FontFileScan, DamagedFilesContributeNothingTheyDidNotRead)
{
    const std::vector<unsigned char> whole = sim::ReadFontFixture("FixtureCollection.ttc");
    ASSERT_GT(whole.size(), 100u);
    // Every cut of the collection: a family appears only once its names were read in full.
    int previous = 0;
    for (size_t cut = 0; cut <= whole.size(); ++cut)
    {
        LFontFileInfo::ClearTable();
        MemoryBytes bytes(std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<long>(cut)));
        LFontFileInfo::ScanFontFile(bytes, u"C:\\cut.ttc");
        EXPECT_GE(LFontFileInfo::GetFamilyCount(), previous) << cut;
        previous = LFontFileInfo::GetFamilyCount();
    }
    EXPECT_EQ(previous, 2);

    struct Case
    {
        const char* name;
        size_t offset;
        std::vector<unsigned char> bytes;
        int families;
    };
    const std::vector<unsigned char> single = sim::ReadFontFixture("FixtureStylesBold.ttf");
    const Case cases[] = {
        // A collection claiming 2^32 - 1 fonts: capped, its offsets past the end.
        {"font count", 8, {0xFF, 0xFF, 0xFF, 0xFF}, 0},
        // A font claiming 65535 tables: its one table is found before the records run out.
        {"table count", 4, {0xFF, 0xFF}, 1},
        // The name table's offset far past the end.
        {"name offset", 12 + 8, {0xFF, 0xFF, 0xFF, 0xF0}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> damaged = std::strcmp(c.name, "font count") == 0 ? whole : single;
        std::copy(c.bytes.begin(), c.bytes.end(), damaged.begin() + static_cast<long>(c.offset));
        LFontFileInfo::ClearTable();
        MemoryBytes bytes(damaged);
        LFontFileInfo::ScanFontFile(bytes, u"C:\\damaged.ttf");
        EXPECT_EQ(LFontFileInfo::GetFamilyCount(), c.families);
    }
    LFontFileInfo::ClearTable();
}
} // namespace
