/*
 * Drives WGL and OpenGL calls on a small window and checks the pixels that arrive there, and how
 * pixel formats are chosen, described and set. The fixture opens a 64 x 48 popup and takes its
 * device context; MakeCurrent then follows the order WGL needs: choose a format, set it, create a
 * context, make it current. Drawing is judged through At, which reads the window's surface, so a
 * frame has to be swapped before it can be seen. Tests about formats and extensions edit the
 * settings behind PixelFormats::Current() first and then check that the answers follow them.
 */
#include "gl/wgl.h"

#include "tests/ui/UiFixture.h"

namespace sim
{
namespace
{

constexpr DWORD kSwapCopy =
    PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_SWAP_COPY | PFD_DOUBLEBUFFER; // 0x425

class WglTest : public UiFixture
{
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        WNDCLASSW windowClass = {};
        windowClass.style = 0x2B;
        windowClass.lpfnWndProc = &DefWindowProcW;
        windowClass.lpszClassName = u"GlWindow";
        RegisterClassW(&windowClass);
        m_Window = CreateWindowExW(0, u"GlWindow", u"", WS_POPUP | WS_VISIBLE, 0, 0, 64, 48, nullptr, nullptr,
                                   nullptr, nullptr);
        m_Dc = GetDC(m_Window);
    }

    void TearDown() override
    {
        // The context is released from the thread before it is deleted; with none current this
        // changes nothing.
        wglMakeCurrent(nullptr, nullptr);
        // Stays null in a test that never calls MakeCurrent, such as the format variants, which
        // delete their own contexts.
        if (m_Context != nullptr)
        {
            wglDeleteContext(m_Context);
        }
        UiFixture::TearDown();
    }

    void MakeCurrent()
    {
        PIXELFORMATDESCRIPTOR wanted = PixelFormats::Descriptor(kSwapCopy);
        const int format = ChoosePixelFormat(m_Dc, &wanted);
        // Has to come before wglCreateContext, which fails on a device context without a pixel
        // format.
        ASSERT_TRUE(SetPixelFormat(m_Dc, format, &wanted));
        m_Context = wglCreateContext(m_Dc);
        ASSERT_NE(m_Context, nullptr);
        ASSERT_TRUE(wglMakeCurrent(m_Dc, m_Context));
    }

    std::uint32_t At(int x, int y) const
    {
        const SurfaceView surface = WindowSurface(m_Window);
        // Rows are stored from the top, so (63, 47) in a surface 64 wide is index 47 * 64 + 63 =
        // 3071, the last of 3072.
        return surface.pixels[y * surface.width + x];
    }

