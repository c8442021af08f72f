/*
 * Checks the registry API over a hive seeded from text before each test: the 32-bit and 64-bit
 * views, size probing, enumeration, and the life of a value from creation to deletion. Tests open
 * a key through the Open helper or RegCreateKeyExW, and the access rights and view flag given
 * there decide what later calls on that handle may do and see. Sizes are passed in as capacity and
 * come back as the length used or needed, so they are set again before a buffer is reused.
 */
#include "tests/support/MachineFixture.h"
#include "win32/Win32Process.h"
#include "win32/windows.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace
{

// The Wow6432Node branch is what the 32-bit view shows for Software, so the two SoftwarePath
// values tell the views apart. NoNul is type 1 (REG_SZ) given as raw bytes, the UTF-16 text AB
// without a terminator. Beta stands before alpha so that enumeration order cannot pass by
// following the seed's order.
constexpr const char* kSeed = R"(
[HKLM\Software\Wow6432Node\Vendor\Drivers]
"SoftwarePath" = sz:"C:\Program Files\x86"
"DriverName" = sz:"Café"
"NoNul" = hex(1):41,00,42,00
"Delay" = dword:3
[HKLM\Software\Wow6432Node\Vendor\Drivers\Beta]
[HKLM\Software\Wow6432Node\Vendor\Drivers\alpha]
[HKLM\Software\Vendor\Drivers]
"SoftwarePath" = sz:"C:\Program Files"
)";

class WinReg : public sim::MachineFixture
{
protected:
    // The hive is loaded after the base fixture has set up. A parse failure is fatal here, so
    // gtest skips the test body instead of running it on a partial hive.
    void SetUp() override
    {
        sim::MachineFixture::SetUp();
        std::string error;
        ASSERT_TRUE(sim::Win32Process::Current().Hive().LoadText(kSeed, &error)) << error;
    }

    // A failed open is reported without stopping the test, and the null key is returned. The
    // caller closes the key.
    static HKEY Open(LPCWSTR path, REGSAM desired = KEY_READ)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, desired, &key), ERROR_SUCCESS);
        return key;
    }
};

TEST_F(WinReg, ViewFollowsFlagOrProcessWordSize)
{
    struct Case
    {
        const char* name;
        unsigned bits;
        REGSAM flags;
        const char16_t* expected;
    };
    const Case cases[] = {
        {"64-bit process, own view", 64, 0, u"C:\\Program Files"},
        {"32-bit process, own view", 32, 0, u"C:\\Program Files\\x86"},
        {"64-bit process asks 32", 64, KEY_WOW64_32KEY, u"C:\\Program Files\\x86"},
        {"32-bit process asks 64", 32, KEY_WOW64_64KEY, u"C:\\Program Files"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        sim::Win32Process::Current().SetWordSizeBits(c.bits);
        // The path is the same in each case; only the flag, or without one the process word size,
        // selects the branch.
        HKEY key = Open(u"Software\\Vendor\\Drivers", KEY_READ | c.flags);
        WCHAR text[64] = {};
        DWORD bytes = sizeof text;
        DWORD type = 0;
        ASSERT_EQ(
            RegQueryValueExW(key, u"SoftwarePath", nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes),
            ERROR_SUCCESS);
        EXPECT_EQ(type, DWORD(REG_SZ));
        EXPECT_EQ(std::u16string(text), c.expected);
        // The size counts bytes and includes the terminator: the 16 characters of C:\Program Files
        // give (16 + 1) * 2 = 34.
        EXPECT_EQ(bytes, (std::char_traits<char16_t>::length(c.expected) + 1) * 2);
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    }
    HKEY key = nullptr;
    // The two view flags contradict each other, so asking for both is refused.
    EXPECT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY, &key),
        ERROR_INVALID_PARAMETER);
}

