/*
 * Checks how registry values are read into a variant, against a key tree that SetUp writes with
 * the plain Win32 calls. Text values become UTF-8, binary values are decoded as one record with a
 * 12-byte header, and other data leaves the variant as it was. Because some of these outcomes also
 * return 0, the tests preset the variant with a number and look whether it survived. The key
 * object opens its handle for a call and has closed it again by the time the call returns.
 */
#include "ovframework/System/RegistryKey.h"

#include "ovframework/Utilities/Storage/VariantEx.h"
#include "tests/support/MachineFixture.h"
#include "win32/Win32Process.h"
#include "win32/windows.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
using OV::LRegistryKey;
using OV::RCPtr;
using OV::VariantEx;
using Text = OV::StringT<WCHAR, char>;

// Index that LRegistryKey maps to HKEY_LOCAL_MACHINE, the root SetUp writes under.
constexpr int kMachineRoot = 2;
const WCHAR* const kBase = u"Software\\StorageTest";

// Fixture that fills the base key in the 64-bit view before each test with text, a number and one
// subkey.
class RegistryKeyTest : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        sim::MachineFixture::SetUp();
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kBase, 0, nullptr, 0,
                                                 KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr));
        // The same three letters in three byte counts: 8 includes the terminator, 6 stops right
        // before it, and 7 cuts it in half. Readers can't rely on stored text being terminated.
        SetValue(key, u"Terminated", REG_SZ, u"ABC", 8);
        SetValue(key, u"Unterminated", REG_SZ, u"ABC", 6);
        SetValue(key, u"OddBytes", REG_SZ, u"ABC", 7);
        DWORD number = 7;
        SetValue(key, u"Number", REG_DWORD, &number, sizeof(number));
        HKEY child = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(key, u"Child", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &child, nullptr));
        RegCloseKey(child);
        RegCloseKey(key);
    }

    // Returns void because ASSERT_EQ needs that; a failed assertion leaves this helper, not the
    // test that called it.
    static void SetValue(HKEY key, const WCHAR* name, DWORD type, const void* data, DWORD bytes)
    {
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes));
    }

    // The last argument asks for the 64-bit view whatever the word size of the process, which is
    // where SetUp wrote.
    static RCPtr<LRegistryKey> Base() { return LRegistryKey::Create(kMachineRoot, Text(kBase), true); }
};

TEST_F(RegistryKeyTest, TextValuesBecomeUtf8WithOrWithoutTerminator)
{
    for (const WCHAR* name : {u"Terminated", u"Unterminated", u"OddBytes"})
    {
        SCOPED_TRACE(Text(name).ToUTF8().GetString());
        RCPtr<LRegistryKey> key = Base();
        VariantEx value;
        ASSERT_EQ(0, key->GetValue(Text(name), value));
        EXPECT_EQ(15, value.GetType());
        // The length counts the terminator: three letters and a zero byte. With 7 stored bytes the
        // odd one is dropped, so the result is the same.
        EXPECT_EQ(4u, value.GetLength());
        EXPECT_STREQ("ABC", value.GetString());
        EXPECT_FALSE(key->IsOpen());
    }
}

TEST_F(RegistryKeyTest, NonRecordValueLeavesVariantAsItWas)
{
    VariantEx value;
    value.SetInt32(99);
    // A REG_DWORD is not an error but is not converted either: the call returns 0 and the variant
    // keeps its 99, so the return value alone doesn't tell whether anything was read.
    EXPECT_EQ(0, Base()->GetValue(Text(u"Number"), value));
    EXPECT_EQ(99, value.GetInt32());
}

TEST_F(RegistryKeyTest, FailuresLeaveVariantUnchanged)
{
    struct Case
    {
        const char* name;
        int root;
        const WCHAR* path;
        const WCHAR* value;
        // Kept per case because a missing value doesn't stop the key from being opened and listed,
        // while a bad root or path does.
        OV::OVRESULT enumResult;
    };
    const Case cases[] = {
        {"root index 4", 4, kBase, u"Terminated", E_FAIL},
        {"missing key", kMachineRoot, u"Software\\Missing", u"Terminated", E_FAIL},
        {"missing value", kMachineRoot, kBase, u"Missing", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RCPtr<LRegistryKey> key = LRegistryKey::Create(c.root, Text(c.path), true);
        VariantEx value;
        value.SetInt32(5);
        EXPECT_EQ(E_FAIL, key->GetValue(Text(c.value), value));
        EXPECT_EQ(5, value.GetInt32());
        OV::StringArrayT<WCHAR, char> names;
        EXPECT_EQ(c.enumResult, key->EnumSubKeys(names));
        EXPECT_FALSE(key->IsOpen());
    }
}

TEST_F(RegistryKeyTest, SubKeysAreListedAndFoundByExactName)
{
    RCPtr<LRegistryKey> key = Base();
    OV::StringArrayT<WCHAR, char> names;
    ASSERT_EQ(0, key->EnumSubKeys(names));
    ASSERT_EQ(1, names.GetCount());
    EXPECT_TRUE(names.ElementAt(0) == u"Child");

    // The comparison is by exact letter case, stricter than the registry's own lookup, which
    // ignores case.
    EXPECT_FALSE(key->GetSubKey(Text(u"child")));
    RCPtr<LRegistryKey> child = key->GetSubKey(Text(u"Child"));
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->GetPath() == u"Software\\StorageTest\\Child");
    EXPECT_FALSE(key->IsOpen());

    // The array still holds "Child" from the listing above, so a count of 0 shows that listing
    // replaces the old contents.
    ASSERT_EQ(0, child->EnumSubKeys(names));
    EXPECT_EQ(0, names.GetCount());
}
// Builds a record: length, code set and type as 4-byte numbers, then the data. The length is
// passed in and not computed, so that a case can state one that doesn't fit the bytes.
std::vector<BYTE> Record(std::uint32_t length, std::uint32_t codeSet, std::uint32_t type,
                         std::vector<BYTE> data)
{
    std::vector<BYTE> bytes(12 + data.size());
    std::memcpy(bytes.data(), &length, 4);
    std::memcpy(bytes.data() + 4, &codeSet, 4);
    std::memcpy(bytes.data() + 8, &type, 4);
    std::copy(data.begin(), data.end(), bytes.begin() + 12);
    return bytes;
}

