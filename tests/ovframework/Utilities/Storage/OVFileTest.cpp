/*
 * Tests File together with the free functions for directories, file listing and file names, inside
 * a folder on the simulated machine. Failures are reported in two ways: opening and seeking return
 * codes, while reading or writing on a closed file throws with an exact text that names the failed
 * step. A descriptor can be shared between File objects, and its lifetime then follows the last of
 * them.
 */
#include "ovframework/Utilities/Storage/OVFile.h"

#include "ovframework/ObjectBase/Exception.h"
#include "tests/support/MachineFixture.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace
{
using OV::File;
using Text = OV::StringT<WCHAR, char>;

const Text kFolder(u"C:\\FileTest");

class OVFileTest : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        sim::MachineFixture::SetUp();
        ASSERT_GE(OV::EnsureDirectory(kFolder), 0);
    }

    // The local File closes when the function returns, so later opens find the content complete. A
    // failed ASSERT_TRUE leaves this helper, not the calling test.
    static void MakeFile(const WCHAR* name, const char* content)
    {
        File file(kFolder, Text(name), File::kReadWrite | File::kCreate | File::kTruncate);
        ASSERT_TRUE(file.IsOpen());
        file.Write(content, static_cast<std::uint32_t>(std::string(content).size()));
    }

    // Turns an exception into its text so that it can be compared in one expression. Exceptions
    // not derived from std::runtime_error pass through and fail the test.
    template <class F> static std::string ThrownText(F action)
    {
        try
        {
            action();
        }
        catch (const std::runtime_error& error)
        {
            return error.what();
        }
        return "nothing thrown";
    }
};

TEST_F(OVFileTest, PositionedReadsAndWrites)
{
    MakeFile(u"data.bin", "0123456789");
    File file(kFolder, Text(u"data.bin"), File::kReadWrite);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(10u, file.GetLength());
    char buffer[8] = {};
    // The third argument is a position in the file. It moves the file pointer, so the next read,
    // which has no position, continues at offset 7 and returns "78".
    EXPECT_EQ(3, file.Read(buffer, 3, 4));
    EXPECT_EQ("456", std::string(buffer, 3));
    EXPECT_EQ(2, file.Read(buffer, 2));
    EXPECT_EQ("78", std::string(buffer, 2));
    // Starting beyond the end is no error; it reads 0 bytes.
    EXPECT_EQ(0, file.Read(buffer, 4, 50));
    // Writing two bytes at 12 in a file of 10 extends it to 14.
    EXPECT_EQ(2, file.Write("AB", 2, 12));
    EXPECT_EQ(14u, file.GetLength());
    EXPECT_EQ(0, file.Seek(0, 0));
    // An origin of 2 counts from the end, so the result is the file length.
    EXPECT_EQ(14, file.Seek(0, 2));
}

TEST_F(OVFileTest, OpenAnswersAndFlags)
{
    MakeFile(u"keep.bin", "abc");
    File file(kFolder, Text(u"keep.bin"), File::kRead);
    ASSERT_TRUE(file.IsOpen());
    // An open File answers 1 and keeps its current file; neither the new name nor the new flags
    // take effect.
    EXPECT_EQ(1, file.Open(kFolder, Text(u"other.bin"), File::kReadWrite | File::kCreate));
    EXPECT_TRUE(file.GetPath() == u"C:\\FileTest\\keep.bin");
    // The missing write flag is caught with its own message, and the length check below confirms
    // that the file is untouched.
    EXPECT_EQ("Runtime Error : file is read only : OV::File::Write : Utilities\\Storage\\OVFile : Line 579",
              ThrownText([&] { file.Write("x", 1); }));
    EXPECT_EQ(3u, file.GetLength());

    // Truncation needs the create flag as well.
    File notTruncated(kFolder, Text(u"keep.bin"), File::kReadWrite | File::kTruncate);
    EXPECT_EQ(3u, notTruncated.GetLength());

    // The constructor does not throw when the file cannot be opened. Callers have to check IsOpen,
    // or use Open and look at its result.
    File missing(kFolder, Text(u"missing.bin"), File::kRead);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(E_FAIL, missing.Open(kFolder, Text(u"missing.bin"), File::kRead));

    // The full path may be given as the folder with an empty name, in which case GetName stays
    // empty as well.
    File whole(kFolder + Text(u"\\keep.bin"), Text(), File::kRead);
    EXPECT_TRUE(whole.IsOpen());
    EXPECT_TRUE(whole.GetName().IsEmpty());

    // Close has to come first, because Open on an open File would return 1 before looking at the
    // path.
    EXPECT_EQ("Runtime Error : invalid pathname : OV::File::Open : Utilities\\Storage\\OVFile : Line 318",
              ThrownText([&] { whole.Close(), whole.Open(Text(), Text(), File::kRead); }));
}

