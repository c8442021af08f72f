/*
 * Drives LIniFileManager through its handles: a file is opened for a folder path and version,
 * values are read and written by key, and the result is saved as a property list and opened again.
 * Each test gets a fresh manager and a folder on the simulated machine. In these tests 0 means
 * success, 1 an already open path, -1 a refused index, node or write, and -3 a handle that is no
 * longer open. Two tests exchange files with a Python script, so that reader and writer are not
 * merely checked against each other.
 */
#include "ovframework/Utilities/Storage/IniFileManager.h"

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Utilities/Storage/OVFile.h"
#include "tests/support/MachineFixture.h"
#include "win32/PathMap.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace
{
using OV::IIniFileManager;
using Text = OV::StringT<WCHAR, char>;
using Handle = IIniFileManager::Handle;

const Text kFolder(u"C:\\Settings");

// The std::string is built before the temporary UTF-8 text is destroyed, so no pointer into it
// escapes.
std::string Utf8(const Text& text)
{
    return text.ToUTF8().GetString();
}

class IniFileManagerTest : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        sim::MachineFixture::SetUp();
        // Both 0 for a created folder and 1 for an existing one are fine; a negative result is a
        // failure.
        ASSERT_GE(OV::EnsureDirectory(kFolder), 0);
        m_Store = OV::RCPtr<OV::LIniFileManager>(new OV::LIniFileManager());
    }

    // The manager is released first, so its destructor still runs with the fixture in place.
    void TearDown() override
    {
        m_Store = nullptr;
        sim::MachineFixture::TearDown();
    }

    // Expects 0, which is the answer for a path that is not open yet. A test that reopens an open
    // path has to call Open itself, because that returns 1.
    Handle OpenFile(const WCHAR* name, const WCHAR* version = u"1_0_0")
    {
        Handle handle = nullptr;
        EXPECT_EQ(0, m_Store->Open(kFolder + Text(u"\\") + Text(name), Text(version), Text(u"X"), handle));
        return handle;
    }

    // Translates a simulated path for code that works on the host's own file system, namely
    // std::ifstream and the Python script.
    static std::string HostPath(const WCHAR* name)
    {
        std::string host;
        EXPECT_TRUE(sim::PathMap::ToHost(std::u16string(u"C:\\Settings\\") + name, host));
        return host;
    }

    // Runs the independent property-list script; false when python3 is absent.
    static bool RunPython(const std::string& arguments, std::string& output)
    {
        const char* sourceDir = std::getenv("Q6M_SOURCE_DIR");
        // Without the environment variable the script is looked up beside this source file, by
        // cutting __FILE__ at its last slash.
        std::string script = sourceDir != nullptr
                                 ? std::string(sourceDir) + "/tests/ovframework/Utilities/Storage/plist_roundtrip.py"
                                 : std::string(__FILE__).substr(0, std::string(__FILE__).find_last_of('/')) +
                                       "/plist_roundtrip.py";
        // The command line passes through a shell, which is why callers put paths in single
        // quotes. The shell itself tests for python3 and prints a marker when there is none.
        FILE* pipe = popen(("if command -v python3 >/dev/null; then python3 '" + script + "' " + arguments +
                            "; else echo no-python; fi")
                               .c_str(),
                           "r");
        if (pipe == nullptr)
        {
            return false;
        }
        std::array<char, 512> chunk;
        size_t read = 0;
        while ((read = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        {
            // Output is appended, so the caller has to pass in an empty string for the marker
            // comparison below to work.
            output.append(chunk.data(), read);
        }
        pclose(pipe);
        // The newline belongs to the marker because echo adds it.
        return output != "no-python\n";
    }

    OV::RCPtr<OV::LIniFileManager> m_Store;
};

TEST_F(IniFileManagerTest, OpensPathsOnce)
{
    Handle first = OpenFile(u"a.ini");
    Handle again = nullptr;
    // Opening the same path again hands back the existing handle and reports 1.
    EXPECT_EQ(1, m_Store->Open(kFolder + Text(u"\\a.ini"), Text(u"1_0_0"), Text(u"X"), again));
    EXPECT_EQ(first, again);
    // Paths are compared with regard to case, so a different spelling gets its own handle.
    Handle upper = OpenFile(u"A.ini");
    EXPECT_NE(first, upper);

    Text text;
    EXPECT_EQ(0, m_Store->GetString(first, Text(u"Application"), Text(u"none"), text));
    EXPECT_EQ(0, m_Store->Close(first, false));
    std::int32_t value = 0;
    // A closed handle gives -3, yet the output still receives the default, here 4.
    EXPECT_EQ(-3, m_Store->GetInt(first, Text(u"Any"), 4, value));
    EXPECT_EQ(4, value);
    EXPECT_EQ(-3, m_Store->SetInt(first, Text(u"Any"), 1));
    EXPECT_EQ(-3, m_Store->Save(first));
    EXPECT_EQ(-3, m_Store->Close(first, true));
    EXPECT_EQ(-3, m_Store->SetArrayString(first, Text(u"Any"), 0, Text(u"x")));
    EXPECT_FALSE(m_Store->KeyExists(first, Text(u"Any")));
}

TEST_F(IniFileManagerTest, ReadsIntegersAndStringsByType)
{
    Handle file = OpenFile(u"types.ini", u"1.0.0");
    ASSERT_EQ(0, m_Store->SetInt(file, Text(u"Number"), 7));
    ASSERT_EQ(0, m_Store->SetString(file, Text(u"Name"), Text(u"caf\u00e9")));
    // Key lookup ignores case: the value was stored as Number.
    EXPECT_TRUE(m_Store->KeyExists(file, Text(u"number")));
    std::int32_t value = 0;
    EXPECT_EQ(0, m_Store->GetInt(file, Text(u"Missing"), 1, value));
    EXPECT_EQ(1, value);
    // The default is for missing keys alone. A string read as an integer gives 0, not the default
    // 1, and an integer read as a string gives empty text, not "d".
    EXPECT_EQ(0, m_Store->GetInt(file, Text(u"Name"), 1, value));
    EXPECT_EQ(0, value);
    EXPECT_EQ(0, m_Store->GetInt(file, Text(u"Number"), 1, value));
    EXPECT_EQ(7, value);
    Text text;
    EXPECT_EQ(0, m_Store->GetString(file, Text(u"Number"), Text(u"d"), text));
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(0, m_Store->GetString(file, Text(u"Missing"), Text(u"d"), text));
    EXPECT_TRUE(text == u"d");
    EXPECT_EQ(0, m_Store->GetString(file, Text(u"Name"), Text(u"d"), text));
    EXPECT_TRUE(text == u"caf\u00e9");

    // The dotted version addresses the same dictionary as the underscored one.
    std::int32_t count = 0;
    // An empty key addresses the version's dictionary itself, whose two children are Number and
    // Name.
    EXPECT_EQ(0, m_Store->GetChildCount(file, Text(), count));
    EXPECT_EQ(2, count);
    Text name;
    EXPECT_EQ(0, m_Store->GetChildName(file, Text(), 0, name));
    EXPECT_TRUE(name == u"Number");
    // Valid child indices are 0 and 1, so 2 is refused.
    EXPECT_EQ(-1, m_Store->GetChildName(file, Text(), 2, name));
    // The node exists but is a dictionary, and asking for its array count is refused just like a
    // missing node.
    EXPECT_EQ(-1, m_Store->GetArrayCount(file, Text(), count));
    EXPECT_EQ(-1, m_Store->GetChildCount(file, Text(u"Missing"), count));
}

TEST_F(IniFileManagerTest, StringArrays)
{
    Handle file = OpenFile(u"arrays.ini");
    // Writing to index 3 of a list that does not exist creates it with four items; items 0 to 2
    // are empty strings.
    ASSERT_EQ(0, m_Store->SetArrayString(file, Text(u"List"), 3, Text(u"d")));
    std::int32_t count = 0;
    EXPECT_EQ(0, m_Store->GetArrayCount(file, Text(u"List"), count));
    EXPECT_EQ(4, count);
    // Old text in the output shows that reading an empty item really overwrites it.
    Text text(u"stale");
    EXPECT_EQ(0, m_Store->GetArrayString(file, Text(u"List"), 0, text));
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(0, m_Store->GetArrayString(file, Text(u"List"), 3, text));
    EXPECT_TRUE(text == u"d");
    // Reading at an index equal to the count is refused, although writing past the end extends the
    // list.
    EXPECT_EQ(-1, m_Store->GetArrayString(file, Text(u"List"), 4, text));
    EXPECT_EQ(-1, m_Store->GetArrayString(file, Text(u"List"), -1, text));
    EXPECT_EQ(-1, m_Store->SetArrayString(file, Text(u"List"), -1, Text(u"x")));

    ASSERT_EQ(0, m_Store->SetArrayString(file, Text(u"List"), 0, Text(u"a")));
    EXPECT_EQ(0, m_Store->RemoveArrayItem(file, Text(u"List"), 1));
    // The removal above left three items, so index 3 is now out of range.
    EXPECT_EQ(-1, m_Store->RemoveArrayItem(file, Text(u"List"), 3));
    EXPECT_EQ(0, m_Store->GetArrayCount(file, Text(u"List"), count));
    EXPECT_EQ(3, count);
    // Lowering the count cuts items off the end and keeps the first one.
    EXPECT_EQ(0, m_Store->SetArrayCount(file, Text(u"List"), 1));
    EXPECT_EQ(0, m_Store->GetArrayString(file, Text(u"List"), 0, text));
    EXPECT_TRUE(text == u"a");
    EXPECT_EQ(-1, m_Store->SetArrayCount(file, Text(u"List"), -2));
}

TEST_F(IniFileManagerTest, SavesOnlyChangesAndReloads)
{
    Handle file = OpenFile(u"saved.ini");
    // Saving an unmodified file succeeds without creating anything on disk.
    EXPECT_EQ(0, m_Store->Save(file));
    EXPECT_FALSE(OV::FileExists(kFolder + Text(u"\\saved.ini")));
    ASSERT_EQ(0, m_Store->SetInt(file, Text(u"RendererType"), 1));
    // Passing true makes Close write pending changes before the handle goes away.
    EXPECT_EQ(0, m_Store->Close(file, true));
    // Binary mode keeps the carriage returns, which are part of the expected text.
    std::ifstream saved(HostPath(u"saved.ini"), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    const std::string body = "<plist version=\"1.0\">\r\n"
                             "<dict>\r\n"
                             "\t<key>Application</key><string>X</string>\r\n"
                             "\t<key>1_0_0</key><dict>\r\n"
                             "\t\t<key>RendererType</key><integer>1</integer>\r\n"
                             "\t</dict>\r\n"
                             "</dict>\r\n"
                             "</plist>\r\n";
    ASSERT_GE(content.size(), body.size());
    // Just the tail is compared, so whatever precedes the plist element is not pinned down here.
    EXPECT_EQ(body, content.substr(content.size() - body.size()));

    file = OpenFile(u"saved.ini");
    std::int32_t value = 0;
    // The default 5 differs from the stored 1, so a value that failed to load would be noticed.
    EXPECT_EQ(0, m_Store->GetInt(file, Text(u"RendererType"), 5, value));
    EXPECT_EQ(1, value);
    ASSERT_EQ(0, m_Store->SetInt(file, Text(u"RendererType"), 2));
    // CloseAll saves changes too: the reopened file below yields 2, not the earlier 1.
    EXPECT_EQ(0, m_Store->CloseAll());
    file = OpenFile(u"saved.ini");
    EXPECT_EQ(0, m_Store->GetInt(file, Text(u"RendererType"), 5, value));
    EXPECT_EQ(2, value);

    // The parent folder does not exist. Open still succeeds, and the problem surfaces when Save or
    // a saving Close tries to write.
    Handle unwritable = OpenFile(u"missing-folder\\x.ini");
    ASSERT_EQ(0, m_Store->SetInt(unwritable, Text(u"A"), 1));
    EXPECT_EQ(-1, m_Store->Save(unwritable));
    EXPECT_EQ(-1, m_Store->Close(unwritable, true));
}

TEST_F(IniFileManagerTest, WrittenFilesReadBackIndependently)
{
    Handle file = OpenFile(u"check.ini");
    ASSERT_EQ(0, m_Store->SetInt(file, Text(u"RendererType"), 1));
    // The text contains characters that XML must escape and one outside ASCII, so both escaping
    // and encoding are exercised.
    ASSERT_EQ(0, m_Store->SetString(file, Text(u"Skin"), Text(u"a<b&c \u00e9")));
    // Writing index 1 of a new list leaves an empty item 0, which shows up in the dump.
    ASSERT_EQ(0, m_Store->SetArrayString(file, Text(u"Recent"), 1, Text(u"two")));
    ASSERT_EQ(0, m_Store->Close(file, true));
    std::string json;
    if (!RunPython("dump '" + HostPath(u"check.ini") + "'", json))
    {
        GTEST_SKIP() << "python3 is not available";
    }
    // The dump lists keys in sorted order, not in the order they were set, and writes the accented
    // letter as a JSON escape.
    EXPECT_EQ("{\"1_0_0\": {\"Recent\": [\"\", \"two\"], \"RendererType\": 1, \"Skin\": \"a<b&c \\u00e9\"}, "
              "\"Application\": \"X\"}\n",
              json);
}

TEST_F(IniFileManagerTest, LoadsIndependentlyWrittenFiles)
{
    std::string ignored;
    if (!RunPython("make '" + HostPath(u"made.ini") + "'", ignored))
    {
        GTEST_SKIP() << "python3 is not available";
    }
    // Opened after the script has finished, so the values can come from its file alone.
    Handle file = OpenFile(u"made.ini");
    struct IntCase
    {
        const WCHAR* key;
        std::int32_t expected;
    };
    // Keys may be paths: List[2].Inner goes to the third item of List and then to a key inside it.
    const IntCase ints[] = {
        {u"Count", 42}, {u"Negative", -7},     {u"On", 1}, {u"Off", 0}, {u"Ratio", 0},
        {u"After", 9},  {u"List[2].Inner", 3},
    };
    for (const IntCase& c : ints)
    {
        SCOPED_TRACE(Utf8(Text(c.key)));
        // No case expects -100, so a key that was not found cannot pass by accident.
        std::int32_t value = -100;
        EXPECT_EQ(0, m_Store->GetInt(file, Text(c.key), -100, value));
        EXPECT_EQ(c.expected, value);
    }
    Text text;
    EXPECT_EQ(0, m_Store->GetString(file, Text(u"Name"), Text(), text));
    EXPECT_TRUE(text == u"a<b&c \u00e9") << Utf8(text);
    EXPECT_EQ(0, m_Store->GetString(file, Text(u"Nested.Deep.Value"), Text(), text));
    EXPECT_TRUE(text == u"z");
    EXPECT_EQ(0, m_Store->GetString(file, Text(u"Blob"), Text(), text));
    // Searches for a fragment because the rest of the returned text, such as white space, is not
    // pinned down.
    EXPECT_NE(std::string::npos, Utf8(text).find("AAEC"));
    EXPECT_EQ(0, m_Store->GetArrayString(file, Text(u"List"), 1, text));
    EXPECT_TRUE(text == u"y");
    std::int32_t count = 0;
    // The count of 3 includes the item at index 2, which is a dictionary and not a string.
    EXPECT_EQ(0, m_Store->GetArrayCount(file, Text(u"List"), count));
    EXPECT_EQ(3, count);
}
} // namespace
