#pragma once

// A key as the framework passes it around: a character or a virtual-key code packed with the
// modifier keys, which side of each modifier is down, and the window layer's previous-state
// byte. Also its display text (menus), its parseable text (string tables) and the parser.
// Used on the user-interface thread.

#include "ovframework/Utilities/Storage/StringT.h"

#include <cstdint>

namespace OV
{
struct KeyCode
{
    static constexpr std::uint32_t kCtrl = 0x01000000;
    static constexpr std::uint32_t kShift = 0x02000000;
    static constexpr std::uint32_t kAlt = 0x04000000;
    static constexpr std::uint32_t kCmd = 0x08000000;
    static constexpr std::uint32_t kFifth = 0x10000000;
    static constexpr std::uint32_t kVirtual = 0x20000000;
    static constexpr std::uint32_t kNoKey = 0x80000000;
    static constexpr std::uint32_t kVirtualKeyMask = 0x00FF0000;
    static constexpr std::uint32_t kCharacterMask = 0x0000FFFF;

    // Modifier flags, as the window layer reads the keyboard.
    static constexpr std::uint32_t kFlagCtrl = 0x1;
    static constexpr std::uint32_t kFlagShift = 0x8;
    static constexpr std::uint32_t kFlagAlt = 0x40;
    static constexpr std::uint32_t kFlagCmd = 0x200;
    static constexpr std::uint32_t kFlagFifth = 0x1000;

    // The empty key.
    KeyCode() = default;
    // A character key; only the low 16 bits of character are used.
    KeyCode(std::uint32_t character, std::uint32_t modifierFlags);
    KeyCode(std::uint8_t virtualKey, bool isVirtual, std::uint8_t previous, std::uint32_t modifierFlags);
    KeyCode(std::uint32_t codeValue, std::uint32_t sidesValue, std::uint8_t previous)
        : code(codeValue), sides(sidesValue), previousState(previous)
    {
    }

    // A key message's code: the virtual key, kVirtual for a key-down and the modifiers, with the
    // repeat flag (auto-repeated down, or any up) in the previous-state byte.
    static KeyCode FromVirtualKey(std::uint32_t virtualKey, bool down, bool repeat, std::uint32_t modifierFlags);

    // The sides word for modifier flags: a bit for each modifier given with one of its sides.
    static std::uint32_t GetModifierMask(std::uint32_t modifierFlags);

    // Plain characters match apart from Ctrl and Shift; anything else only when equal.
    static bool Matches(const KeyCode& a, const KeyCode& b);
    bool IsVirtualKey() const;

    bool operator==(const KeyCode& other) const = default;

    std::uint32_t code = kNoKey;
    std::uint32_t sides = 0;
    std::uint8_t previousState = 0;
};

StringT<WCHAR, char> KeyCodeToText(const KeyCode& key);
StringT<WCHAR, char> KeyCodeToKeyName(const KeyCode& key);
KeyCode ParseKeyCode(const StringT<WCHAR, char>& text);
} // namespace OV
