#include "ovframework/System/RegistryKey.h"

#include "ovframework/Utilities/Storage/VariantEx.h"
#include "tests/support/MachineFixture.h"
#include "win32/windows.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace
{
using OV::LRegistryKey;
using OV::RCPtr;
using OV::VariantEx;
using Text = OV::StringT<WCHAR, char>;

constexpr int kMachineRoot = 2;
const WCHAR* const kBase = u"Software\\StorageTest";

class RegistryKeyTest : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        sim::MachineFixture::SetUp();
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kBase, 0, nullptr, 0,
                                                 KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr));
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

    static void SetValue(HKEY key, const WCHAR* name, DWORD type, const void* data, DWORD bytes)
    {
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes));
    }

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
        EXPECT_EQ(4u, value.GetLength());
        EXPECT_STREQ("ABC", value.GetString());
        EXPECT_FALSE(key->IsOpen());
    }
}

TEST_F(RegistryKeyTest, NonRecordValueLeavesVariantAsItWas)
{
    VariantEx value;
    value.SetInt32(99);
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

    EXPECT_FALSE(key->GetSubKey(Text(u"child")));
    RCPtr<LRegistryKey> child = key->GetSubKey(Text(u"Child"));
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->GetPath() == u"Software\\StorageTest\\Child");
    EXPECT_FALSE(key->IsOpen());

    ASSERT_EQ(0, child->EnumSubKeys(names));
    EXPECT_EQ(0, names.GetCount());
}
} // namespace
