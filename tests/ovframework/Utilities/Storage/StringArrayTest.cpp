/*
 * Looks up texts in a string array by content and by buffer address, and checks that appending one
 * array to another shares the buffers instead of copying characters. Make builds the arrays from
 * literals.
 */
#include "ovframework/Utilities/Storage/StringArray.h"

#include <gtest/gtest.h>

namespace
{
using namespace OV;
using Text = StringT<WCHAR, char>;
using Texts = StringArrayT<WCHAR, char>;

// Each item is built separately from its literal, so equal items still have buffers at different
// addresses, which the search by buffer relies on.
Texts Make(std::initializer_list<const WCHAR*> items)
{
    Texts texts;
    for (const WCHAR* item : items)
    {
        texts.PushBack(Text(item));
    }
    return texts;
}

TEST(StringArrayT, FindSearchesFromStartByBufferOrText)
{
    Texts texts = Make({u"Abc", u"def", u"abc"});
    struct Case
    {
        const char* name;
        const WCHAR* text;
        bool caseSensitive;
        int start;
        int expected;
    };
    // Searching for aBC without case stops at index 0; from index 1 it passes def and gives 2.
    const Case cases[] = {
        {"exact", u"abc", true, 0, 2},
        {"folded", u"aBC", false, 0, 0},
        {"folded from start", u"aBC", false, 1, 2},
        {"not found", u"xyz", false, 0, -1},
        {"start past the count", u"abc", true, 7, -1},
        {"negative start is past the count", u"abc", true, -1, -1},
        {"prefix is not equal", u"ab", false, 0, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(texts.Find(Text(c.text), c.caseSensitive, c.start), c.expected);
    }
    EXPECT_EQ(Texts().Find(Text(u"abc"), true, 0), -1);
}

TEST(StringArrayT, FindByBufferMatchesTheAddressOnly)
{
    Texts texts = Make({u"NID_IDLE", u"NID_IDLE"});
    const WCHAR* second = texts.ElementAt(1).GetString();
    EXPECT_EQ(texts.FindByBuffer(second), 1);
    Text equal(u"NID_IDLE");
    EXPECT_EQ(texts.FindByBuffer(equal.GetString()), -1);
    // A shared copy has the same characters, so Find by buffer identity finds it.
    Text shared = texts.ElementAt(0);
    EXPECT_EQ(texts.FindByBuffer(shared.GetString()), 0);
}

TEST(StringArrayT, AppendsShareTheStrings)
{
    Texts texts = Make({u"a", u"b"});
    Texts copy;
    // The result is the new count.
    EXPECT_EQ(copy.AppendAll(texts), 2);
    EXPECT_EQ(copy.ElementAt(1).GetString(), texts.ElementAt(1).GetString());
    EXPECT_TRUE(copy.IsEqual(texts));
    // Replaces only the copy's reference to the buffer; the source array keeps its own text, so
    // the two now differ.
    copy.ElementAt(0) = Text(u"z");
    EXPECT_FALSE(copy.IsEqual(texts));
}
} // namespace
