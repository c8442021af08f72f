/*
 * Checks how the OpenGL renderer picks a pixel format, reports failures and prepares window
 * contexts. Format tests first fill the table behind PixelFormats::Current() and then construct a
 * renderer, because the choice is made in the constructor. They then read back the chosen format,
 * the logged message boxes and, in the table-driven tests, the number of live GL contexts. The
 * message box log is shared state, so it is judged by what was added since a remembered size.
 */
#include "ovframework/Renderer/OpenGL/GLRenderContextInfo.h"
#include "ovframework/Renderer/OpenGL/GLRenderer.h"
#include "ovframework/Utilities/Storage/StringTable.h"
#include "tests/support/graphics/GLFixture.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <stdexcept>

namespace
{
using namespace OV;
using sim::PixelFormats;

constexpr DWORD kClassic = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER; // no swap copy
// The added flag decides the path: a double-buffered format without it sends the constructor on to
// the WGL extension for a better one.
constexpr DWORD kSwapCopy = kClassic | PFD_SWAP_COPY;
// Ends the text of the boxes for failed format calls; the string table test replaces it through
// GL_ERROR_UPDATE_DRIVER.
const std::u16string kUpdate =
    u"Updating your video card driver, with the latest driver from the manufacturer of "
    u"your video card, may solve this issue.";

// Last window created while CatchHidden is installed. It is a global because the hook is a plain
// function that gets nothing but the window.
HWND g_Hidden = nullptr;
void CatchHidden(HWND window)
{
    g_Hidden = window;
}

class GLContextSetup : public sim::GLFixture
{
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        m_Window = CreateWindow(32, 24);
        // Boxes logged before this point are not counted by NewBoxes.
        m_Boxes = sim::MessageBoxes::Log().size();
    }
    // Returns a copy of the log's tail, so boxes shown later do not change a result already taken.
    // Tests that reboot for each row keep their own count instead of using this one.
    std::vector<sim::MessageBoxCall> NewBoxes() const
    {
        const auto& log = sim::MessageBoxes::Log();
        return std::vector<sim::MessageBoxCall>(log.begin() + static_cast<long>(m_Boxes), log.end());
    }

    HWND m_Window = nullptr;
    size_t m_Boxes = 0;
};

TEST_F(GLContextSetup, ChoosesTheClassicFormatOrTheExtensionsSwapCopyFormat)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, DWORD>> formats;
        const char* extensionString;
        bool extensions;
        // Format indices the extension offers; an empty list means it finds none and the first
        // choice stays.
        std::vector<int> arbFormats;
        int chosen;
        // Flags the renderer reports, which can differ from the table's. Format 14 goes in as
        // 0x8465 and comes out as 0x8425, with the 0x40 bit (PFD_GENERIC_FORMAT) cleared. Format
        // 15 with the same flags is turned down, and the renderer stays on format 1.
        DWORD flags;
        bool swapCopies;
        bool everyRun; // else only in the long run: each context costs a second or more
    };
    // clang-format off
    const Case cases[] = {
        // Swapping by copy already: the extension is never looked at (it would show a box here).
        {"classic", {{1, kSwapCopy}}, "", false, {}, 1, kSwapCopy, true, true},
        {"format 14 quirk", {{1, kClassic}, {14, 0x8465}}, "WGL_ARB_pixel_format", true, {14}, 14, 0x8425, true, true},
        {"composition", {{1, kSwapCopy | PFD_SUPPORT_COMPOSITION}, {2, kSwapCopy}},
         "WGL_ARB_extensions_string WGL_ARB_pixel_format", true, {2}, 2, kSwapCopy, true, false},
        {"longer name only", {{1, kClassic}, {2, kSwapCopy}}, "WGL_ARB_pixel_format_float", true, {2}, 1, kClassic,
         false, false},
        {"first in the list", {{1, kClassic}, {2, kSwapCopy}}, "WGL_ARB_pixel_format WGL_EXT_x", true, {2}, 2,
         kSwapCopy, true, false},
        {"format 15 is software", {{1, kClassic}, {15, 0x8465}}, "WGL_ARB_pixel_format", true, {15}, 1, kClassic,
         false, false},
        {"no format found", {{1, kClassic}, {2, kSwapCopy}}, "WGL_ARB_pixel_format", true, {}, 1, kClassic, false,
         false},
    };
    // clang-format on
    const bool everyRow = std::getenv("Q6M_GL_EVERY_FORMAT") != nullptr;
    for (const Case& c : cases)
    {
        // By default only the first two rows run. Setting Q6M_GL_EVERY_FORMAT, even to an empty
        // value, runs all seven; skipped rows leave no mark in the test result.
        if (!c.everyRun && !everyRow)
        {
            continue;
        }
        SCOPED_TRACE(c.name);
        Reboot();
        sim::StartGdiplus();
        HWND window = CreateWindow(32, 24);
        // The order matters: reboot, create the window, fill the table, and only then construct
        // the renderer that reads it.
        PixelFormats& formats = PixelFormats::Current();
        formats.formats.clear();
        for (auto [index, flags] : c.formats)
        {
            formats.formats.push_back({index, PixelFormats::Descriptor(flags)});
        }
        formats.extensionString = c.extensionString;
        formats.extensions = c.extensions;
        formats.arbFormats = c.arbFormats;
        const size_t boxes = sim::MessageBoxes::Log().size();
        {
            // The inner scope releases the context and then the renderer, so the count below it
            // can be expected to fall to zero.
            RCPtr<LGLRenderer> renderer(new LGLRenderer(RCPtr<LFontRenderer>(), window));
            EXPECT_EQ(renderer->GetPixelFormatIndex(), c.chosen);
            EXPECT_EQ(renderer->GetPixelFormatDescriptor().dwFlags, c.flags);
            EXPECT_TRUE(renderer->IsDoubleBuffered());
            EXPECT_EQ(renderer->SwapsByCopy(), c.swapCopies);
            // Just one context outlives the constructor, so none made while probing formats may
            // remain.
            EXPECT_EQ(sim::LiveGLContextCount(), 1);
            ConstRCPtr<LRenderContextInfo> context;
            EXPECT_EQ(renderer->InitRenderContextInfo({0, 0, 32, 24}, window, false, &context), 0);
        }
        EXPECT_EQ(sim::LiveGLContextCount(), 0);
        EXPECT_EQ(sim::MessageBoxes::Log().size(), boxes);
    }
}

