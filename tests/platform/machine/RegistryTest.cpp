/*
 * Checks the simulated registry hive through its own interface: paths and views, name matching,
 * key lifetime, the text form and use from several threads. Each test builds a fresh hive, makes
 * keys in it and then reaches them by another route, such as a different view, another spelling, a
 * reloaded file or a second thread. The 32-bit view is the recurring theme, since a key written
 * through it must be found under Wow6432Node in the native one. Results come back as a
 * RegistryResult, with keys and values filled in through reference arguments.
 */
#include "machine/Registry.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace
{

using sim::Registry;
using sim::RegistryKeyPtr;
using sim::RegistryResult;
using sim::RegistryValue;
using sim::RegistryView;

// Creates missing parents as well, so a test can name a deep path in one call. The check is an
// EXPECT because a gtest ASSERT cannot be used in a function that returns a value; a failure is
// recorded and the test runs on.
RegistryKeyPtr MustCreate(Registry& hive, std::u16string_view path, RegistryView view = RegistryView::Native)
{
    RegistryKeyPtr key;
    EXPECT_EQ(hive.Create(hive.Machine(), path, view, true, key), RegistryResult::Ok);
    return key;
}

// Takes ints so that a list can mix characters and numbers such as 0xE9 without narrowing errors;
// each is cut to its low byte.
std::vector<BYTE> Bytes(std::initializer_list<int> list)
{
    std::vector<BYTE> out;
    for (int b : list)
    {
        out.push_back(static_cast<BYTE>(b));
    }
    return out;
}

TEST(Registry, Wow32ViewRedirectsMachineSoftwareOnly)
{
    Registry hive;
    RegistryKeyPtr written = MustCreate(hive, u"Software\\Vendor\\Audio", RegistryView::Wow32);
    // The length is passed separately because the data contains zero bytes: these four are the
    // little-endian DWORD 3.
    ASSERT_EQ(hive.SetValue(written, u"Name", sim::kRegDword, "\x03\0\0\0", 4), RegistryResult::Ok);

    struct Case
    {
        const char* name;
        std::u16string_view path;
        RegistryView view;
        RegistryResult expected;
    };
    // The key was written through the 32-bit view, so the same path must miss in the native view.
    // Naming Wow6432Node while already in the 32-bit view must not redirect a second time, and the
    // odd capitals there check that the node is recognised in any case.
    const Case cases[] = {
        {"32-bit view", u"Software\\Vendor\\Audio", RegistryView::Wow32, RegistryResult::Ok},
        {"native tree spelled out", u"Software\\Wow6432Node\\Vendor\\Audio", RegistryView::Native,
         RegistryResult::Ok},
        {"32-bit view naming the node", u"software\\WOW6432NODE\\vendor\\audio", RegistryView::Wow32,
         RegistryResult::Ok},
        {"native view misses it", u"Software\\Vendor\\Audio", RegistryView::Native, RegistryResult::NotFound},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RegistryKeyPtr key;
        ASSERT_EQ(hive.Open(hive.Machine(), c.path, c.view, key), c.expected);
        if (c.expected == RegistryResult::Ok)
        {
            // Finding some key is not enough: it must be the very node that was written, not a
            // second one with the same path.
            EXPECT_EQ(key, written);
        }
    }

    // The kernel's absolute path reaches the same node; System is never redirected.
    RegistryKeyPtr kernel;
    ASSERT_EQ(hive.Open(nullptr, u"\\Registry\\Machine\\Software\\Wow6432Node\\Vendor\\Audio",
                        RegistryView::Native, kernel),
              RegistryResult::Ok);
    EXPECT_EQ(kernel, written);
    // The absolute form is also accepted without the leading Registry component.
    ASSERT_EQ(
        hive.Open(nullptr, u"\\MACHINE\\Software\\Wow6432Node\\Vendor\\Audio", RegistryView::Native, kernel),
        RegistryResult::Ok);
    EXPECT_EQ(kernel, written);
    // Created through the 32-bit view and opened through the native path: were System redirected
    // too, the two would be different nodes.
    RegistryKeyPtr control = MustCreate(hive, u"System\\CurrentControlSet\\Control", RegistryView::Wow32);
    RegistryKeyPtr same;
    EXPECT_EQ(hive.Open(nullptr, u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control",
                        RegistryView::Native, same),
              RegistryResult::Ok);
    EXPECT_EQ(same, control);

    // Software itself opened in the 32-bit view is the Wow6432Node key.
    RegistryKeyPtr software;
    ASSERT_EQ(hive.Open(hive.Machine(), u"Software", RegistryView::Wow32, software), RegistryResult::Ok);
    EXPECT_EQ(hive.Name(software), u"Wow6432Node");
}

TEST(Registry, NamesAreCaseInsensitiveAndKeepTheirCase)
{
    Registry hive;
    RegistryKeyPtr key = MustCreate(hive, u"Software\\Beta");
    // The capitals must lead into the existing Software key; a second one would leave alpha out of
    // the listing below.
    MustCreate(hive, u"SOFTWARE\\alpha");
    ASSERT_EQ(hive.SetValue(key, u"LastPath", sim::kRegSz, u"x", 4), RegistryResult::Ok);
    // The second write differs only in case, so it replaces the type and data of the existing
    // value, while the value keeps the spelling it was first given.
    ASSERT_EQ(hive.SetValue(key, u"LASTPATH", sim::kRegBinary, "ab", 2), RegistryResult::Ok);

    RegistryValue value;
    ASSERT_EQ(hive.GetValue(key, u"lastpath", value), RegistryResult::Ok);
    EXPECT_EQ(value.name, u"LastPath");
    EXPECT_EQ(value.type, DWORD(sim::kRegBinary));
    EXPECT_EQ(value.data, Bytes({'a', 'b'}));

    RegistryKeyPtr software;
    ASSERT_EQ(hive.Open(hive.Machine(), u"software", RegistryView::Native, software), RegistryResult::Ok);
    std::vector<std::u16string> names;
    std::u16string name;
    DWORD i = 0;
    for (; hive.EnumKey(software, i, name) == RegistryResult::Ok; ++i)
    {
        names.push_back(name);
    }
    // The loop stops on any result but Ok, so this makes sure it stopped because the keys ran out
    // and not on some other error.
    EXPECT_EQ(hive.EnumKey(software, i, name), RegistryResult::NoMoreItems);
    // The order ignores case: by plain character codes Beta would come before alpha, as B is 0x42
    // and a is 0x61. Classes and Wow6432Node were not made by this test; a new hive already has
    // them.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"alpha", u"Beta", u"Classes", u"Wow6432Node"}));

    sim::RegistryKeyInfo info;
    ASSERT_EQ(hive.QueryInfo(key, info), RegistryResult::Ok);
    // One value, since both writes hit the same name. Its 8 characters are LastPath without a
    // terminator, and its 2 bytes are the later data, not the 4 written first.
    EXPECT_EQ(info.values, 1u);
    EXPECT_EQ(info.maxValueNameChars, 8u);
    EXPECT_EQ(info.maxValueBytes, 2u);
}

TEST(Registry, CreateAddsOnlyTheLastComponentUnlessAskedForParents)
{
    Registry hive;
    RegistryKeyPtr key;
    bool created = true;
    // Software\A is missing and parents were not asked for, so the call fails. It must not leave A
    // behind either: the next call has to report A as newly created.
    EXPECT_EQ(hive.Create(hive.Machine(), u"Software\\A\\B", RegistryView::Native, false, key, &created),
              RegistryResult::NotFound);
    ASSERT_EQ(hive.Create(hive.Machine(), u"Software\\A", RegistryView::Native, false, key, &created),
              RegistryResult::Ok);
    EXPECT_TRUE(created);
    ASSERT_EQ(hive.Create(hive.Machine(), u"Software\\A", RegistryView::Native, false, key, &created),
              RegistryResult::Ok);
    EXPECT_FALSE(created);
    // Windows limits a key name to 255 characters, so this is one too many, and asking for parents
    // does not help.
    EXPECT_EQ(hive.Create(hive.Machine(), std::u16string(256, u'k'), RegistryView::Native, true, key),
              RegistryResult::InvalidArgument);
}

TEST(Registry, DeletedKeyStaysOpenButAnswersDeleted)
{
    Registry hive;
    RegistryKeyPtr parent = MustCreate(hive, u"Software\\P");
    RegistryKeyPtr child = MustCreate(hive, u"Software\\P\\C");
    // Without the last argument a key that has children is refused; with it, as below, the whole
    // subtree goes. Software itself cannot be deleted at all.
    EXPECT_EQ(hive.Delete(hive.Machine(), u"Software\\P", RegistryView::Native), RegistryResult::HasSubKeys);
    EXPECT_EQ(hive.Delete(hive.Machine(), u"Software", RegistryView::Native),
              RegistryResult::InvalidArgument);
    ASSERT_EQ(hive.Delete(hive.Machine(), u"Software\\P", RegistryView::Native, true), RegistryResult::Ok);

    RegistryValue value;
    // The child was never named in the delete, yet it went with its parent. Both keys are still
    // held here, so calls on them must answer KeyDeleted rather than act on a detached node.
    EXPECT_EQ(hive.GetValue(child, u"x", value), RegistryResult::KeyDeleted);
    EXPECT_EQ(hive.SetValue(parent, u"x", sim::kRegDword, "\0\0\0\0", 4), RegistryResult::KeyDeleted);
    RegistryKeyPtr key;
    // A look-up by path simply finds nothing any more, whereas one that starts from a held,
    // deleted key reports the deletion.
    EXPECT_EQ(hive.Open(hive.Machine(), u"Software\\P", RegistryView::Native, key), RegistryResult::NotFound);
    EXPECT_EQ(hive.Open(child, u"", RegistryView::Native, key), RegistryResult::KeyDeleted);
}

// Saves a hive to a file, loads it into a second one and compares, using data that a careless text
// form would tidy up or lose.
TEST(Registry, TextRoundTripKeepsExactBytes)
{
    Registry hive;
    RegistryKeyPtr key = MustCreate(hive, u"Software\\Vendor\\Drivers", RegistryView::Wow32);
    const char16_t noNul[] = u"C:\\Path";
    struct Item
    {
        std::u16string name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // Several of these do not fit their declared type and must come back unrepaired: NoNul is 7
    // characters in 14 bytes with no terminator, Odd ends in half a character, and ShortDword has
    // one byte instead of four. The others need escaping, have no data at all, or, like
    // MultiEmptyItem, begin with an empty string that must not be taken for the end of the list.
    std::vector<Item> items = {
        {u"DriverName", sim::kRegSz, Bytes({'Q', 0, 0xE9, 0, 0, 0})},
        {u"NoNul", sim::kRegSz,
         std::vector<BYTE>(reinterpret_cast<const BYTE*>(noNul), reinterpret_cast<const BYTE*>(noNul) + 14)},
        {u"Odd", sim::kRegSz, Bytes({'a', 0, 'b'})},
        {u"Quote \"\\", sim::kRegExpandSz, Bytes({'"', 0, '\\', 0, 0, 0})},
        {u"Lines", sim::kRegSz, Bytes({'a', 0, '\n', 0, 0, 0})},
        {u"Multi", sim::kRegMultiSz, Bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0})},
        {u"MultiEmptyItem", sim::kRegMultiSz, Bytes({0, 0, 'b', 0, 0, 0, 0, 0})},
        {u"Delay", sim::kRegDword, Bytes({3, 0, 0, 0x80})},
        {u"ShortDword", sim::kRegDword, Bytes({3})},
        {u"Blob", sim::kRegBinary, Bytes({})},
        {u"", sim::kRegQword, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
    };
    for (const auto& item : items)
    {
        ASSERT_EQ(hive.SetValue(key, item.name, item.type, item.data.data(), item.data.size()),
                  RegistryResult::Ok);
    }
    const auto file = std::filesystem::temp_directory_path() / "RegistryTest.TextRoundTrip.reg";
    ASSERT_TRUE(hive.SaveFile(file.string()));

    Registry loaded;
    std::string error;
    ASSERT_TRUE(loaded.LoadFile(file.string(), &error)) << error;
    // Deleted as soon as it is loaded, so that a failed comparison below leaves no file behind.
    std::filesystem::remove(file);
    // Equal text covers the whole tree, but a loss that SaveText makes on both sides would not
    // show in it; the loop below therefore compares the bytes with the originals.
    EXPECT_EQ(loaded.SaveText(), hive.SaveText());
    RegistryKeyPtr copy;
    ASSERT_EQ(loaded.Open(loaded.Machine(), u"Software\\Vendor\\Drivers", RegistryView::Wow32, copy),
              RegistryResult::Ok);
    for (const auto& item : items)
    {
        SCOPED_TRACE(std::string(item.name.begin(), item.name.end()));
        RegistryValue value;
        ASSERT_EQ(loaded.GetValue(copy, item.name, value), RegistryResult::Ok);
        EXPECT_EQ(value.type, item.type);
        EXPECT_EQ(value.data, item.data);
    }
}

TEST(Registry, TextSeedUsesReadableForms)
{
    Registry hive;
    std::string error;
    // The value name on the third line has no quotes, which is an error, and the message must say
    // on which line it was found.
    EXPECT_FALSE(hive.LoadText(R"(# seed
[HKLM\Software\Wow6432Node\Vendor\{5e0a}]
DriverName = sz:"Pexlo Q6M"
"DriverName2" = sz:"Pexlo Q6M"
"List" = multi_sz:"a", "b"
"Delay" = dword:10
@ = hex(3):0A,ff
[HKCU\Software\App]
)",
                               &error));
    EXPECT_NE(error.find("line 3"), std::string::npos);

    ASSERT_TRUE(hive.LoadText(R"(# seed
[HKLM\Software\Wow6432Node\Vendor\{5e0a}]
"DriverName" = sz:"Pexlo Q6M"
"List" = multi_sz:"a", "b"
"Delay" = dword:10
@ = hex(3):0A,ff
[HKCU\Software\App]
)",
                              &error))
        << error;
    RegistryKeyPtr key;
    ASSERT_EQ(hive.Open(hive.Machine(), u"Software\\Vendor\\{5E0A}", RegistryView::Wow32, key),
              RegistryResult::Ok);
    RegistryValue value;
    ASSERT_EQ(hive.GetValue(key, u"DriverName", value), RegistryResult::Ok);
    // Nine characters and the terminator that the loader adds make 10 UTF-16 units, or 20 bytes.
    EXPECT_EQ(value.data.size(), 20u);
    ASSERT_EQ(hive.GetValue(key, u"List", value), RegistryResult::Ok);
    // Each string gets its own terminator and the list one more: 4 + 4 + 2 bytes.
    EXPECT_EQ(value.data, Bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}));
    ASSERT_EQ(hive.GetValue(key, u"Delay", value), RegistryResult::Ok);
    // A dword without a prefix is decimal; read as hexadecimal, 10 would give a first byte of 16.
    EXPECT_EQ(value.data, Bytes({10, 0, 0, 0}));
    ASSERT_EQ(hive.GetValue(key, u"", value), RegistryResult::Ok);
    EXPECT_EQ(value.data, Bytes({10, 255}));
    EXPECT_EQ(hive.Open(hive.CurrentUser(), u"Software\\App", RegistryView::Native, key), RegistryResult::Ok);

    // Each text breaks one rule. The fourth number is 2^32, one more than a DWORD holds; the last
    // three have a bad hex digit, an unclosed quote and an unknown type.
    const char* bad[] = {
        "\"v\" = sz:\"x\"",            // value before any key
        "[Nowhere\\Key]",              // unknown root
        "[HKLM\\A]\n\"v\" = dword:-1", // negative number
        "[HKLM\\A]\n\"v\" = dword:0x100000000",
        "[HKLM\\A]\n\"v\" = hex(3):1g",
        "[HKLM\\A]\n\"v\" = sz:\"open",
        "[HKLM\\A]\n\"v\" = word:1",
    };
    for (const char* text : bad)
    {
        SCOPED_TRACE(text);
        EXPECT_FALSE(hive.LoadText(text, &error));
    }
}

