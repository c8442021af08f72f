/*
 * Checks which ids a string table accepts, what SetString answers, and that lookup and sorting
 * compare ids by their exact characters. Both tests fill a table through Create or SetString and
 * read it back.
 */
#include "ovframework/Utilities/Storage/StringTable.h"

#include "ovframework/ObjectBase/RCPtr.h"

#include <gtest/gtest.h>

namespace
{
using Text = OV::StringT<WCHAR, char>;

TEST(StringTable, SetStringAddsReplacesAndRefusesAnEmptyId)
{
    OV::RCPtr<OV::LStringTable> table = OV::LStringTable::Create({});
    EXPECT_EQ(0, table->SetString(Text(u"LABEL"), Text(u"One")));
    EXPECT_EQ(1, table->SetString(Text(u"LABEL"), Text(u"Two")));
    EXPECT_EQ(E_INVALIDARG, table->SetString(Text(), Text(u"x")));
    EXPECT_EQ(1, table->GetCount());

    Text text(u"kept");
    // The id differs only in case, so the lookup fails and must leave the caller's text as it was.
    EXPECT_FALSE(table->GetString(Text(u"label"), text));
    EXPECT_TRUE(text == u"kept");
    EXPECT_TRUE(table->GetString(Text(u"LABEL"), text));
    EXPECT_TRUE(text == u"Two");
}

TEST(StringTable, CreateCopiesTheMapAndEntriesComeSortedById)
{
    OV::LStringTable::StringMap strings{{Text(u"b"), Text(u"2")}, {Text(u"B"), Text(u"1")}};
    OV::RCPtr<OV::LStringTable> table = OV::LStringTable::Create(strings);
    // Added to the map after Create, so the table must not know it.
    strings[Text(u"c")] = Text(u"3");
    table->SetString(Text(u"a"), Text(u"0"));
    OV::Array<OV::StringTableEntry> entries;
    table->GetSortedEntries(entries);
    ASSERT_EQ(3, entries.GetCount());
    // Sorted by character code: B is 0x42, a is 0x61, b is 0x62.
    EXPECT_TRUE(entries.ElementAt(0).id == u"B");
    EXPECT_TRUE(entries.ElementAt(1).id == u"a");
    EXPECT_TRUE(entries.ElementAt(2).id == u"b");
    Text unused;
    EXPECT_FALSE(table->GetString(Text(u"c"), unused));
}
} // namespace
