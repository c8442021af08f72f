/*
 * Checks the exceptions that combine a standard exception class with a common ExceptionBase, and
 * the texts they carry. The throw helpers put a kind chosen by class, an optional detail, the
 * function, the source and the line into one text, which is read back through what() or What().
 * Result codes take the same path once CheckResult finds them negative. The last part covers the
 * message for a numeric exception id, whose format comes from an installable source or else from a
 * built-in text.
 */
#include "ovframework/ObjectBase/Exception.h"

#include "ovframework/ObjectBase/ExceptionIdText.h"
#include "ovframework/ObjectBase/FailedResultException.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace
{
using namespace OV;

// Throws a copy whose type is the static type Thrown, so pass the object as its full class and not
// through a base reference. Any other type ends in the second handler and gives false instead of
// escaping into the test.
template <class Caught, class Thrown> bool IsCaughtAs(const Thrown& thrown)
{
    try
    {
        throw thrown;
    }
    catch (const Caught&)
    {
        return true;
    }
    catch (...)
    {
        return false;
    }
}

TEST(Exception, TextJoinsKindDetailFunctionSourceAndLine)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* expected;
    };
    // The texts are made while this table is being built, before the loop sets its trace.
    const Case cases[] = {
        {"no detail",
         MakeExceptionText("Runtime Error", "", "OV::LRefCountedObject::SetUnshareable",
                           "ObjectBase\\RefCountedObject", 29),
         "Runtime Error : OV::LRefCountedObject::SetUnshareable : ObjectBase\\RefCountedObject : Line 29"},
        {"detail",
         MakeExceptionText("Runtime Error", "read", "OV::File::Read", "Utilities\\Storage\\OVFile", 500),
         "Runtime Error : read : OV::File::Read : Utilities\\Storage\\OVFile : Line 500"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.expected);
    }
}

TEST(Exception, ThrowHelpersWriteTheKindOfTheirClass)
{
    // Copies the text into a string while the exception is still alive. If nothing is thrown the
    // result is empty, which matches none of the expected texts.
    auto textOf = [](auto thrower) -> std::string {
        try
        {
            thrower();
        }
        catch (const ExceptionBase& e)
        {
            return e.What();
        }
        return {};
    };
    // Three arguments mean no detail: function, source and line follow the kind directly.
    EXPECT_EQ(
        textOf([] { ThrowException<std::domain_error>("OV::LRenderer::Create", "Renderer\\Renderer", 129); }),
        "Domain Error : OV::LRenderer::Create : Renderer\\Renderer : Line 129");
    EXPECT_EQ(textOf([] {
                  ThrowException<std::invalid_argument>("Invalid ResizeType passed to DrawBitmap.",
                                                        "OV::LGDIRenderer::DrawBitmap",
                                                        "Renderer\\Gdi\\GDIRenderer", 559);
              }),
              "Invalid Argument : Invalid ResizeType passed to DrawBitmap. : OV::LGDIRenderer::DrawBitmap : "
              "Renderer\\Gdi\\GDIRenderer : Line 559");
    // A null pointer is reported as a runtime error, with "Null Pointer" placed ahead of the
    // detail.
    EXPECT_EQ(
        textOf([] {
            ThrowNullPointer("LMainControl couldn't find viewDevice", "OV::LMainControl::Initialize",
                             "UI\\Common\\MainControl", 39);
        }),
        "Runtime Error : Null Pointer : LMainControl couldn't find viewDevice : OV::LMainControl::Initialize "
        ": UI\\Common\\MainControl : Line 39");
    EXPECT_EQ(textOf([] { ThrowException<std::logic_error>("x", "f", "s", 1); }),
              "Logic Error : x : f : s : Line 1");
    EXPECT_EQ(textOf([] { ThrowException<std::out_of_range>("f", "s", 2); }),
              "Out of Range : f : s : Line 2");
}

TEST(Exception, WhatAndBaseWhatAgreeAndCopiesOwnTheirText)
{
    // Held by pointer so that the original can be destroyed before the copy is read.
    auto original =
        std::make_unique<Exception<std::runtime_error>>(std::string("Runtime Error : f : s : Line 3"));
    Exception<std::runtime_error> copy(*original);
    // what() comes from the standard base and What() from ExceptionBase; both must give the same
    // text.
    EXPECT_STREQ(original->what(), static_cast<const ExceptionBase&>(*original).What());
    // From here on the copy must rely on its own text; one shared with the original would be gone.
    original.reset();
    EXPECT_STREQ(copy.what(), "Runtime Error : f : s : Line 3");
    EXPECT_STREQ(static_cast<const ExceptionBase&>(copy).What(), "Runtime Error : f : s : Line 3");
}