// Four threads write at once, each to its own subkey of one shared parent, so both the parent's
// list of children and the hive as a whole are under contention.
TEST(Registry, ConcurrentWritersLoseNothing)
{
    Registry hive;
    RegistryKeyPtr key = MustCreate(hive, u"Software\\Shared");
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
    {
        // The thread number is captured by value because the loop changes it while the threads
        // run; the hive can be captured by reference because it outlives the joins.
        writers.emplace_back([&hive, t] {
            for (int i = 0; i < 50; ++i)
            {
                RegistryKeyPtr own;
                const std::u16string path = u"Software\\Shared\\T" + std::u16string(1, char16_t(u'0' + t));
                // Repeated on every pass, so after the first one it opens the existing key while
                // other threads may still be adding theirs.
                hive.Create(hive.Machine(), path, RegistryView::Native, true, own);
                // The names run from U+0100 to U+0131 and include upper and lower case pairs such
                // as U+0100 and U+0101. The count of 50 below holds only while the hive's case
                // matching keeps such pairs apart.
                const std::u16string name = u"v" + std::u16string(1, char16_t(0x100 + i));
                hive.SetValue(own, name, sim::kRegDword, &i, 4);
            }
        });
    }
    for (auto& w : writers)
    {
        // Every writer must be done before the counts are read, and destroying a thread that was
        // not joined would end the process.
        w.join();
    }
    RegistryKeyPtr own;
    for (char16_t t = u'0'; t < u'4'; ++t)
    {
        ASSERT_EQ(hive.Open(key, std::u16string(u"T") + t, RegistryView::Native, own), RegistryResult::Ok);
        sim::RegistryKeyInfo info;
        hive.QueryInfo(own, info);
        // The writers do not check their own results, so a failed or lost write shows up here as a
        // smaller count.
        EXPECT_EQ(info.values, 50u);
    }
}

} // namespace
