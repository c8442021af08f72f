/*
 * Checks how a KeyCode packs a key, its modifiers and their sides into numbers, and how it is
 * turned into text and back. Character keys sit in the low 16 bits of the code and virtual keys in
 * the bits from 16 up, marked by kVirtual. That split decides much of the behaviour: characters
 * lose Ctrl and Shift in parsing and matching, while virtual keys keep them.
 */
#include "ovframework/System/KeyCode.h"

#include <gtest/gtest.h>
#include <string>

namespace
{
using OV::KeyCode;
using Text = OV::StringT<WCHAR, char>;

std::string Utf8(const Text& text)
{
    return text.ToUTF8().GetString();
}

TEST(KeyCode, TextOfKeysBeforeAnyParse)
{
    struct Case
    {
        KeyCode key;
        const char* text;
        const char* name;
    };
    // KeyCodeToText gives the wording for display and KeyCodeToKeyName the form that can be
    // parsed. Character 1 is a control character and is shown as Ctrl+A although no modifier is
    // set. A key without a display text, such as virtual key 8, still gets its modifier prefix,
    // and virtual key 200 has neither text nor name.
    const Case cases[] = {
        {KeyCode(115, true, 0, KeyCode::kFlagAlt), "Alt+F4", "Alt+VKEY_F4"},
        {KeyCode(std::uint32_t{1}, 0), "Ctrl+A", "[1]"},
        {KeyCode(std::uint32_t{32}, 0), "", "[32]"},
        {KeyCode(std::uint32_t{'a'}, 0), "a", "[97]"},
        {KeyCode(8, true, 0, KeyCode::kFlagCtrl | KeyCode::kFlagShift), "Ctrl+Shift+",
         "Ctrl+Shift+VKEY_BACK"},
        {KeyCode(21, true, 0, 0), "Kana", "VKEY_HANGEUL"},
        {KeyCode(25, true, 0, 0), "Hanja", "VKEY_HANJA"},
        {KeyCode(146, true, 0, 0), "NEC Equal", "VKEY_OEM_FJ_JISHO"},
        {KeyCode(101, true, 0, KeyCode::kFlagCmd), "Cmd+Numpad 5", "Cmd+VKEY_NUMPAD5"},
        {KeyCode(200, true, 0, 0), "", ""},
        {KeyCode(), "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, Utf8(OV::KeyCodeToText(c.key)));
        EXPECT_EQ(c.name, Utf8(OV::KeyCodeToKeyName(c.key)));
    }
}

TEST(KeyCode, ParsesKeyTexts)
{
    struct Case
    {
        const WCHAR* text;
        std::uint32_t code;
    };
    // Names are read in any letter case. Ctrl before a character is dropped, so "Ctrl+A" gives
    // just 'A', while Alt is kept. Text that can't be resolved, such as an unknown name, an
    // unclosed bracket or an empty string, gives kVirtual with key number 0 instead of an error.
    // VKEY_SHIFT sets the kShift bit by itself.
    const Case cases[] = {
        {u"Alt+VKEY_F4", KeyCode::kAlt | KeyCode::kVirtual | (115u << 16)},
        {u"ctrl+shift+vkey_f5", KeyCode::kCtrl | KeyCode::kShift | KeyCode::kVirtual | (116u << 16)},
        {u"CTRL+SHIFT+VKEY_F5", KeyCode::kCtrl | KeyCode::kShift | KeyCode::kVirtual | (116u << 16)},
        {u"Command+VKEY_A", KeyCode::kCmd | KeyCode::kVirtual | (65u << 16)},
        {u"VKEY_SHIFT", KeyCode::kShift | KeyCode::kVirtual | (16u << 16)},
        {u"VKEY_NOSUCH", KeyCode::kVirtual},
        {u"Ctrl+A", 'A'},
        {u"Alt+a", KeyCode::kAlt | 'a'},
        {u"[65]", 65},
        {u"Alt+[9]", KeyCode::kAlt | 9},
        {u"[65", KeyCode::kVirtual},
        {u"", KeyCode::kVirtual},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Utf8(Text(c.text)));
        KeyCode key = OV::ParseKeyCode(Text(c.text));
        EXPECT_EQ(c.code, key.code);
        EXPECT_EQ(0u, key.sides);
        EXPECT_EQ(0, key.previousState);
    }
    EXPECT_EQ("Alt+VKEY_F4", Utf8(OV::KeyCodeToKeyName(OV::ParseKeyCode(Text(u"Alt+VKEY_F4")))));
}

TEST(KeyCode, ConstructorsPackModifiersAndSides)
{
    // The character is cut to 16 bits, so 0x10041 is stored as 0x41 and can't spill into the
    // modifier bits.
    KeyCode key(std::uint32_t{0x1'0041}, 0x1 | 0x2 | 0x8 | 0x20 | 0x40 | 0x100 | 0x200 | 0x400 | 0x1000);
    EXPECT_EQ(0x41u | KeyCode::kCtrl | KeyCode::kShift | KeyCode::kAlt | KeyCode::kCmd | KeyCode::kFifth,
              key.code);
    // The side flags 0x2, 0x20, 0x100 and 0x400 are repacked into a tighter mask, 0x66, so sides
    // can't be compared with the raw flags passed in.
    EXPECT_EQ(0x2u | 0x4u | 0x20u | 0x40u, key.sides);
    EXPECT_EQ(key.sides, KeyCode::GetModifierMask(0x1 | 0x2 | 0x8 | 0x20 | 0x40 | 0x100 | 0x200 | 0x400 | 0x1000));
    EXPECT_EQ(0u, KeyCode::GetModifierMask(0x2 | 0x10 | 0x80)) << "a side without its modifier";
    // 0x10 is a side flag without its modifier 0x8, so no side is recorded.
    KeyCode virtualKey(37, true, 1, 0x10);
    EXPECT_TRUE(virtualKey.IsVirtualKey());
    EXPECT_EQ(0u, virtualKey.sides);
    EXPECT_EQ(1, virtualKey.previousState);
    EXPECT_FALSE(KeyCode(37, false, 0, 0).IsVirtualKey());
    EXPECT_FALSE(KeyCode(std::uint32_t{'A'}, 0).IsVirtualKey());
}

TEST(KeyCode, FromVirtualKeyMarksDownKeysAndCarriesTheRepeatFlag)
{
    struct Case
    {
        std::uint32_t virtualKey;
        bool down;
        bool repeat;
        std::uint32_t modifiers;
        std::uint32_t code;
        // The table below shows the packing: key 0x41 going down gives 0x20410000, and going up it
        // lacks the 0x20000000 bit, so IsVirtualKey is false. Key 0x173 is cut to its low byte,
        // 0x73.
        std::uint8_t previous;
    } const kCases[] = {
        {0x41, true, false, 0, 0x20410000, 0},
        {0x41, true, true, 0, 0x20410000, 1},
        {0x41, false, true, 0, 0x00410000, 1},
        {0x173, true, false, 0x1 | 0x40 | 0x200, 0x20730000 | KeyCode::kCtrl | KeyCode::kAlt | KeyCode::kCmd, 0},
        {0x09, true, false, 0x8 | 0x1000, 0x20090000 | KeyCode::kShift | KeyCode::kFifth, 0},
    };
    for (const Case& c : kCases)
    {
        KeyCode key = KeyCode::FromVirtualKey(c.virtualKey, c.down, c.repeat, c.modifiers);
        EXPECT_EQ(key.code, c.code) << std::hex << c.virtualKey;
        EXPECT_EQ(key.sides, KeyCode::GetModifierMask(c.modifiers));
        EXPECT_EQ(key.previousState, c.previous);
        EXPECT_EQ(key.IsVirtualKey(), c.down);
    }
}

TEST(KeyCode, MatchesIgnoresCtrlAndShiftOfCharactersOnly)
{
    KeyCode plain(std::uint32_t{'A'}, 0);
    EXPECT_TRUE(KeyCode::Matches(KeyCode(std::uint32_t{'A'}, KeyCode::kFlagCtrl), plain));
    EXPECT_TRUE(KeyCode::Matches(KeyCode(std::uint32_t{'A'}, KeyCode::kFlagShift), plain));
    EXPECT_FALSE(KeyCode::Matches(KeyCode(std::uint32_t{'A'}, KeyCode::kFlagAlt), plain));
    // For a virtual key Shift is part of the identity, unlike for the characters above.
    EXPECT_FALSE(KeyCode::Matches(KeyCode(65, true, 0, KeyCode::kFlagShift), KeyCode(65, true, 0, 0)));
    // The previous state and the side (0x10 in 0x18) play no part in matching; both keys have
    // Shift, and that is enough.
    EXPECT_TRUE(KeyCode::Matches(KeyCode(65, true, 1, 0x18), KeyCode(65, true, 0, KeyCode::kFlagShift)));
}
} // namespace
