/*
 * Packs a key press into one 32-bit code and converts it to and from text. A code holds either a
 * character in its low bits or a virtual key number from bit 16 up, together with modifier bits;
 * sides records finer modifier detail separately. The name tables are built once and serve both
 * directions: KeyCodeToText writes display names, KeyCodeToKeyName writes VKEY_ names or bracketed
 * numbers, and ParseKeyCode reads the latter two as well as a plain last character. Matches
 * decides when two codes count as the same key.
 */
#include "ovframework/System/KeyCode.h"

#include <map>
#include <string>

namespace OV
{
namespace
{
using Text = StringT<WCHAR, char>;

// One named virtual key. The name lacks the VKEY_ prefix, which Add puts in front. A null display
// adds no display text, so an alias row leaves the text of an earlier row with the same code in
// place.
struct KeyNameRow
{
    std::uint8_t code;
    const char* name;
    const char* display;
};

// Rows whose names and display names are not generated from a range.
const KeyNameRow kKeyNames[] = {
    {8, "BACK", nullptr},
    {9, "TAB", nullptr},
    {12, "CLEAR", "Clear"},
    {13, "RETURN", "Return"},
    {16, "SHIFT", "Shift"},
    {17, "CONTROL", "Control"},
    {18, "MENU", "Menu"},
    {19, "PAUSE", "Pause"},
    {20, "CAPITAL", "Capital"},
    {21, "KANA", "Kana"},
    {21, "HANGEUL", nullptr},
    {21, "HANGUL", nullptr},
    {23, "JUNJA", "Junja"},
    {24, "FINAL", "Final"},
    {25, "HANJA", "Hanja"},
    {25, "KANJI", nullptr},
    {27, "ESCAPE", "Escape"},
    {28, "CONVERT", "Convert"},
    {29, "NONCONVERT", "Non-convert"},
    {30, "ACCEPT", "Accept"},
    {31, "MODECHANGE", "Mode Change"},
    {32, "SPACE", "Space"},
    {33, "PAGEUP", "Page Up"},
    {34, "PAGEDN", "Page Down"},
    {35, "END", "End"},
    {36, "HOME", "Home"},
    {37, "LEFT", "Left Arrow"},
    {38, "UP", "Up Arrow"},
    {39, "RIGHT", "Right Arrow"},
    {40, "DOWN", "Down Arrow"},
    {41, "SELECT", "Select"},
    {42, "PRINT", "Print"},
    {43, "EXECUTE", "Execute"},
    {44, "SNAPSHOT", "Snapshot"},
    {45, "INSERT", "Insert"},
    {46, "DELETE", "Del"},
    {47, "HELP", "Help"},
    {91, "LWIN", "Left Win"},
    {92, "RWIN", "Right Win"},
    {93, "APPS", "Apps"},
    {95, "SLEEP", "Sleep"},
    {106, "MULTIPLY", "*"},
    {107, "ADD", "+"},
    {108, "SEPARATOR", "Separator"},
    {109, "SUBTRACT", "-"},
    {110, "DECIMAL", "."},
    {111, "DIVIDE", "/"},
    {144, "NUMLOCK", "Numlock"},
    {145, "SCROLL", "Scroll"},
    {146, "OEM_NEC_EQUAL", "NEC Equal"},
    {146, "OEM_FJ_JISHO", nullptr},
    {147, "OEM_FJ_MASSHOU", "Masshou"},
    {148, "OEM_FJ_TOUROKU", "Touroku"},
    {149, "OEM_FJ_LOYA", "Loya"},
    {150, "OEM_FJ_ROYA", "Roya"},
    {160, "LSHIFT", "Left Shift"},
    {161, "RSHIFT", "Right Shift"},
    {162, "LCONTROL", "Left Control"},
    {163, "RCONTROL", "Right Control"},
    {164, "LMENU", "Left Menu"},
    {165, "RMENU", "Right Menu"},
    {166, "BROWSER_BACK", "Browser Back"},
    {167, "BROWSER_FORWARD", "Browser Forward"},
    {168, "BROWSER_REFRESH", "Browser Refresh"},
    {169, "BROWSER_STOP", "Browser Stop"},
    {170, "BROWSER_SEARCH", "Browser Search"},
    {171, "BROWSER_FAVORITES", "Browser Favorites"},
    {172, "BROWSER_HOME", "Browser Home"},
    {173, "VOLUME_MUTE", "Volume Mute"},
    {174, "VOLUME_DOWN", "Volume Down"},
    {175, "VOLUME_UP", "Volume Up"},
    {176, "MEDIA_NEXT_TRACK", "Media Next Track"},
    {177, "MEDIA_PREV_TRACK", "Media Prev Track"},
    {178, "MEDIA_STOP", "Media Stop"},
    {179, "MEDIA_PLAY_PAUSE", "Media Play Pause"},
    {180, "LAUNCH_MAIL", "Launch Mail"},
    {181, "LAUNCH_MEDIA_SELECT", "Launch Media Select"},
    {182, "LAUNCH_APP1", "Launch App 1"},
    {183, "LAUNCH_APP2", "Launch App 2"},
};

// Lookup tables for key names. Several names may share a code, so name to code is many-to-one,
// while each reverse map keeps one text per code.
struct KeyNameMaps
{
    // Ordered as StringT orders texts: code units compared unsigned.
    std::map<std::u16string, std::uint8_t> nameToCode;
    // Holds the name that sorts first, not the one listed first: code 21 gives VKEY_HANGEUL,
    // although its display text is "Kana".
    std::map<std::uint8_t, std::u16string> codeToFirstName;
    std::map<std::uint8_t, std::u16string> codeToDisplay;

