/*
 * Checks the small counted classes that carry a value: LHolder, LWrapper, LPair,
 * LWrapperStringable and LTaggableObject. Objects are created into an RCPtr, read back through it,
 * and compared by value, by UTF-8 text or by reference count. The types at the top supply what the
 * templates need, such as a key-to-text function for LPair.
 */
#include "ovframework/ObjectBase/Holder.h"

#include "ovframework/ObjectBase/Pair.h"
#include "ovframework/ObjectBase/TaggableObject.h"
#include "ovframework/ObjectBase/ToString.h"
#include "ovframework/ObjectBase/Wrapper.h"
#include "ovframework/ObjectBase/WrapperStringable.h"
#include "ovframework/Utilities/Storage/StringT.h"

#include <gtest/gtest.h>
#include <string>

namespace OVTest
{
struct Plain
{
    int value = 7;
};

inline OV::StringT<WCHAR, char> IntKeyToString(const int& key)
{
    return OV::StringT<WCHAR, char>(std::to_string(key).c_str());
}

class Tagged : public OV::LTaggableObject
{
};
} // namespace OVTest

namespace
{
using namespace OV;
using Text = StringT<WCHAR, char>;
using IntPair = LPair<int, double, &OVTest::IntKeyToString, LTaggableObject>;

std::string Utf8(const Text& text)
{
    return text.ToUTF8().GetString();
}

TEST(RefCountedObject, DefaultTextNamesTheDynamicClass)
{
    RCPtr<LRefCountedObject> holder(new LHolder<double>());
    // ToString() is called through the base pointer, yet the text names LHolder<double>, so the
    // name comes from the run-time class.
    EXPECT_EQ(Utf8(holder->ToString()),
              "LRefCountedObject::ToString() not overridden. Returning TypeName: class OV::LHolder<double>");
}

TEST(LHolder, HoldsZeroOrTheGivenValue)
{
    RCPtr<LHolder<unsigned int>> zero = LHolder<unsigned int>::Create();
    EXPECT_EQ(zero->GetValue(), 0u);
    LHolder<unsigned int> three(3);
    EXPECT_EQ(three.GetValue(), 3u);
    zero->Value() = 5;
    EXPECT_EQ(zero->GetValue(), 5u);
}

TEST(LWrapper, DefaultConstructsTheWrappedClassAndCounts)
{
    RCPtr<LWrapper<OVTest::Plain>> wrapped(new LWrapper<OVTest::Plain>());
    EXPECT_EQ(wrapped->value, 7);
    EXPECT_EQ(wrapped->GetReferenceCount(), 1);
}

TEST(LPair, TextIsTheKeysTextWhateverTheValue)
{
    RCPtr<IntPair> pair(new IntPair(4, 2.5));
    EXPECT_EQ(Utf8(pair->ToString()), "4");
    EXPECT_EQ(pair->GetValue(), 2.5);
    // The free ToString() gives the same text as the method, and an empty text for an empty
    // reference.
    EXPECT_EQ(Utf8(ToString(ConstRCPtr<IntPair>(pair))), "4");
    EXPECT_TRUE(ToString(ConstRCPtr<IntPair>()).IsEmpty());
}

TEST(LWrapperStringable, WrappedTextConvertsThroughTheTagBase)
{
    RCPtr<LTaggableObject> tag = MakeStringTag(Text(u"abc"));
    EXPECT_EQ(Utf8(tag->ToString()), "abc");
    RCPtr<LStringTag> back(tag);
    EXPECT_EQ(static_cast<LTaggableObject*>(back.Get()), tag.Get());
    EXPECT_TRUE(back->GetValue() == u"abc");
    RCPtr<IntPair> notAPair(tag);
    EXPECT_TRUE(notAPair.IsEmpty());
    // Only tag and back count here; the cast to IntPair failed and added nothing.
    EXPECT_EQ(tag->GetReferenceCount(), 2);
}

TEST(LTaggableObject, TagIsHeldUntilDestruction)
{
    RCPtr<LHolder<int>> payload = LHolder<int>::Create();
    {
        RCPtr<OVTest::Tagged> empty(new OVTest::Tagged());
        EXPECT_TRUE(empty->GetTag().IsEmpty());
        RCPtr<OVTest::Tagged> tagged(new OVTest::Tagged());
        tagged->SetTag(ConstRCPtr<LRefCountedObject>(payload));
        // One reference is the local payload and one is the tag; destroying tagged at the end of
        // the block brings the count back to 1.
        EXPECT_EQ(payload->GetReferenceCount(), 2);
    }
    EXPECT_EQ(payload->GetReferenceCount(), 1);
}
} // namespace
