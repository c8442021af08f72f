/*
 * Checks that type names come out in one fixed spelling: a class or enum keyword before type
 * names, also inside template arguments, const behind the type, no space after commas, and
 * char16_t written as wchar_t. TypeName() starts from a type, while FormatDemangledTypeName() is
 * given demangled text directly, which covers spellings that are awkward to obtain from a real
 * type.
 */
#include "ovframework/ObjectBase/TypeName.h"

#include <gtest/gtest.h>

namespace OVTest
{
class Probe
{
};
template <class T> class Box
{
};
template <class A, class B> class Two
{
};
// Mixes a class with integer arguments, which must be written as plain numbers with no keyword or
// suffix.
template <class T, int Init, int Grow> class Slots
{
};
// A scoped enum, yet its name is expected with enum alone and not enum class.
enum class Color
{
    Red
};
} // namespace OVTest

namespace
{
using namespace OV;
using namespace OVTest;

TEST(TypeName, WritesNamesAsRunTimeTypeInformationDoes)
{
    struct Case
    {
        const char* name;
        std::string actual;
        const char* expected;
    };
    const Case cases[] = {
        {"class", TypeName<Probe>(), "class OVTest::Probe"},
        {"pointer", TypeName<Probe*>(), "class OVTest::Probe *"},
        {"builtin argument", TypeName<Box<double>>(), "class OVTest::Box<double>"},
        {"two-word argument", TypeName<Box<unsigned int>>(), "class OVTest::Box<unsigned int>"},
        {"wide character", TypeName<Box<char16_t>>(), "class OVTest::Box<wchar_t>"},
        {"class arguments", TypeName<Two<Probe, Probe*>>(),
         "class OVTest::Two<class OVTest::Probe,class OVTest::Probe *>"},
        {"numbers", TypeName<Slots<Probe, 256, 0>>(), "class OVTest::Slots<class OVTest::Probe,256,0>"},
        {"nested", TypeName<Box<Box<int>>>(), "class OVTest::Box<class OVTest::Box<int>>"},
        {"enum", TypeName<Color>(), "enum OVTest::Color"},
        {"const reference", FormatDemangledTypeName("OV::StringT<char16_t, char> const&"),
         "class OV::StringT<wchar_t,char> const &"},
        {"leading const pointer", FormatDemangledTypeName("const OV::LFont*"), "class OV::LFont const *"},
        {"suffixed numbers", FormatDemangledTypeName("OV::X<256u, 1ul>"), "class OV::X<256,1>"},
        {"anonymous namespace", FormatDemangledTypeName("OV::Box<(anonymous namespace)::Local*>"),
         "class OV::Box<class (anonymous namespace)::Local *>"},
        {"function address",
         FormatDemangledTypeName("OV::W<OV::S<char16_t, char>, &OV::F(OV::S<char16_t, char> const&)>"),
         "class OV::W<class OV::S<wchar_t,char>,&OV::F(class OV::S<wchar_t,char> const &)>"},
        {"unrecognised text is kept", FormatDemangledTypeName("{lambda()#1}"), "{lambda()#1}"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // actual is a std::string, so this compares the characters and not two pointers.
        EXPECT_EQ(c.actual, c.expected);
    }
}
} // namespace
