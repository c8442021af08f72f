/*
 * Checks how the control factory loads string tables and skins, from files on disk and from the
 * program's resources. Apart from the test on resources, each test writes its documents into a
 * folder, loads them for one locale and looks strings up in the tables the factory hands out. A
 * framework document and an application document go into one factory, and each may fall back to
 * another language by itself. Two tests compare work counters between a text and one four times as
 * long, so that joining stays linear. The last ones load a whole folder at once, strings before
 * skins.
 */
#include "ovframework/ControlBase/ControlFactory.h"

#include "ovframework/Utilities/Graphics/Bitmap.h"
#include "ovframework/Utilities/Storage/Allocator.h"
#include "ovframework/Utilities/Storage/OVFile.h"
#include "tests/support/graphics/GdiplusSession.h"
#include "tests/support/MachineFixture.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace
{
using OV::LControlFactory;
using Text = OV::StringT<WCHAR, char>;

const Text kFolder(u"C:\\Strings");

// A document as the shipped string tables are stored: UTF-16, little-endian, with a BOM.
std::string Utf16Document(std::u16string_view text)
{
    std::string bytes("\xFF\xFE", 2);
    // Each UTF-16 unit gives two bytes, the low one first, so U+9519 becomes 19 95. A character
    // outside the basic plane arrives as two units and needs no special case.
    for (char16_t c : text)
    {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// The root comes from Q6M_SOURCE_DIR, or is the current directory when that isn't set. Binary mode
// keeps the bytes as stored, which the PNG needs. A file that can't be opened gives an empty
// string rather than an error.
std::string SourceFile(const char* relative)
{
    const char* root = std::getenv("Q6M_SOURCE_DIR");
    std::ifstream in(std::string(root != nullptr ? root : ".") + "/tests/ovframework/ControlBase/" + relative,
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// GoogleTest builds a new fixture for each test, so m_Factory starts without tables. Tests that
// compare several loads create further factories, which keeps the tables of one load out of the
// next.
class StringTablesTest : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        sim::MachineFixture::SetUp();
        ASSERT_GE(OV::EnsureDirectory(kFolder), 0);
        m_Factory = LControlFactory::Create(Text(u"App"));
    }

    // A failed ASSERT returns from this function only, not from the test that called it.
    // Truncating lets a test write the same name again with a shorter document, and empty bytes
    // leave a file of length zero.
    static void WriteFile(const Text& folder, const WCHAR* name, const std::string& bytes)
    {
        ASSERT_GE(OV::EnsureDirectory(folder), 0);
        OV::File file(folder, Text(name), OV::File::kReadWrite | OV::File::kCreate | OV::File::kTruncate);
        ASSERT_TRUE(file.IsOpen());
        if (!bytes.empty())
        {
            file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        }
    }

    static Text Path(const WCHAR* name) { return kFolder + Text(u"\\") + Text(name); }

    static Text Lookup(const OV::ConstRCPtr<OV::LStringTable>& table, const WCHAR* id)
    {
        Text text(u"<none>");
        if (table)
        {
            table->GetString(Text(id), text);
        }
        return text;
    }

    OV::RCPtr<LControlFactory> m_Factory;
};

// CAPTION exists in English (9), Japanese (0x11), simplified Chinese (4) and traditional Chinese
// (0x7C04), but FROM_FRAMEWORK in English only. The gap shows whether a single string falls back
// by itself.
const char16_t kFramework[] = uR"(<?xml version="1.0" encoding="UTF-16"?><Root><StringTable ID="Framework">
    <String ID="CAPTION">
      <Locale LCID="0x0009">Error</Locale><Locale LCID="0x0011">エラー</Locale>
      <Locale LCID="4">错误</Locale><Locale LCID="0x7C04">錯誤</Locale>
    </String></StringTable>
    <StringTable ID="Shared"><String ID="FROM_FRAMEWORK"><Locale LCID="9">fw</Locale></String></StringTable>
    </Root>)";

// The ID "|Q" is a bar followed by the name of the Application element, and that table is the one
// handed out as the application's. HELLO has no Japanese or simplified Chinese text, which forces
// the fallback to English.
const char16_t kApplication[] = uR"(<?xml version="1.0" encoding="UTF-16"?><Root><Application Name="Q">
    <StringTable ID="|Q"><String ID="HELLO">
      <Locale LCID="9">Hello</Locale><Locale LCID="0x7c04">您好</Locale></String></StringTable>
    <StringTable ID="Shared"><String ID="FROM_APPLICATION"><Locale LCID="9">app</Locale></String></StringTable>
    </Application></Root>)";

// A regional locale leads to its language, held in the low ten bits: 0x0409 gives 9, 0x0411 gives
// 0x11 and 0x0804 gives 4. The locales 0x0404, 0x0C04 and 0x1404 also have 4 in those bits but
// must lead to 0x7C04, the traditional texts.
TEST_F(StringTablesTest, LocalesFallBackToTheLanguageThenEnglish)
{
    WriteFile(kFolder, u"fw.xml", Utf16Document(kFramework));
    WriteFile(kFolder, u"app.xml", Utf16Document(kApplication));
    const struct
    {
        LONG locale;
        const char16_t* caption;
        const char16_t* hello;
        // The locale in which the application's texts were found. For 0x0411 the framework still
        // gives Japanese, but the application has none and comes out in English, so 9 is reported.
        LONG finalLocale;
    } cases[] = {
        {0x0409, u"Error", u"Hello", 9},       {0x0411, u"エラー", u"Hello", 9}, {0x0804, u"错误", u"Hello", 9},
        {0x0404, u"錯誤", u"您好", 0x7C04},    {0x0C04, u"錯誤", u"您好", 0x7C04},
        {0x1404, u"錯誤", u"您好", 0x7C04},    {0x7C04, u"錯誤", u"您好", 0x7C04}, {0x0009, u"Error", u"Hello", 9},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.locale);
        OV::RCPtr<LControlFactory> factory = LControlFactory::Create(Text(u"App"));
        ASSERT_EQ(0, factory->LoadStringTables(Path(u"fw.xml"), Path(u"app.xml"), c.locale));
        EXPECT_TRUE(Lookup(factory->GetFrameworkStringTable(), u"CAPTION") == c.caption);
        EXPECT_TRUE(factory->GetApplicationName() == u"Q");
        EXPECT_TRUE(Lookup(factory->GetApplicationStringTable(), u"HELLO") == c.hello);
        EXPECT_EQ(c.finalLocale, factory->GetLocaleId());
        // Tables of one ID merge across the two documents (both read in English here).
        OV::ConstRCPtr<OV::LStringTable> shared = factory->GetStringTable(Text(u"Shared"));
        // The fallback is made for a document as a whole, not for a single string. With 0x0411 the
        // framework is read in Japanese, so its English-only FROM_FRAMEWORK is absent, while the
        // application has fallen back to 9 and does give FROM_APPLICATION.
        const bool english = c.locale == 0x0409 || c.locale == 9;
        EXPECT_EQ(english, Lookup(shared, u"FROM_FRAMEWORK") == u"fw");
        EXPECT_EQ(c.finalLocale == 9, Lookup(shared, u"FROM_APPLICATION") == u"app");
    }
}