TEST(Exception, IsCaughtByItsStandardClassesAndByExceptionBase)
{
    Exception<std::runtime_error> runtime("r");
    Exception<std::out_of_range> range("o");
    Exception<std::domain_error> domain("d");
    Exception<FailedResultException> failed("f");
    EXPECT_TRUE(IsCaughtAs<std::runtime_error>(runtime));
    EXPECT_TRUE(IsCaughtAs<std::exception>(runtime));
    EXPECT_TRUE(IsCaughtAs<ExceptionBase>(runtime));
    // In the standard library out_of_range and domain_error both derive from logic_error, so
    // handlers for that class must catch them.
    EXPECT_TRUE(IsCaughtAs<std::logic_error>(range));
    EXPECT_TRUE(IsCaughtAs<std::logic_error>(domain));
    EXPECT_TRUE(IsCaughtAs<std::exception>(failed));
    // A failed result is a std::exception but not a runtime_error, so a handler for runtime_error
    // alone lets it pass.
    EXPECT_FALSE(IsCaughtAs<std::runtime_error>(failed));
    EXPECT_TRUE(IsCaughtAs<ExceptionBase>(failed));
    EXPECT_TRUE(IsCaughtAs<std::bad_alloc>(Exception<std::bad_alloc>()));
    Exception<std::bad_alloc> allocation;
    // No text was given on construction, yet What() must still return one.
    EXPECT_STREQ(static_cast<const ExceptionBase&>(allocation).What(), "bad allocation");
}

TEST(FailedResultException, FormatResultCodeIsUpperCaseHexWithoutLeadingZeros)
{
    // The literal is too large for a signed 32-bit value; the cast turns it into the negative
    // result code with the same bits.
    EXPECT_EQ(FormatResultCode(static_cast<OVRESULT>(0x8007000E)), "OVRESULT = 8007000E");
    // Dropping leading zeros still leaves one digit for zero.
    EXPECT_EQ(FormatResultCode(0), "OVRESULT = 0");
    EXPECT_EQ(FormatResultCode(1), "OVRESULT = 1");
    EXPECT_EQ(FormatResultCode(-1), "OVRESULT = FFFFFFFF");
}

TEST(FailedResultException, CheckThrowsOnlyForNegativeResults)
{
    try
    {
        CheckResult(E_FAIL, "OV::LMainControl::Initialize", "UI\\Common\\MainControl", 44);
        // Reached only if CheckResult returns. FAIL records the failure and leaves the test at
        // once.
        FAIL() << "no exception";
    }
    catch (const Exception<FailedResultException>& e)
    {
        EXPECT_STREQ(
            e.what(),
            "Failed Result : OVRESULT = 80004005 : OV::LMainControl::Initialize : UI\\Common\\MainControl : "
            "Line 44");
    }
    EXPECT_THROW(CheckResult(-1, "f", "s", 1), Exception<FailedResultException>);
    EXPECT_NO_THROW(CheckResult(0, "f", "s", 1));
    // Positive results count as success, just like 0.
    EXPECT_NO_THROW(CheckResult(1, "f", "s", 1));
}
// What the application's string table offers as the "EXCEPTION_ID" format.
const char16_t* g_TableFormat = nullptr;

// False means that there is no entry and leaves format untouched. An empty string is still an
// entry and gives true.
bool TableFormat(StringT<WCHAR, char>& format)
{
    if (g_TableFormat == nullptr)
    {
        return false;
    }
    format = StringT<WCHAR, char>(g_TableFormat);
    return true;
}

TEST(ExceptionIdText, TableFormatWhenTheApplicationHasOneElseTheBuiltIn)
{
    // Already holds the code 902, so it is the finished text and not the format.
    const char16_t* builtIn =
        u"The application encountered problems during startup and will now close.  (Error code = 902)";
    struct Case
    {
        bool installed;
        const char16_t* table;
        const char16_t* expected;
    };
    // The first two rows reach the built-in text in different ways: no source installed, and a
    // source that returns false. 902 is 386 in hexadecimal, so %04X gives 0386, and %% gives a
    // single percent sign. An empty format is used as it stands and gives an empty message. One
    // number is all there is to format, so %s, a second %d and %n are turned down.
    const Case cases[] = {
        {false, nullptr, builtIn},
        {true, nullptr, builtIn},
        {true, u"Fehler %d.", u"Fehler 902."},
        {true, u"100%% failed (%04X)", u"100% failed (0386)"},
        {true, u"", u""},
        {true, u"no code", u"no code"},
        // Formats that would read an argument that is not there fall back to the built-in one.
        {true, u"%s", builtIn},
        {true, u"%d and %d", builtIn},
        {true, u"%n", builtIn},
    };
    for (const Case& c : cases)
    {
        // Set before the call below, because TableFormat reads it only when the text is asked for.
        g_TableFormat = c.table;
        SetExceptionIdFormatSource(c.installed ? &TableFormat : nullptr);
        EXPECT_TRUE(GetExceptionIdText(902) == c.expected)
            << (c.table ? StringT<WCHAR, char>(c.table).ToUTF8().GetString() : "none");
    }
    // Removes the source so that it does not stay installed for tests that run later.
    SetExceptionIdFormatSource(nullptr);
}
} // namespace