TEST_F(RegistryKeyTest, BinaryValuesAreReadAsOneValueRecord)
{
    // What the variant should hold afterwards. Unchanged means the record was refused and the
    // preset stays, while Empty means it was accepted and replaced the preset with nothing.
    enum class Expect
    {
        Unchanged,
        Empty,
        Int32Seven,
        TextAb,
        OwnedCopy,
        EmptyList
    };
    struct Case
    {
        const char* name;
        std::vector<BYTE> bytes;
        Expect expect;
    };
    // The length covers the header, so four data bytes make 16. The type numbers depend on the
    // code set: an int32 is type 6 in set 1 and type 2 in set 0. An int32 with two data bytes
    // empties the variant, but one with no data at all is refused. A length of 20 over 16 real
    // bytes is refused, as reading it would run past the end.
    const Case cases[] = {
        {"int32 record", Record(16, 1, 6, {7, 0, 0, 0}), Expect::Int32Seven},
        {"external int32 record", Record(16, 0, 2, {7, 0, 0, 0}), Expect::Int32Seven},
        {"text record", Record(15, 1, 15, {'a', 'b', 0}), Expect::TextAb},
        {"empty list record", Record(12, 1, 16, {}), Expect::EmptyList},
        {"empty record", Record(12, 1, 0, {}), Expect::Empty},
        {"int32 record with two data bytes", Record(14, 1, 6, {7, 0}), Expect::Empty},
        {"type 12 record", Record(16, 1, 12, {1, 2, 3, 4}), Expect::OwnedCopy},
        {"shorter than a header", std::vector<BYTE>(11, 0), Expect::Unchanged},
        {"length past the bytes", Record(20, 1, 6, {7, 0, 0, 0}), Expect::Unchanged},
        {"unknown code set", Record(16, 2, 6, {7, 0, 0, 0}), Expect::Unchanged},
        {"unknown external type", Record(16, 0, 11, {7, 0, 0, 0}), Expect::Unchanged},
        {"type above 16", Record(16, 1, 17, {7, 0, 0, 0}), Expect::Unchanged},
        {"empty type with data", Record(13, 1, 0, {1}), Expect::Unchanged},
        {"header-only int32", Record(12, 1, 6, {}), Expect::Unchanged},
    };
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBase, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetValue(key, u"Record", REG_BINARY, c.bytes.data(), static_cast<DWORD>(c.bytes.size()));
        VariantEx value;
        value.SetInt32(99);
        // Refused records return 0 as well, so the preset 99 is what reveals them.
        ASSERT_EQ(0, Base()->GetValue(Text(u"Record"), value));
        switch (c.expect)
        {
        case Expect::Unchanged:
            EXPECT_EQ(6, value.GetType());
            EXPECT_EQ(99, value.GetInt32());
            break;
        case Expect::Empty:
            EXPECT_EQ(0, value.GetType());
            break;
        case Expect::Int32Seven:
            EXPECT_EQ(6, value.GetType());
            EXPECT_EQ(7, value.GetInt32());
            break;
        case Expect::TextAb:
            EXPECT_EQ(15, value.GetType());
            EXPECT_STREQ("ab", value.GetString());
            break;
        case Expect::OwnedCopy:
            // The type and length must hold before four bytes are compared, hence ASSERT here. A
            // type 12 record arrives as type 14 with its data copied.
            ASSERT_EQ(14, value.GetType());
            ASSERT_EQ(4u, value.GetLength());
            EXPECT_EQ(0, std::memcmp(value.GetData(nullptr), "\x01\x02\x03\x04", 4));
            break;
        case Expect::EmptyList:
            EXPECT_EQ(16, value.GetType());
            EXPECT_EQ(0u, value.GetLength());
            break;
        }
    }
    RegCloseKey(key);
}

TEST_F(RegistryKeyTest, WithoutTheFlagA32BitProcessReadsThe32BitView)
{
    // The word size belongs to the whole simulated process, so the old value is kept and put back
    // at the end.
    const unsigned bits = sim::Win32Process::Current().WordSizeBits();
    sim::Win32Process::Current().SetWordSizeBits(32);
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kBase, 0, nullptr, 0,
                                             KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr));
    // Same path and name as the value SetUp wrote, but in the 32-bit view. The two texts, W32 and
    // ABC, then show which view a read went to.
    SetValue(key, u"Terminated", REG_SZ, u"W32", 8);
    RegCloseKey(key);

    VariantEx value;
    ASSERT_EQ(0, LRegistryKey::Create(kMachineRoot, Text(kBase), false)->GetValue(Text(u"Terminated"), value));
    EXPECT_STREQ("W32", value.GetString());
    ASSERT_EQ(0, Base()->GetValue(Text(u"Terminated"), value));
    EXPECT_STREQ("ABC", value.GetString());
    sim::Win32Process::Current().SetWordSizeBits(bits);
}
} // namespace