TEST_F(StringTablesTest, TextsKeepEveryRunAndMatchingLocalesJoin)
{
    WriteFile(kFolder, u"fw.xml", Utf16Document(uR"(<Root><StringTable ID="Framework">
        <String ID="JOINED"><Locale LCID="0x0009">one</Locale><Locale LCID="3">skip</Locale>
          <Locale LCID="9">two</Locale></String>
        <String ID="LINES"><Locale LCID="9">a
b &amp; c&#x263A;</Locale></String>
        <String><Locale LCID="9">+more</Locale></String>
        <String ID="NO_LCID"><Locale>ignored</Locale></String>
        <String ID="BLANK"><Locale LCID="9"> </Locale></String>
        </StringTable></Root>)"));
    ASSERT_EQ(0, m_Factory->LoadStringTables(Path(u"fw.xml"), Path(u"missing.xml"), 9));
    OV::ConstRCPtr<OV::LStringTable> table = m_Factory->GetFrameworkStringTable();
    ASSERT_TRUE(table);
    // 0x0009 and 9 are the same locale, so both texts join, and the one for locale 3 between them
    // is skipped.
    EXPECT_TRUE(Lookup(table, u"JOINED") == u"onetwo");
    // The line break, the entity and the character reference have to come out in their order. The
    // String without an ID adds its text to the string before it, which puts "+more" at the end.
    EXPECT_TRUE(Lookup(table, u"LINES") == u"a\nb & c\u263A+more");
    // A Locale without an LCID matches nothing. A text of one blank, checked next, is still a text
    // and must not be trimmed away.
    EXPECT_TRUE(Lookup(table, u"NO_LCID") == u"<none>");
    EXPECT_TRUE(Lookup(table, u"BLANK") == u" ");
    // The application document doesn't exist, yet the load returned 0; only its table is absent.
    EXPECT_FALSE(m_Factory->GetApplicationStringTable());
}

// The parser hands over an entity's text a line at a time, and the runs are joined copying each
// once: a text of four times the runs asks the heap for about four times the bytes. Appending each
// run to the table's text copied all of the text gathered so far: sixteen times the bytes.
TEST_F(StringTablesTest, ATextOfManyRunsJoinsInLinearTime)
{
    // 63 characters and a line break make 64 for each line, which keeps the expected lengths
    // simple products.
    const std::string line = std::string(63, 'x') + "\n";
    auto repeat = [](const std::string& text, int count) {
        std::string joined;
        for (int i = 0; i < count; ++i)
        {
            joined += text;
        }
        return joined;
    };
    // Bytes asked of the heap to load a text of 2048 lines (4096 runs) per copy.
    auto load = [&](int copies) {
        // Nested entities keep the file small: a is 8 lines, b is 16 times a and c is 16 times b,
        // so each reference to c expands to 2048 lines or 131072 characters.
        const std::string document = "<!DOCTYPE Root [<!ENTITY a \"" + repeat(line, 8) + "\"><!ENTITY b \"" +
                                     repeat("&a;", 16) + "\"><!ENTITY c \"" + repeat("&b;", 16) +
                                     "\">]><Root><StringTable ID=\"Framework\"><String ID=\"LONG\"><Locale "
                                     "LCID=\"9\">" +
                                     repeat("&c;", copies) + "</Locale></String></StringTable></Root>";
        WriteFile(kFolder, u"fw.xml", document);
        OV::RCPtr<LControlFactory> factory = LControlFactory::Create(Text(u"App"));
        // The counter is read after the file is written and the factory is made, and again before
        // the lookup, so only the load is measured.
        const std::uint64_t before = OV::SystemAllocator::GetBytesRequested();
        EXPECT_EQ(0, factory->LoadStringTables(Path(u"fw.xml"), Path(u"missing.xml"), 9));
        const std::uint64_t bytes = OV::SystemAllocator::GetBytesRequested() - before;
        const Text text = Lookup(factory->GetFrameworkStringTable(), u"LONG");
        EXPECT_EQ(64 * 8 * 16 * 16 * copies, text.GetLength());
        // Checking the first and the last line catches a text that has the right length but was
        // joined wrongly at its ends.
        EXPECT_TRUE(text.Left(64) == Text(line.c_str()));
        EXPECT_TRUE(text.Mid(text.GetLength() - 64) == Text(line.c_str()));
        return bytes;
    };
    const std::uint64_t bytes = load(1);
    const std::uint64_t bytesForFourTimes = load(4);
    // Linear joining gives a ratio near 4 and repeated copying one near 16, so a limit of 5 leaves
    // some slack and still tells them apart.
    EXPECT_LT(static_cast<double>(bytesForFourTimes) / static_cast<double>(bytes), 5.0)
        << bytes << " bytes, then " << bytesForFourTimes;
}

// A string ID given again, or one String with many Locale elements, joins its texts: 4n texts take
// about four times the strings' work of n texts, and their buffer moves a few more times, not four
// times as often (each text recounted and reallocated all that was gathered before it: sixteen
// times the work).
std::string RepeatedStringId(int texts)
{
    std::string document = "<Root><StringTable ID=\"Framework\">";
    for (int i = 0; i < texts; ++i)
    {
        document += "<String ID=\"JOINED\"><Locale LCID=\"9\">abcdefgh</Locale></String>";
    }
    return document + "</StringTable></Root>";
}

// The texts for locale 7 stand between the wanted ones to be skipped; if they got in, the length
// check of 8 characters for each text would fail.
std::string ManyLocales(int texts)
{
    std::string document = "<Root><StringTable ID=\"Framework\"><String ID=\"JOINED\">";
    for (int i = 0; i < texts; ++i)
    {
        document += "<Locale LCID=\"9\">abcdefgh</Locale><Locale LCID=\"7\">other</Locale>";
    }
    return document + "</String></StringTable></Root>";
}

TEST_F(StringTablesTest, TextsGivenManyTimesJoinInLinearTime)
{
    const struct Case
    {
        const char* name;
        std::string (*document)(int texts);
    } cases[] = {
        {"a string ID given many times", RepeatedStringId},
        {"one String with many Locale elements", ManyLocales},
    };
    struct Work
    {
        std::uint64_t steps;
        std::uint64_t reallocations;
    };
    const auto load = [&](const Case& c, int texts) {
        WriteFile(kFolder, u"fw.xml", c.document(texts));
        OV::RCPtr<LControlFactory> factory = LControlFactory::Create(Text(u"App"));
        // The counters belong to the string class and not to one string, so the cost of a load is
        // a difference. It is taken before Lookup, whose own work on the text must not count.
        const std::uint64_t steps = Text::GetCharacterSteps();
        const std::uint64_t reallocations = Text::GetReallocations();
        EXPECT_EQ(0, factory->LoadStringTables(Path(u"fw.xml"), Path(u"missing.xml"), 9));
        const Work work{Text::GetCharacterSteps() - steps, Text::GetReallocations() - reallocations};
        const Text text = Lookup(factory->GetFrameworkStringTable(), u"JOINED");
        EXPECT_EQ(8 * texts, text.GetLength());
        EXPECT_TRUE(text.Mid(text.GetLength() - 16) == u"abcdefghabcdefgh");
        return work;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Work n = load(c, 1000);
        const Work fourN = load(c, 4000);
        // 1000 texts make 8000 characters and 4000 make 32000. Linear work grows four times and
        // quadratic work sixteen times, so 6 separates the two. A buffer that doubles needs two
        // more moves for four times the length, and the limit of 3 allows one to spare.
        EXPECT_LT(fourN.steps, 6 * n.steps);
        EXPECT_LE(fourN.reallocations, n.reallocations + 3);
    }
}

// An empty file and a missing resource both count as no framework document, and the load still
// returns 0. The application has texts for 0x7C04, so it is read there and the locale stays as
// asked.
TEST_F(StringTablesTest, WithoutAFrameworkDocumentTheApplicationStartsAtTheLocaleAskedFor)
{
    WriteFile(kFolder, u"app.xml", Utf16Document(kApplication));
    WriteFile(kFolder, u"empty.xml", std::string());
    ASSERT_EQ(0, m_Factory->LoadStringTables(Path(u"empty.xml"), Path(u"app.xml"), 0x7C04));
    EXPECT_FALSE(m_Factory->GetFrameworkStringTable());
    EXPECT_TRUE(Lookup(m_Factory->GetApplicationStringTable(), u"HELLO") == u"您好");
    EXPECT_EQ(0x7C04, m_Factory->GetLocaleId());

    OV::RCPtr<LControlFactory> resources = LControlFactory::Create(Text(u"App"));
    ASSERT_EQ(0, resources->LoadStringTables(Text(u"::NO_SUCH_STRINGS"), Path(u"app.xml"), 0x7C04));
    EXPECT_EQ(0x7C04, resources->GetLocaleId());
}

TEST_F(StringTablesTest, HandsOutPrivateCopies)
{
    WriteFile(kFolder, u"app.xml", Utf16Document(kApplication));
    ASSERT_EQ(0, m_Factory->LoadStringTables(Path(u"none.xml"), Path(u"app.xml"), 9));
    OV::ConstRCPtr<OV::LStringTable> first = m_Factory->GetApplicationStringTable();
    ASSERT_TRUE(first);
    // SetString returns 0 for a new ID and 1 when it replaces a text. Both changes must stay in
    // this copy: the next request returns another object with the texts as loaded.
    EXPECT_EQ(0, first.GetMutable()->SetString(Text(u"NEW"), Text(u"x")));
    EXPECT_EQ(1, first.GetMutable()->SetString(Text(u"HELLO"), Text(u"changed")));
    OV::ConstRCPtr<OV::LStringTable> second = m_Factory->GetApplicationStringTable();
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_TRUE(Lookup(second, u"HELLO") == u"Hello");
    EXPECT_TRUE(Lookup(second, u"NEW") == u"<none>");
    // Table IDs are matched with their letter case, so "|q" doesn't find "|Q".
    EXPECT_FALSE(m_Factory->GetStringTable(Text(u"|q")));
}

TEST_F(StringTablesTest, LoadsEverythingFromTheProgramsResources)
{
    ASSERT_EQ(0, m_Factory->LoadStringTablesAndSkins(Text(u"::"), 0x0411));
    EXPECT_TRUE(m_Factory->GetResourceBase() == u"::");
    // The framework comes out in Japanese while the locale reported below is 9. EDIT_CUT, which
    // the English load from a folder finds as "Cut", is absent here.
    EXPECT_TRUE(Lookup(m_Factory->GetFrameworkStringTable(), u"STARTUP_ERROR_CAPTION") == u"エラー");
    EXPECT_TRUE(Lookup(m_Factory->GetFrameworkStringTable(), u"EDIT_CUT") == u"<none>");
    EXPECT_EQ(9, m_Factory->GetLocaleId());
    EXPECT_TRUE(m_Factory->GetApplicationName() == u"SkinTest");
    EXPECT_TRUE(Lookup(m_Factory->GetApplicationStringTable(), u"GHK.CMD_EXIT") == u"Alt+VKEY_F4");
    EXPECT_TRUE(Lookup(m_Factory->GetStringTable(Text(u"SkinTest|mainControl")), u"LABEL") ==
                u"Fixture Window");
    EXPECT_EQ(2, m_Factory->GetSkinCount());
    EXPECT_EQ(0, m_Factory->GetCurrentSkinIndex());
    OV::ConstRCPtr<OV::LVisualPartDescriptor> pattern = m_Factory->FindPart(Text(u"patternPart"));
    ASSERT_TRUE(pattern);
    // The image path comes out in lower case and the mask path in mixed case, so one picture can
    // appear under two spellings.
    EXPECT_TRUE(pattern->GetImage().path == u"::pattern-10x10.png");
    EXPECT_TRUE(pattern->GetMask().path == u"::Pattern-10x10.PNG");
}

TEST_F(StringTablesTest, LoadsFromAFolderWhoseNamesDifferInCase)
{
    // Stored in other letter cases than the loader and the skin spell them.
    const Text stored(u"C:\\Skin Folder");
    WriteFile(stored, u"frameworkstrings.xml", SourceFile("data/FrameworkStrings.xml"));
    WriteFile(stored, u"STRINGTABLES.XML", SourceFile("data/StringTables.xml"));
    WriteFile(stored, u"skins.xml", SourceFile("data/Skins.xml"));
    WriteFile(stored, u"pattern-10x10.png", SourceFile("../Utilities/Graphics/data/pattern-10x10.png"));
    ASSERT_EQ(0, m_Factory->LoadStringTablesAndSkins(Text(u"C:\\SKIN FOLDER"), 0x0409));
    // The folder was passed without a closing backslash and the base gets one, so a file name can
    // be appended directly. Its letter case stays as the caller wrote it.
    EXPECT_TRUE(m_Factory->GetResourceBase() == u"C:\\SKIN FOLDER\\");
    EXPECT_TRUE(Lookup(m_Factory->GetFrameworkStringTable(), u"EDIT_CUT") == u"Cut");
    EXPECT_TRUE(Lookup(m_Factory->GetApplicationStringTable(), u"GHK.CMD_EXIT") == u"Alt+VKEY_F4");
    EXPECT_EQ(2, m_Factory->GetSkinCount());

    // GDI+ must be running before the bitmaps below are loaded.
    sim::StartGdiplus();
    OV::ConstRCPtr<OV::LVisualPartDescriptor> part = m_Factory->FindPart(Text(u"patternPart"));
    ASSERT_TRUE(part);
    EXPECT_TRUE(part->GetImage().path == u"C:\\SKIN FOLDER\\pattern-10x10.png");
    EXPECT_TRUE(part->GetMask().path == u"C:\\SKIN FOLDER\\Pattern-10x10.PNG");
    OV::ConstRCPtr<OV::LBitmap> mask = OV::LBitmap::LoadCached(part->GetMask().path);
    ASSERT_TRUE(mask);
    EXPECT_EQ(10, mask->GetWidth());
    // Image and mask spell the same file differently, and the cache must still return one bitmap
    // for both.
    EXPECT_EQ(OV::LBitmap::LoadCached(part->GetImage().path).Get(), mask.Get());
    // The long path name has the spelling stored on disk, for the folder as well as the file.
    EXPECT_TRUE(OV::ToLongPathName(part->GetMask().path) == u"C:\\Skin Folder\\pattern-10x10.png");
}

TEST_F(StringTablesTest, RefusesMissingOrEmptySkins)
{
    const Text folder(u"C:\\Skin Folder");
    WriteFile(folder, u"FrameworkStrings.xml", SourceFile("data/FrameworkStrings.xml"));
    WriteFile(folder, u"Skins.xml", std::string());
    // An empty Skins.xml fails the whole load, unlike an empty framework document, which is passed
    // over. The framework strings were read before that and stay in the factory.
    EXPECT_EQ(E_FAIL, m_Factory->LoadStringTablesAndSkins(folder, 9));
    EXPECT_TRUE(Lookup(m_Factory->GetFrameworkStringTable(), u"EDIT_CUT") == u"Cut");
    EXPECT_EQ(0, m_Factory->GetSkinCount());
    EXPECT_EQ(E_FAIL, m_Factory->LoadStringTablesAndSkins(Text(u"C:\\Nowhere"), 9));
    // A skin resource that doesn't exist fails in the same way as a folder that doesn't exist.
    EXPECT_EQ(E_FAIL, m_Factory->LoadSkins(Text(u"::NO_SUCH_SKIN")));
}
} // namespace