TEST_F(GLContextSetup, ExtensionNamesMatchWholeWordsOnly)
{
    RCPtr<LGLRenderer> renderer(new LGLRenderer(RCPtr<LFontRenderer>(), m_Window));
    ConstRCPtr<LRenderContextInfo> context;
    renderer->InitRenderContextInfo({0, 0, 32, 24}, m_Window, false, &context);
    // Set after construction, so it affects the queries below and not the format choice. The
    // longer _float name stands before WGL_ARB_pixel_format, so a search that gives up at its
    // first partial hit would miss the real entry.
    PixelFormats::Current().extensionString = "WGL_ARB_a WGL_ARB_pixel_format_float WGL_ARB_pixel_format";
    // WGL extension functions are looked up for the current context, so one must be current during
    // the queries.
    wglMakeCurrent(context->GetDeviceContext(), renderer->GetGLContext());
    struct Case
    {
        const char* name;
        bool supported;
    };
    // The false rows are a word's beginning, a word's end, a piece that runs across a space, and
    // an empty name.
    const Case cases[] = {
        {"WGL_ARB_pixel_format", true}, {"WGL_ARB_a", true}, {"WGL_ARB", false}, {"ARB_a", false},
        {"WGL_ARB_a WGL", false},       {"", false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(renderer->IsWGLExtensionSupported(context->GetDeviceContext(), c.name), c.supported)
            << c.name;
    }
    // Now the name equals the entire string, so both of its ends fall on word boundaries; it must
    // still fail because of the space inside it.
    PixelFormats::Current().extensionString = "WGL_ARB_a WGL";
    EXPECT_FALSE(renderer->IsWGLExtensionSupported(context->GetDeviceContext(), "WGL_ARB_a WGL"));
    wglMakeCurrent(nullptr, nullptr);
    EXPECT_TRUE(NewBoxes().empty());
}

TEST_F(GLContextSetup, FailuresShowTheirMessageThrowTheirLineAndReleaseWhatWasMade)
{
    struct Case
    {
        const char* name;
        int chosen;
        std::vector<int> arbFormats;
        const char16_t* message; // null: no box
        // The exception text carries the place of the throw, which tells apart the two
        // SetPixelFormat failures that share one message. Moving code in the renderer's source
        // means updating these strings.
        const char* text;
    };
    // The table holds format 1 only. Choosing 0 is a failed ChoosePixelFormat, choosing 9 names a
    // format that does not exist and fails on the hidden window, and an extension list of 9 passes
    // that stage and fails afterwards.
    const Case cases[] = {
        {"ChoosePixelFormat",
         0,
         {},
         u"ChoosePixelFormat failed.",
         "Runtime Error : OV::LGLRenderer::LGLRenderer : Renderer\\OpenGL\\GLRenderer : Line 146"},
        {"SetPixelFormat on the hidden window",
         9,
         {},
         u"SetPixelFormat failed.",
         "Runtime Error : OV::LGLRenderer::LGLRenderer : Renderer\\OpenGL\\GLRenderer : Line 163"},
        {"SetPixelFormat of the extension's format",
         1,
         {9},
         u"SetPixelFormat failed.",
         "Runtime Error : OV::LGLRenderer::LGLRenderer : Renderer\\OpenGL\\GLRenderer : Line 249"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Reboot();
        sim::StartGdiplus();
        HWND window = CreateWindow(32, 24);
        PixelFormats& formats = PixelFormats::Current();
        formats.formats = {{1, PixelFormats::Descriptor(kClassic)}};
        formats.chosen = c.chosen;
        formats.arbFormats = c.arbFormats;
        const size_t boxes = sim::MessageBoxes::Log().size();
        g_Hidden = nullptr;
        // Installed after the test's own window is created, so only windows made by the
        // constructor are caught.
        sim::SetCreateHook(&CatchHidden);
        try
        {
            RCPtr<LGLRenderer> renderer(new LGLRenderer(RCPtr<LFontRenderer>(), window));
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), c.text);
        }
        sim::SetCreateHook(nullptr);
        const auto& log = sim::MessageBoxes::Log();
        ASSERT_EQ(log.size(), boxes + 1);
        EXPECT_EQ(log.back().owner, nullptr);
        EXPECT_EQ(log.back().caption, u"OpenGL Error");
        EXPECT_EQ(log.back().text, c.message + kUpdate);
        EXPECT_EQ(log.back().type, static_cast<UINT>(MB_ICONEXCLAMATION));
        // The context made on the hidden window before the failure is gone, and so is the window.
        EXPECT_EQ(sim::LiveGLContextCount(), 0);
        // Stays null when the constructor fails before it creates a window.
        if (g_Hidden != nullptr)
        {
            EXPECT_FALSE(IsWindow(g_Hidden));
        }
    }
}