TEST_F(OVFileTest, ClosedFileFailsWithTheRunTimeTexts)
{
    // Without the create flag a missing file stays closed. Asking for write access keeps the
    // read-only message from hiding the errors tested below.
    File file(kFolder, Text(u"missing.bin"), File::kReadWrite);
    char buffer[4];
    EXPECT_EQ("Runtime Error : read : OV::File::Read : Utilities\\Storage\\OVFile : Line 500",
              ThrownText([&] { file.Read(buffer, 4); }));
    // With a position given, the seek comes first and is the step that fails, hence a different
    // text.
    EXPECT_EQ("Runtime Error : lseek : OV::File::Read : Utilities\\Storage\\OVFile : Line 472",
              ThrownText([&] { file.Read(buffer, 4, 2); }));
    EXPECT_EQ("Runtime Error : write : OV::File::Write : Utilities\\Storage\\OVFile : Line 627",
              ThrownText([&] { file.Write(buffer, 4); }));
    EXPECT_EQ("Runtime Error : lseek : OV::File::Write : Utilities\\Storage\\OVFile : Line 588",
              ThrownText([&] { file.Write(buffer, 4, 2); }));
    // Unlike Read and Write, these two report a closed file by their return value.
    EXPECT_EQ(-1, file.Seek(0, 0));
    EXPECT_EQ(0u, file.GetLength());
}

TEST_F(OVFileTest, DeleteOnCloseWaitsForTheLastOwner)
{
    const Text path = kFolder + Text(u"\\temp.bin");
    File first(kFolder, Text(u"temp.bin"), File::kReadWrite | File::kCreate | File::kDeleteOnClose);
    ASSERT_TRUE(first.IsOpen());
    {
        // This open fails on purpose, giving an unopened object that can take over the shared
        // descriptor.
        File second(kFolder, Text(u"unused.bin"), File::kRead);
        second.ShareDescriptor(first);
        // Closing the first owner leaves the file in place, and the second can still write to it.
        first.Close();
        EXPECT_FALSE(first.IsOpen());
        EXPECT_TRUE(OV::FileExists(path));
        EXPECT_EQ(1, second.Write("z", 1));
    }
    // The second owner went out of scope above, and releasing the last share is what deletes the
    // file.
    EXPECT_FALSE(OV::FileExists(path));
}

TEST_F(OVFileTest, DirectoryHelpers)
{
    // Missing parents are created on the way. A repeated call returns 1, and a plain file in the
    // way gives E_FAIL.
    EXPECT_EQ(0, OV::EnsureDirectory(Text(u"C:\\a\\b\\c")));
    EXPECT_TRUE(OV::DirectoryExists(Text(u"C:\\a\\b")));
    EXPECT_EQ(1, OV::EnsureDirectory(Text(u"C:\\a\\b\\c")));
    MakeFile(u"plain.txt", "x");
    EXPECT_EQ(E_FAIL, OV::EnsureDirectory(kFolder + Text(u"\\plain.txt")));

    EXPECT_TRUE(OV::DirectoryExists(Text(u"C:\\a")));
    EXPECT_TRUE(OV::DirectoryExists(Text(u"C:\\a\\")));
    EXPECT_TRUE(OV::DirectoryExists(Text(u"C:\\")));
    EXPECT_FALSE(OV::DirectoryExists(kFolder + Text(u"\\plain.txt")));
    EXPECT_TRUE(OV::FileExists(kFolder + Text(u"\\plain.txt")));
    EXPECT_FALSE(OV::FileExists(Text(u"C:\\a")));
}

TEST_F(OVFileTest, EnumerateFilesListsFilesOnly)
{
    MakeFile(u"one.ttf", "1");
    MakeFile(u"two.ttf", "2");
    MakeFile(u"other.txt", "3");
    // A directory whose name matches the pattern, to prove that just files are listed.
    ASSERT_EQ(0, OV::EnsureDirectory(kFolder + Text(u"\\dir.ttf")));
    OV::StringArrayT<WCHAR, char> files;
    EXPECT_EQ(2, OV::EnumerateFiles(kFolder, Text(u"*.ttf"), files));
    ASSERT_EQ(2, files.GetCount());
    // The entries are full paths. They are searched for, not compared by index, so the listing
    // order is left open.
    EXPECT_GE(files.Find(Text(u"C:\\FileTest\\one.ttf"), true), 0);
    EXPECT_GE(files.Find(Text(u"C:\\FileTest\\two.ttf"), true), 0);

    EXPECT_EQ(0, OV::EnumerateFiles(kFolder, Text(u"*.none"), files));
    // The old entry must disappear even though the call fails on a missing folder.
    files.PushBack(Text(u"stale"));
    EXPECT_EQ(E_NOTIMPL, OV::EnumerateFiles(Text(u"C:\\Missing"), Text(u"*"), files));
    EXPECT_EQ(0, files.GetCount());
}

TEST_F(OVFileTest, MakeValidFileNameReplacesReservedCharacters)
{
    struct Case
    {
        const WCHAR* text;
        const WCHAR* expected;
    };
    // Reserved characters are replaced one for one, with parentheses among them, while spaces
    // stay. A name of nothing but one or two dots becomes a single underscore; dots inside a name
    // are kept.
    const Case cases[] = {
        {u"a/b:c (1).txt", u"a_b_c _1_.txt"},
        {u"\\/:*?\"<>|&;,^()", u"_______________"},
        {u"..", u"_"},
        {u".", u"_"},
        {u"v1.0", u"v1.0"},
        {u"", u""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Text(c.text).ToUTF8().GetString());
        EXPECT_TRUE(OV::MakeValidFileName(Text(c.text)) == c.expected);
    }
}
} // namespace