    void Add(std::uint8_t code, const std::string& word, const std::string& display)
    {
        // Copying char by char into UTF-16 is enough because the names are plain ASCII.
        nameToCode[std::u16string(u"VKEY_") + std::u16string(word.begin(), word.end())] = code;
        if (!display.empty())
        {
            codeToDisplay[code] = std::u16string(display.begin(), display.end());
        }
    }

    KeyNameMaps()
    {
        for (const KeyNameRow& row : kKeyNames)
        {
            Add(row.code, row.name, row.display != nullptr ? row.display : "");
        }
        for (int digit = 0; digit <= 9; ++digit)
        {
            std::string text(1, static_cast<char>('0' + digit));
            // The top-row digits use their ASCII codes, so 5 is 53, while the numeric pad starts
            // at 96, so Numpad 5 is 101.
            Add(static_cast<std::uint8_t>(48 + digit), text, text);
            Add(static_cast<std::uint8_t>(96 + digit), "NUMPAD" + text, "Numpad " + text);
        }
        for (char letter = 'A'; letter <= 'Z'; ++letter)
        {
            Add(static_cast<std::uint8_t>(letter), std::string(1, letter), std::string(1, letter));
        }
        for (int f = 1; f <= 24; ++f)
        {
            // F1 is 112 and F24 is 135.
            Add(static_cast<std::uint8_t>(111 + f), "F" + std::to_string(f), "F" + std::to_string(f));
        }
        // Must come after all names are added. The map is walked in sorted order and emplace does
        // not overwrite, so the first name of each code stays.
        for (const auto& [name, code] : nameToCode)
        {
            codeToFirstName.emplace(code, name);
        }
    }
};

// The tables are built on the first call and are read-only afterwards.
const KeyNameMaps& Maps()
{
    static const KeyNameMaps maps;
    return maps;
}

// Translates the caller's modifier flags into the bits stored in a code. Flags without a
// counterpart here are dropped.
std::uint32_t ModifierBits(std::uint32_t flags)
{
    std::uint32_t bits = 0;
    bits |= (flags & KeyCode::kFlagCtrl) != 0 ? KeyCode::kCtrl : 0;
    bits |= (flags & KeyCode::kFlagShift) != 0 ? KeyCode::kShift : 0;
    bits |= (flags & KeyCode::kFlagAlt) != 0 ? KeyCode::kAlt : 0;
    bits |= (flags & KeyCode::kFlagCmd) != 0 ? KeyCode::kCmd : 0;
    bits |= (flags & KeyCode::kFlagFifth) != 0 ? KeyCode::kFifth : 0;
    return bits;
}

// Sets bit n when both flags of pair n are present. Flags 0x38 contain 0x18 and 0x28, so the
// result is 3; 0x08 alone completes no pair and gives 0.
std::uint32_t SidesOf(std::uint32_t flags)
{
    static const std::uint32_t kPairs[] = {0x18, 0x28, 0x3, 0x5, 0xC0, 0x140, 0x600, 0xA00};
    std::uint32_t sides = 0;
    for (std::uint32_t bit = 0; bit < 8; ++bit)
    {
        if ((flags & kPairs[bit]) == kPairs[bit])
        {
            sides |= 1u << bit;
        }
    }
    return sides;
}

// Writes the words in a fixed order, so equal modifiers give equal text. The kFifth bit has no
// word.
Text ModifierWords(std::uint32_t code)
{
    Text text;
    if ((code & KeyCode::kCtrl) != 0)
    {
        text += Text(u"Ctrl+");
    }
    if ((code & KeyCode::kAlt) != 0)
    {
        text += Text(u"Alt+");
    }
    if ((code & KeyCode::kShift) != 0)
    {
        text += Text(u"Shift+");
    }
    if ((code & KeyCode::kCmd) != 0)
    {
        text += Text(u"Cmd+");
    }
    return text;
}

Text FromU16(const std::u16string& text)
{
    return Text(text.c_str());
}
} // namespace

// Character bits outside the mask are cut off, so they cannot spill into the rest of the code.
KeyCode::KeyCode(std::uint32_t character, std::uint32_t modifierFlags)
    : code((character & kCharacterMask) | ModifierBits(modifierFlags)), sides(SidesOf(modifierFlags))
{
}

std::uint32_t KeyCode::GetModifierMask(std::uint32_t modifierFlags)
{
    return SidesOf(modifierFlags);
}

KeyCode::KeyCode(std::uint8_t virtualKey, bool isVirtual, std::uint8_t previous, std::uint32_t modifierFlags)
    : code((static_cast<std::uint32_t>(virtualKey) << 16) | (isVirtual ? kVirtual : 0) |
           ModifierBits(modifierFlags)),
      sides(SidesOf(modifierFlags)), previousState(previous)
{
}

// The down state becomes the kVirtual bit. A release therefore has a different code from the press
// and does not match a binding parsed from a VKEY_ name.
KeyCode KeyCode::FromVirtualKey(std::uint32_t virtualKey, bool down, bool repeat, std::uint32_t modifierFlags)
{
    return KeyCode(static_cast<std::uint8_t>(virtualKey & 0xFF), down, repeat ? 1 : 0, modifierFlags);
}

bool KeyCode::Matches(const KeyCode& a, const KeyCode& b)
{
    const std::uint32_t keyBits = kNoKey | kVirtualKeyMask;
    // Two character keys are compared without Ctrl and Shift, because the character already
    // reflects them: Ctrl+A arrives as 1, and Shift turns a into A. Alt and the remaining bits
    // must still agree.
    if ((a.code & keyBits) == 0 && (b.code & keyBits) == 0)
    {
        return ((a.code ^ b.code) & ~(kCtrl | kShift)) == 0;
    }
    // With a virtual key or kNoKey involved, the whole code must be equal, modifiers included. The
    // sides and previous state play no part.
    return a.code == b.code;
}

bool KeyCode::IsVirtualKey() const
{
    return (code & kVirtualKeyMask) != 0 && (code & kNoKey) == 0 && (code & kVirtual) != 0;
}

Text KeyCodeToText(const KeyCode& key)
{
    Text text = ModifierWords(key.code);
    // Without a key only the held modifiers are shown, such as "Ctrl+Shift+".
    if ((key.code & KeyCode::kNoKey) != 0)
    {
        return text;
    }
    auto virtualKey = static_cast<std::uint8_t>((key.code & KeyCode::kVirtualKeyMask) >> 16);
    if (virtualKey != 0)
    {
        auto found = Maps().codeToDisplay.find(virtualKey);
        // A key without a display text, such as 8 (BACK), leaves just the modifier words.
        if (found != Maps().codeToDisplay.end())
        {
            text += FromU16(found->second);
        }
        return text;
    }
    std::uint32_t c = key.code & KeyCode::kCharacterMask;
    // Control characters 1 to 26 stand for Ctrl with a letter: 3 plus 64 is 67, so the text is
    // "Ctrl+C" when no modifier bits are set. Characters outside both ranges, such as the space,
    // add nothing.
    if (c >= 1 && c <= 26)
    {
        text += Text(u"Ctrl+");
        text += static_cast<WCHAR>(c + 64);
    }
    else if (c >= 33 && c <= 126)
    {
        text += static_cast<WCHAR>(c);
    }
    return text;
}

// Writes the form that ParseKeyCode reads: Ctrl with key 116 becomes "Ctrl+VKEY_F5", and character
// 65 becomes "[65]".
Text KeyCodeToKeyName(const KeyCode& key)
{
    Text text = ModifierWords(key.code);
    if ((key.code & KeyCode::kNoKey) != 0)
    {
        return text;
    }
    auto virtualKey = static_cast<std::uint8_t>((key.code & KeyCode::kVirtualKeyMask) >> 16);
    if (virtualKey != 0)
    {
        auto found = Maps().codeToFirstName.find(virtualKey);
        if (found != Maps().codeToFirstName.end())
        {
            text += FromU16(found->second);
        }
        return text;
    }
    return text + Text::Format(u"[%d]", static_cast<int>(key.code & KeyCode::kCharacterMask));
}

// Tries three forms in turn: a VKEY_ name, a character number in brackets, then the last character
// of the text. Modifier words are found anywhere before that, whatever their order or letter case.
KeyCode ParseKeyCode(const Text& text)
{
    KeyCode result(KeyCode::kVirtual, 0, 0);
    Text upper = text.ToUpper();
    bool ctrl = upper.Find(Text(u"CTRL")) >= 0;
    bool alt = upper.Find(Text(u"ALT")) >= 0;
    bool shift = upper.Find(Text(u"SHIFT")) >= 0;
    bool cmd = upper.Find(Text(u"COMMAND")) >= 0;
    int name = upper.Find(Text(u"VKEY_"));
    if (name >= 0)
    {
        // The name runs to the end of the text, so modifiers have to stand in front: "Ctrl+VKEY_A"
        // looks up "VKEY_A" and gives 65.
        auto found = Maps().nameToCode.find(std::u16string(upper.GetString() + name));
        // An unknown name gives virtual key 0, for which IsVirtualKey answers false.
        std::uint32_t code = found != Maps().nameToCode.end() ? found->second : 0;
        result.code = (code << 16) | KeyCode::kVirtual | (ctrl ? KeyCode::kCtrl : 0) |
                      (shift ? KeyCode::kShift : 0) | (alt ? KeyCode::kAlt : 0) | (cmd ? KeyCode::kCmd : 0);
        return result;
    }
    // Of the modifiers, only Alt is passed on to the two character forms; Matches ignores Ctrl and
    // Shift for characters anyway.
    std::uint32_t altFlag = alt ? KeyCode::kFlagAlt : 0;
    int open = text.Find(Text(u"["));
    if (open >= 0)
    {
        int close = text.Find(Text(u"]"));
        if (close >= 0)
        {
            // In "Alt+[65]" the brackets are at 4 and 7, so two characters from 5 are read and the
            // result is character 65 with Alt. A closing bracket before the opening one gives 0.
            int number = close > open ? text.Mid(open + 1, close - open - 1).ToInt() : 0;
            result = KeyCode(static_cast<std::uint32_t>(number), altFlag);
        }
        // Any text with an opening bracket ends here, so the [ key itself has to be written as
        // "[91]".
        return result;
    }
    int length = text.GetLength();
    if (length > 0)
    {
        // Reads the original text, not the upper-case copy, so the letter keeps its case: "Ctrl+s"
        // gives 115, not 83. Empty text returns the initial value.
        result = KeyCode(static_cast<std::uint32_t>(text.GetString()[length - 1]), altFlag);
    }
    return result;
}
} // namespace OV