TEST_F(GLContextSetup, AMissingExtensionFunctionShowsTheSystemErrorAndKeepsTheClassicFormat)
{
    PixelFormats& formats = PixelFormats::Current();
    formats.formats = {{1, PixelFormats::Descriptor(kClassic)}};
    formats.extensions = false;
    // Gives the message a known error to describe. The description is the system's own wording, so
    // only the start of the text is compared below.
    SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    RCPtr<LGLRenderer> renderer(new LGLRenderer(RCPtr<LFontRenderer>(), m_Window));
    EXPECT_EQ(renderer->GetPixelFormatIndex(), 1);
    const std::vector<sim::MessageBoxCall> boxes = NewBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // A plain box, unlike the exclamation icon of the failures that throw: here construction goes
    // on with format 1.
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK));
    EXPECT_EQ(boxes[0].caption, u"OpenGL Error");
    // The backslashes belong to the shown text, which has \" on both sides of the function name.
    const std::u16string start = u"wglGetProcAddress(\\\"wglGetExtensionsStringARB\\\") failed with error ";
    EXPECT_EQ(boxes[0].text.substr(0, start.size()), start);
    // The whole message would be longer than the limit, so its length comes out at exactly
    // kMaxMessageLength.
    EXPECT_EQ(boxes[0].text.size(), static_cast<size_t>(LGLRenderer::kMaxMessageLength))
        << "cut to the buffer";
}

TEST_F(GLContextSetup, MessagesComeFromTheFrameworkTableWithTheirTokensFilledByHand)
{
    LStringTable::StringMap strings;
    strings[u"GL_ERROR_CAPTION"] = u"Erreur OpenGL";
    strings[u"GL_ERROR_UPDATE_DRIVER"] = u" (pilote)";
    // Has a second %s and tokens that printf would act on. Only the first %s and the first %d are
    // filled; %n, %x and the last %s must come through as written.
    strings[u"GL_ERROR_MESSAGE_GET_PROC_ADDRESS"] = u"%s%n%x %d: %s";
    strings[u"GL_ERROR_MESSAGE_CHOOSE_PIXEL_FORMAT"] = u"%s%n ChoosePixelFormat";
    // The messages come from the application's string table, so the current application is dropped
    // before one with the new strings is created.
    DropApp();
    RCPtr<uitest::TestApplication> app =
        uitest::TestApplication::Create(nullptr, LStringTable::Create(strings));

    PixelFormats& formats = PixelFormats::Current();
    formats.formats = {{1, PixelFormats::Descriptor(kClassic)}};
    formats.extensions = false;
    SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    // The temporary renderer is gone at the end of this statement, leaving the first box. The next
    // construction, with format 0 chosen, adds the second and throws.
    RCPtr<LGLRenderer>(new LGLRenderer(RCPtr<LFontRenderer>(), m_Window));
    formats.chosen = 0;
    EXPECT_THROW(RCPtr<LGLRenderer>(new LGLRenderer(RCPtr<LFontRenderer>(), m_Window)), std::runtime_error);

    const std::vector<sim::MessageBoxCall> boxes = NewBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, u"Erreur OpenGL");
    // The system's wording is not fixed, so it is cut from the box itself, up to the literal %n
    // that follows it.
    const std::u16string system = boxes[0].text.substr(0, boxes[0].text.find(u"%n"));
    EXPECT_FALSE(system.empty());
    EXPECT_EQ(boxes[0].text, system + u"%n%x 2000: %s (pilote)");
    // A message that is not a format is shown as it is.
    EXPECT_EQ(boxes[1].text, u"%s%n ChoosePixelFormat (pilote)");
    EXPECT_EQ(boxes[1].caption, u"Erreur OpenGL");
}

