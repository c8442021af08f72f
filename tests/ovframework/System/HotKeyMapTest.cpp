/*
 * Checks a map from key codes to command names, filled either by Bind or from the entries of a
 * string table that share a prefix. A key belongs to at most one command, while a command may own
 * several keys. Lookups run both ways, and those that find nothing give an empty text, an empty
 * list or a default KeyCode instead of an error.
 */
#include "ovframework/System/HotKeyMap.h"

#include "ovframework/Utilities/Storage/StringTable.h"
#include "ovframework/notification/NotificationID.h"

#include <gtest/gtest.h>

namespace
{
using OV::HotKeyMap;
using OV::KeyCode;
using Text = OV::StringT<WCHAR, char>;

const KeyCode kAltF4(115, true, 0, KeyCode::kFlagAlt);
const KeyCode kCtrlS(std::uint32_t{'S'}, KeyCode::kFlagCtrl);

TEST(HotKeyMap, BindsEachKeyToOneCommand)
{
    HotKeyMap map;
    EXPECT_EQ(0, map.Bind(kAltF4, Text(u"CMD_EXIT")));
    EXPECT_EQ(0, map.Bind(kCtrlS, Text(u"CMD_EXIT")));
    // A bound key is refused whatever the command, even the one it already has; the first binding
    // stays in force, as the lookup of kAltF4 below shows.
    EXPECT_EQ(E_INVALIDARG, map.Bind(kAltF4, Text(u"CMD_OTHER")));
    EXPECT_EQ(E_INVALIDARG, map.Bind(kAltF4, Text(u"CMD_EXIT")));
    EXPECT_EQ(E_INVALIDARG, map.Bind(KeyCode(std::uint32_t{'x'}, 0), Text()));

    EXPECT_TRUE(map.FindCommand(kAltF4) == u"CMD_EXIT");
    // Character keys are matched without regard to Ctrl, so a plain S finds the Ctrl+S binding.
    // The virtual key on the next line needs its Alt and finds nothing.
    EXPECT_TRUE(map.FindCommand(KeyCode(std::uint32_t{'S'}, 0)) == u"CMD_EXIT");
    EXPECT_TRUE(map.FindCommand(KeyCode(115, true, 0, 0)).IsEmpty());
    EXPECT_FALSE(map.HasKeys(Text(u"CMD_OTHER")));
    EXPECT_FALSE(map.HasKeys(Text()));
    EXPECT_TRUE(map.HasKeys(Text(u"CMD_EXIT")));
    ASSERT_EQ(2, map.GetKeys(Text(u"CMD_EXIT")).GetCount());
    EXPECT_EQ(kAltF4, map.GetFirstKeyCodeOfCommand(Text(u"CMD_EXIT")));
    EXPECT_EQ(KeyCode(), map.GetFirstKeyCodeOfCommand(Text(u"CMD_UNKNOWN")));
    EXPECT_EQ(0, map.GetKeys(Text()).GetCount());
}

TEST(HotKeyMap, LoadsPrefixedEntriesInIdOrder)
{
    OV::RCPtr<OV::LStringTable> table(new OV::LStringTable());
    // CMD_X is stored before CMD_A with the same key. Loading goes in ID order, so CMD_A takes
    // Alt+F4 and CMD_X is left without keys, yet the load still returns 0.
    table->SetString(Text(u"GHK.CMD_X"), Text(u"Alt+VKEY_F4"));
    table->SetString(Text(u"GHK.CMD_A"), Text(u"Alt+VKEY_F4"));
    table->SetString(Text(u"GHK.NID_APP_SAVE"), Text(u"Ctrl+Shift+VKEY_S"));
    table->SetString(Text(u"LHK.CMD_LOCAL"), Text(u"VKEY_F1"));
    // The prefix has to match up to the dot: GHKX begins with GHK but its entry is not loaded.
    table->SetString(Text(u"GHKX.CMD_NEAR"), Text(u"VKEY_F2"));

    HotKeyMap map;
    EXPECT_EQ(E_INVALIDARG, map.LoadFromStringTable(nullptr, Text(u"GHK")));
    EXPECT_EQ(0, map.LoadFromStringTable(table.Get(), Text(u"GHK")));
    EXPECT_TRUE(map.FindCommand(kAltF4) == u"CMD_A");
    EXPECT_FALSE(map.HasKeys(Text(u"CMD_X")));
    EXPECT_TRUE(map.HasKeys(Text(u"NID_APP_SAVE")));
    EXPECT_FALSE(map.HasKeys(Text(u"CMD_LOCAL")));
    EXPECT_FALSE(map.HasKeys(Text(u"CMD_NEAR")));
}
TEST(HotKeyMap, CountsCommandsAndClears)
{
    HotKeyMap map;
    EXPECT_EQ(0, map.GetCount());
    map.Bind(kAltF4, Text(u"CMD_EXIT"));
    map.Bind(kCtrlS, Text(u"CMD_EXIT"));
    map.Bind(KeyCode(115, true, 0, 0), Text(u"CMD_OTHER"));
    // The count is of commands, not keys: three bindings, two of them for CMD_EXIT, give 2.
    EXPECT_EQ(2, map.GetCount());
    map.Clear();
    EXPECT_EQ(0, map.GetCount());
    EXPECT_TRUE(map.FindCommand(kAltF4).IsEmpty());
    EXPECT_EQ(0, map.Bind(kAltF4, Text(u"CMD_OTHER")));
}

TEST(HotKeyMap, LookupsOfUnknownCommandsLeaveTheIdTableAlone)
{
    HotKeyMap map;
    const Text unknown(u"CMD_NEVER_BOUND_ANYWHERE");
    // Taken before the lookups, because asking for an unknown name must not register it as a new
    // ID in this shared table.
    int before = OV::GetNotificationIDTable().GetCount();
    EXPECT_FALSE(map.HasKeys(unknown));
    EXPECT_EQ(0, map.GetKeys(unknown).GetCount());
    EXPECT_EQ(KeyCode(), map.GetFirstKeyCodeOfCommand(unknown));
    EXPECT_EQ(before, OV::GetNotificationIDTable().GetCount());
    EXPECT_EQ(nullptr, OV::FindNotificationID(unknown.GetString()));
}
} // namespace