TEST_F(WinReg, QueryProbesSizeAndReportsMoreData)
{
    // Opened for querying only, which is why the RegSetValueExW call further down is denied.
    HKEY key = Open(u"Software\\Vendor\\Drivers", KEY_QUERY_VALUE | KEY_WOW64_32KEY);
    struct Case
    {
        const char* name;
        bool narrow;
        const char* value;
        std::string expected; // the bytes the value reads as
    };
    // Lengths are given explicitly because the expected bytes contain NULs that would end a plain
    // literal early. Café with its terminator is 5 UTF-16 units, 10 bytes, but 6 bytes in UTF-8,
    // where é takes two.
    const Case cases[] = {
        {"W keeps UTF-16 with its NUL", false, "DriverName", std::string("C\0a\0f\0\xE9\0\0\0", 10)},
        {"A converts to UTF-8 with its NUL", true, "DriverName", std::string("Caf\xC3\xA9\0", 6)},
        {"W of a text without NUL", false, "NoNul", std::string("A\0B\0", 4)},
        {"A adds no NUL that was not stored", true, "NoNul", "AB"},
        {"A leaves a DWORD as it is", true, "Delay", std::string("\3\0\0\0", 4)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Widening character by character is enough because the value names in the table are plain
        // ASCII.
        const std::u16string wideName(c.value, c.value + std::strlen(c.value));
        auto query = [&](BYTE* data, DWORD* bytes) {
            return c.narrow ? RegQueryValueExA(key, c.value, nullptr, nullptr, data, bytes)
                            : RegQueryValueExW(key, wideName.c_str(), nullptr, nullptr, data, bytes);
        };
        DWORD bytes = 0;
        // With no buffer the call succeeds and only reports the size needed.
        ASSERT_EQ(query(nullptr, &bytes), ERROR_SUCCESS);
        EXPECT_EQ(bytes, c.expected.size());

        BYTE buffer[32];
        // One byte short: a 10-byte value is offered 9, and the call fails but still answers 10,
        // so a caller can retry with the right size.
        bytes = static_cast<DWORD>(c.expected.size() - 1);
        EXPECT_EQ(query(buffer, &bytes), ERROR_MORE_DATA);
        EXPECT_EQ(bytes, c.expected.size());

        // The fill pattern lets the last check of the loop see a write past the reported length.
        std::memset(buffer, 0x7F, sizeof buffer);
        bytes = sizeof buffer;
        ASSERT_EQ(query(buffer, &bytes), ERROR_SUCCESS);
        ASSERT_EQ(bytes, c.expected.size());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), bytes), c.expected);
        EXPECT_EQ(buffer[bytes], 0x7F);
    }
    DWORD bytes = 4;
    BYTE buffer[4];
    EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, nullptr, buffer, &bytes), ERROR_FILE_NOT_FOUND);
    // A data buffer without a size pointer is refused, since the call could not know its capacity.
    EXPECT_EQ(RegQueryValueExW(key, u"Delay", nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExW(key, u"Delay", 0, REG_DWORD, buffer, 4), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    EXPECT_EQ(RegQueryValueExW(key, u"Delay", nullptr, nullptr, buffer, &bytes), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(WinReg, EnumeratesSubKeysInNameOrder)
{
    HKEY key = Open(u"Software\\Vendor\\Drivers", KEY_READ | KEY_WOW64_32KEY);
    DWORD subKeys = 0;
    DWORD maxChars = 0;
    DWORD values = 0;
    WCHAR keyClass[260];
    // In as the buffer's capacity, out as the class length, which is 0 because the seed gives the
    // key no class.
    DWORD classChars = 260;
    ASSERT_EQ(RegQueryInfoKeyW(key, keyClass, &classChars, nullptr, &subKeys, &maxChars, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 2u);
    // The longest subkey name, alpha, has 5 characters; the terminator is not counted.
    EXPECT_EQ(maxChars, 5u);
    EXPECT_EQ(values, 4u);
    EXPECT_EQ(classChars, 0u);

    // The order ignores case. By character code, Beta would come first, since B is 0x42 and a is
    // 0x61.
    const char16_t* expected[] = {u"alpha", u"Beta"};
    for (DWORD i = 0; i < 2; ++i)
    {
        WCHAR name[255];
        DWORD chars = 255;
        ASSERT_EQ(RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(std::u16string(name), expected[i]);
        EXPECT_EQ(chars, std::char_traits<char16_t>::length(expected[i]));
        // A capacity equal to the name's length leaves no room for the terminator: 5 is too small
        // for alpha, which needs 6.
        chars = static_cast<DWORD>(std::char_traits<char16_t>::length(expected[i]));
        EXPECT_EQ(RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    }
    WCHAR name[255];
    DWORD chars = 255;
    // Index 2 is one past the last of the two subkeys, which is how a caller's loop learns that it
    // is done.
    EXPECT_EQ(RegEnumKeyExW(key, 2, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);

    // The right to query values does not include the right to enumerate subkeys.
    HKEY narrow = Open(u"Software", KEY_QUERY_VALUE);
    EXPECT_EQ(RegEnumKeyExW(narrow, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_ACCESS_DENIED);
    RegCloseKey(narrow);
}

TEST_F(WinReg, CreateSetAndDeleteValues)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Company\\App", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    // The 39 elements not listed are zero, so the round trip also covers a value with many NUL
    // bytes.
    const BYTE placement[44] = {44, 0, 0, 0, 1};
    ASSERT_EQ(RegSetValueExW(key, u"WP", 0, REG_BINARY, placement, sizeof placement), ERROR_SUCCESS);
    // Three bytes: two for é in UTF-8 and the literal's own terminator.
    ASSERT_EQ(RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>("\xC3\xA9"), 3),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // The same path in lower case must open the existing key, not create a second one.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"software\\company\\app", 0, nullptr, 0,
                              KEY_READ | KEY_SET_VALUE, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
    BYTE read[64];
    DWORD bytes = sizeof read;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExW(key, u"WP", nullptr, &type, read, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 44u);
    EXPECT_EQ(std::memcmp(read, placement, 44), 0);
    // The previous query left 44 here, so the full capacity is restored.
    bytes = sizeof read;
    ASSERT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, read, &bytes), ERROR_SUCCESS);
    // Written through the 8-bit call and read through the wide one, the text comes back as two
    // UTF-16 units, é and its terminator, 4 bytes in all.
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(read), bytes / 2), std::u16string(u"\u00e9\0", 2));

    // Value names ignore case too: wp removes WP, so the second delete and the query after it find
    // nothing.
    EXPECT_EQ(RegDeleteValueW(key, u"wp"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, u"wp"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExW(key, u"WP", nullptr, nullptr, nullptr, &bytes), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

} // namespace