TEST(GLErrorMessage, TokensAreSubstitutedOnceByHandAndTheTextIsBounded)
{
    struct Case
    {
        const char16_t* format;
        const char16_t* system;
        const char16_t* expected;
    };
    // In the second row the first %s becomes the text %d, which is not filled in turn. The first
    // %d of the format itself becomes 2000, and the later %s and %d stay.
    const Case cases[] = {
        {u"error %d: %s.", u"Bad thing", u"error 2000: Bad thing."},
        {u"%s %s %d %d %n %x %", u"%d", u"%d %s 2000 %d %n %x %"},
        {u"no tokens", u"ignored", u"no tokens"},
    };
    for (const Case& c : cases)
    {
        EXPECT_TRUE(LGLRenderer::FormatErrorMessage(c.format, 2000, c.system) == c.expected)
            << StringT<WCHAR, char>(c.format).ToUTF8().GetString();
    }
    // Five hundred characters are more than the limit, so the result must be cut to it.
    const std::u16string longText(500, u'x');
    EXPECT_EQ(LGLRenderer::FormatErrorMessage(u"%s", 1, longText.c_str()).GetLength(),
              LGLRenderer::kMaxMessageLength);
}

TEST_F(GLContextSetup, WindowContextsTakeTheFormatTheViewportLimitAndTheFixedState)
{
    RCPtr<LGLRenderer> renderer(new LGLRenderer(RCPtr<LFontRenderer>(), m_Window));
    ConstRCPtr<LRenderContextInfo> context;
    ASSERT_EQ(renderer->InitRenderContextInfo({0, 0, 32, 24}, m_Window, false, &context), 0);
    // The glGet and glIsEnabled queries below answer for the current context only.
    ASSERT_TRUE(wglMakeCurrent(context->GetDeviceContext(), renderer->GetGLContext()));
    GLint dims[2] = {};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    EXPECT_GT(dims[0], 0);
    EXPECT_EQ(context->GetMaxViewportSize(), (PointT<LONG>{dims[0], dims[1]}));
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_ALPHA_TEST));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    // Starts at one, so the alpha check below fails if the query writes nothing.
    GLfloat clear[4] = {1, 1, 1, 1};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(clear[3], 0.0f);
    GLfloat alphaRef = 0;
    glGetFloatv(GL_ALPHA_TEST_REF, &alphaRef);
    // 1/255, about 0.0039, is the smallest alpha above zero that eight bits can hold.
    EXPECT_FLOAT_EQ(alphaRef, 1.0f / 255.0f);
    wglMakeCurrent(nullptr, nullptr);

    // No device context for an off-screen context: the format cannot be set.
    ConstRCPtr<LRenderContextInfo> offscreen;
    EXPECT_THROW(renderer->InitRenderContextInfo({0, 0, 8, 8}, nullptr, true, &offscreen),
                 std::runtime_error);
    // The out parameter is filled even though the call threw, so the caller holds a context that
    // never got its pixel format.
    ASSERT_TRUE(offscreen);
    EXPECT_TRUE(offscreen->IsOffscreen());
    ASSERT_EQ(NewBoxes().size(), 1u);
    EXPECT_EQ(NewBoxes()[0].text, u"SetPixelFormat failed." + kUpdate);
    // Nothing is checked afterwards: swapping an off-screen context without a device context only
    // has to return.
    static_cast<LGLRenderContextInfo*>(offscreen.GetMutable())->SwapBuffers();
}
} // namespace