    HWND m_Window = nullptr;
    HDC m_Dc = nullptr;
    HGLRC m_Context = nullptr;
};

TEST_F(WglTest, ClearShowsInTheSurfaceAfterTheSwapAndPartialFramesKeepTheRest)
{
    MakeCurrent();
    glViewport(0, 0, 64, 48);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(At(0, 0), 0u); // nothing reaches the window before the swap
    ASSERT_TRUE(wglSwapLayerBuffers(m_Dc, WGL_SWAP_MAIN_PLANE));
    EXPECT_EQ(At(0, 0), 0xFFFF0000u);
    EXPECT_EQ(At(63, 47), 0xFFFF0000u);

    // A frame that redraws a 10 x 10 square near the top left (window coordinates, y down).
    glEnable(GL_SCISSOR_TEST);
    // GL counts rows from the bottom: y = 33 to 42 there is window row 47 - 42 = 5 to 47 - 33 =
    // 14.
    glScissor(5, 48 - 15, 10, 10);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    ASSERT_TRUE(wglSwapLayerBuffers(m_Dc, WGL_SWAP_MAIN_PLANE));
    // The blue probes are two opposite corners of the square; the red ones lie one pixel outside
    // it, plus one far away, so an offset or flipped copy is noticed.
    EXPECT_EQ(At(5, 5), 0xFF0000FFu);
    EXPECT_EQ(At(14, 14), 0xFF0000FFu);
    EXPECT_EQ(At(4, 5), 0xFFFF0000u);
    EXPECT_EQ(At(15, 14), 0xFFFF0000u);
    EXPECT_EQ(At(5, 15), 0xFFFF0000u);
    EXPECT_EQ(At(40, 40), 0xFFFF0000u);
}

TEST_F(WglTest, TheBufferFollowsTheClientSize)
{
    MakeCurrent();
    MoveWindow(m_Window, 0, 0, 20, 10, FALSE);
    wglMakeCurrent(m_Dc, m_Context);
    GLint viewport[4] = {};
    glViewport(0, 0, 20, 10);
    glGetIntegerv(GL_VIEWPORT, viewport);
    // GL_VIEWPORT gives x, y, width, height, so index 2 is the width.
    EXPECT_EQ(viewport[2], 20);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    wglSwapLayerBuffers(m_Dc, WGL_SWAP_MAIN_PLANE);
    EXPECT_EQ(WindowSurface(m_Window).width, 20);
    // The last pixel of a 20 x 10 surface; a buffer still 64 wide would put other pixels here.
    EXPECT_EQ(At(19, 9), 0xFF00FF00u);
}

// One row of the format table test: the format's index in the table, counted from 1, and the flags
// it is described with.
struct FormatCase
{
    const char* name;
    int index;
    DWORD flags;
};

// The table variants that lead the renderer down each of its paths.
constexpr FormatCase kFormats[] = {
    {"swap copy", 1, kSwapCopy},
    {"composition", 1, kSwapCopy | PFD_SUPPORT_COMPOSITION},
    {"no swap copy", 1, kSwapCopy & ~PFD_SWAP_COPY},
    {"generic", 1, kSwapCopy | PFD_GENERIC_FORMAT},
    {"composition generic at 14", 14, 0x8465},
    {"composition generic at 15", 15, 0x8465},
};

TEST_F(WglTest, EachPixelFormatVariantIsChosenDescribedAndUsable)
{
    for (const FormatCase& c : kFormats)
    {
        SCOPED_TRACE(c.name);
        // A pixel format is set once per window: each row takes a new one.
        m_Window =
            CreateWindowExW(0, u"GlWindow", u"", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
        m_Dc = GetDC(m_Window);
        PixelFormats& formats = PixelFormats::Current();
        formats.formats = {{c.index, PixelFormats::Descriptor(c.flags)}};
        // Rows at 14 and 15 also get a plain format 1, so the choice has to pass over an entry
        // that is there.
        if (c.index != 1)
        {
            formats.formats.insert(formats.formats.begin(), {1, PixelFormats::Descriptor(kSwapCopy)});
        }
        formats.chosen = c.index;
        PIXELFORMATDESCRIPTOR wanted = PixelFormats::Descriptor(kSwapCopy);
        const int format = ChoosePixelFormat(m_Dc, &wanted);
        EXPECT_EQ(format, c.index);
        PIXELFORMATDESCRIPTOR described = {};
        // The return value is the highest format index, not the number of entries: a table holding
        // 1 and 14 answers 14.
        EXPECT_EQ(DescribePixelFormat(m_Dc, format, sizeof described, &described), std::max(1, c.index));
        EXPECT_EQ(described.dwFlags, c.flags);
        ASSERT_TRUE(SetPixelFormat(m_Dc, format, &described));
        // Tries a format other than the one just set: 2 after 1, otherwise 1. The first choice is
        // final for the window.
        EXPECT_FALSE(SetPixelFormat(m_Dc, format == 1 ? 2 : 1, &described));
        // Kept in a local and deleted below, so TearDown does not delete it again.
        HGLRC context = wglCreateContext(m_Dc);
        ASSERT_NE(context, nullptr);
        EXPECT_TRUE(wglMakeCurrent(m_Dc, context));
        EXPECT_TRUE(wglMakeCurrent(nullptr, nullptr));
        EXPECT_TRUE(wglDeleteContext(context));
    }
}

TEST_F(WglTest, ArbFunctionsFollowTheSettingsAndNeedACurrentContext)
{
    EXPECT_EQ(wglGetProcAddress("wglGetExtensionsStringARB"), nullptr);
    MakeCurrent();
    auto extensions =
        reinterpret_cast<PFNWGLGETEXTENSIONSSTRINGARBPROC>(wglGetProcAddress("wglGetExtensionsStringARB"));
    auto choose =
        reinterpret_cast<PFNWGLCHOOSEPIXELFORMATARBPROC>(wglGetProcAddress("wglChoosePixelFormatARB"));
    ASSERT_NE(extensions, nullptr);
    ASSERT_NE(choose, nullptr);
    EXPECT_NE(std::string(extensions(m_Dc)).find("WGL_ARB_pixel_format"), std::string::npos);
    PixelFormats::Current().arbFormats = {14, 15};
    // Attribute and value pairs, ended by a zero attribute.
    const int attributes[] = {0x2001, 1, 0x2013, 0x202B, 0x2011, 1, 0x2007, 0x2029, 0, 0};
    int found[64] = {};
    UINT count = 0;
    ASSERT_TRUE(choose(m_Dc, attributes, nullptr, 64, found, &count));
    EXPECT_EQ(count, 2u);
    // The matches come back in the order of arbFormats, so the second is 15.
    EXPECT_EQ(found[1], 15);
    // A context is still current here, so the null answer comes from the setting alone.
    PixelFormats::Current().extensions = false;
    EXPECT_EQ(wglGetProcAddress("wglChoosePixelFormatARB"), nullptr);
    // The screen's device context was never given a pixel format, so no context can be made for
    // it.
    EXPECT_EQ(wglCreateContext(GetDC(nullptr)), nullptr);
}

} // namespace
} // namespace sim
