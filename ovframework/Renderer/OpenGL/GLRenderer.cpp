/*
 * Draws 2D shapes, texts and images with fixed-function OpenGL and presents the finished frames.
 * The constructor settles on a pixel format and makes one GL context; InitRenderContextInfo gives
 * each target that same format, so that RenderStart can make the shared context current on it.
 * Drawing belongs between RenderStart and RenderFinish, and such frames may nest. Shapes are
 * recorded in display lists and images loaded into textures, both cached by the handle of the
 * object drawn, and the caches are purged at intervals when an outermost frame ends.
 */
#include "ovframework/Renderer/OpenGL/GLRenderer.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/Renderer/OpenGL/GLPolygon.h"
#include "ovframework/Renderer/OpenGL/GLRenderContextInfo.h"
#include "ovframework/Utilities/Graphics/Bitmap.h"
#include "ovframework/Utilities/Storage/StringTable.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace OV
{
namespace
{
constexpr const char* kSource = "Renderer\\OpenGL\\GLRenderer";

// The English texts of the framework table's GL entries.
struct GLTextEntry
{
    const char16_t* id;
    const char16_t* text;
};
constexpr GLTextEntry kGLTexts[] = {
    {u"GL_ERROR_CAPTION", u"OpenGL Error"},
    {u"GL_ERROR_UPDATE_DRIVER",
     u"Updating your video card driver, with the latest driver from the manufacturer of "
     u"your video card, may solve this issue."},
    {u"GL_ERROR_MESSAGE_GET_PROC_ADDRESS",
     u"wglGetProcAddress(\\\"wglGetExtensionsStringARB\\\") failed with error %d: %s."},
    {u"GL_ERROR_MESSAGE_MAKE_CONTEXT_CURRENT", u"wglMakeCurrent failed with error %d: %s."},
    {u"GL_ERROR_MESSAGE_CHOOSE_PIXEL_FORMAT", u"ChoosePixelFormat failed."},
    {u"GL_ERROR_MESSAGE_SET_PIXEL_FORMAT", u"SetPixelFormat failed."},
    {u"GL_ERROR_MESSAGE_CREATE_CONTEXT", u"wglCreateContext failed."},
};

// The framework's string table, when the application has one.
ConstRCPtr<LStringTable> FrameworkStrings()
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    return app != nullptr ? app->GetFrameworkStringTable() : ConstRCPtr<LStringTable>();
}

// A GL text of the framework table, its English text when the table has none.
StringT<WCHAR, char> GLText(const char16_t* id)
{
    const StringT<WCHAR, char> key(id);
    if (ConstRCPtr<LStringTable> table = FrameworkStrings())
    {
        StringT<WCHAR, char> text;
        // An entry that exists but is empty counts as missing, so the user sees the English text
        // instead of a blank message. An id in neither table gives an empty string.
        if (table->GetString(key, text) && !text.IsEmpty())
        {
            return text;
        }
    }
    for (const GLTextEntry& entry : kGLTexts)
    {
        if (key == entry.id)
        {
            return StringT<WCHAR, char>(entry.text);
        }
    }
    return StringT<WCHAR, char>();
}

void DiscardGLErrors()
{
    // Errors are dropped so that they do not surface in a later check. The bound matters because
    // glGetError may report an error without end when no context is current.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i)
    {
    }
}

// Rounds half away from zero into the int range.
int RoundToInt(double value)
{
    const double rounded = std::round(value);
    // Written as a negation so that NaN, which fails every comparison, ends up at INT32_MIN
    // instead of reaching the cast, where it would be undefined. Ordinary values round outwards at
    // the half: 2.5 gives 3 and -2.5 gives -3.
    if (!(rounded > -2147483648.0))
    {
        return INT32_MIN;
    }
    return rounded < 2147483647.0 ? static_cast<int>(rounded) : INT32_MAX;
}

LONG RoundSaturated(float value)
{
    // Widened first because a float cannot hold 2147483647 exactly, while the limits in RoundToInt
    // are exact as doubles.
    return RoundToInt(static_cast<double>(value));
}

RectT<double> Snapped(const RectT<LONG>& rect)
{
    RectT<double> r{static_cast<double>(rect.x), static_cast<double>(rect.y), static_cast<double>(rect.width),
                    static_cast<double>(rect.height)};
    r.SnapToPixels();
    return r;
}

// The starts of the tiles of one axis that meet [low, high), a pixel more on either side than
// the scissor box can take: tiles of size step from start, while they begin before start + length.
struct TileRange
{
    std::int64_t first;
    std::int64_t end;
};

TileRange ShownTiles(LONG start, LONG length, LONG step, double low, double high)
{
    // With start 10, length 100, step 30 and a visible span of 50 to 90, first is floor(39 / 30) =
    // 1 and end is 91. The result is {40, 91}, so the caller draws tiles at 40 and 70. The lower
    // limit of 0 keeps the first tile from lying before start.
    const double first = std::max(std::floor((low - 1 - start) / step), 0.0);
    const double end = std::min(high + 1, static_cast<double>(std::int64_t{start} + length));
    if (!(first * step + start < end))
    {
        // Equal ends make the caller's loop run zero times.
        return {0, 0};
    }
    return {start + static_cast<std::int64_t>(first) * step, static_cast<std::int64_t>(std::ceil(end))};
}

// The rectangle's corners clockwise from the top left, as an outline (a line strip closed at
// its first corner) or a filled quad.
void IssueRect(GLenum mode, const RectT<double>& r)
{
    glBegin(mode);
    glVertex2d(r.x, r.y);
    glVertex2d(r.x + r.width, r.y);
    glVertex2d(r.x + r.width, r.y + r.height);
    glVertex2d(r.x, r.y + r.height);
    if (mode == GL_LINE_STRIP)
    {
        glVertex2d(r.x, r.y);
    }
    glEnd();
}

// The colour of an off-screen context (texture 0) from the texture coordinates at the target's
// edges; texture rows run bottom-up, so the top edge has the larger t.
void DrawOffscreenTexture(const LGLTexture::Edges& texels, const LGLTexture::Edges& target)
{
    // Texturing has to be switched on here, since the fills and most shapes switch it off and
    // leave it off. White leaves the sampled colour unchanged under the modulate mode.
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(texels.left, texels.top);
    glVertex2f(target.left, target.top);
    glTexCoord2f(texels.left, texels.bottom);
    glVertex2f(target.left, target.bottom);
    glTexCoord2f(texels.right, texels.bottom);
    glVertex2f(target.right, target.bottom);
    glTexCoord2f(texels.right, texels.top);
    glVertex2f(target.right, target.top);
    glEnd();
}

// Blending and the alpha test off while drawing what has alpha 1 in every fragment: blending
// then gives the source and the test passes, so the picture is the same, and the rasteriser
// writes without reading the target (and may drop what the draw fully covers).
class OpaqueDrawing
{
public:
    // The destructor enables both tests without asking GL what they were, relying on
    // SetDefaultGLState having left them on. An opaque object must therefore not live inside
    // another one, or the inner one would end the outer one's effect early. Inside a display list
    // being compiled the switches are recorded and replayed with it.
    explicit OpaqueDrawing(bool opaque) : m_Opaque(opaque)
    {
        if (m_Opaque)
        {
            glDisable(GL_BLEND);
            glDisable(GL_ALPHA_TEST);
        }
    }
    OpaqueDrawing(const OpaqueDrawing&) = delete;
    OpaqueDrawing& operator=(const OpaqueDrawing&) = delete;
    ~OpaqueDrawing()
    {
        if (m_Opaque)
        {
            glEnable(GL_BLEND);
            glEnable(GL_ALPHA_TEST);
        }
    }

private:
    bool m_Opaque;
};

// The hidden window a context is first created on, released on every path out.
struct HiddenWindow
{
    HiddenWindow()
    {
        window = CreateWindowExW(0, u"STATIC", u"", WS_POPUPWINDOW, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                 nullptr);
        if (window != nullptr)
        {
            dc = GetDC(window);
        }
    }
    HiddenWindow(const HiddenWindow&) = delete;
    HiddenWindow& operator=(const HiddenWindow&) = delete;
    ~HiddenWindow()
    {
        // The context must be let go before its device context is released and the window
        // destroyed. The GL context itself outlives the window and can be made current on another
        // device context of the same pixel format.
        wglMakeCurrent(nullptr, nullptr);
        if (dc != nullptr)
        {
            ReleaseDC(window, dc);
        }
        if (window != nullptr)
        {
            DestroyWindow(window);
        }
    }
    HWND window = nullptr;
    HDC dc = nullptr;
};
} // namespace

LGLRenderer::LGLRenderer(const RCPtr<LFontRenderer>& fontRenderer, HWND window)
    : m_FontRenderer(fontRenderer), m_Window(window),
      m_LastPurge(LFrameworkApp::GetApp() != nullptr ? LFrameworkApp::GetApp()->GetSystemMilliseconds() : 0),
      m_FillPolygonCache(kDisplayListCacheSize), m_PolygonCache(kDisplayListCacheSize),
      m_SegmentsCache(kDisplayListCacheSize), m_PolylineCache(kDisplayListCacheSize),
      m_ColorRectCache(kDisplayListCacheSize), m_TextureCache(kTextureCacheSize)
{
    m_Caption = GLText(u"GL_ERROR_CAPTION");
    m_UpdateDriver = GLText(u"GL_ERROR_UPDATE_DRIVER");
    try
    {
        // A constructor that throws does not get its destructor run, so the handler below has to
        // release what CreateContext had obtained.
        CreateContext();
    }
    catch (...)
    {
        // A context made before the failing step goes with the renderer that never came to be.
        wglMakeCurrent(nullptr, nullptr);
        if (m_Context != nullptr)
        {
            wglDeleteContext(m_Context);
            m_Context = nullptr;
        }
        if (m_WindowDC != nullptr)
        {
            ReleaseDC(m_Window, m_WindowDC);
        }
        throw;
    }
}

LGLRenderer::~LGLRenderer()
{
    wglMakeCurrent(nullptr, nullptr);
    if (m_Context != nullptr)
    {
        wglDeleteContext(m_Context);
    }
    if (m_WindowDC != nullptr)
    {
        ReleaseDC(m_Window, m_WindowDC);
    }
}

// Works in two stages. ChoosePixelFormat picks a basic format, and a context is made with it on a
// hidden window. If that format is not double buffered or its swap is not known to keep the back
// buffer, ChooseExtensionFormat looks for a better one and may replace the context, the descriptor
// and the format index. Failures in this first stage throw.
void LGLRenderer::CreateContext()
{
    PIXELFORMATDESCRIPTOR request{};
    request.nSize = sizeof(request);
    request.nVersion = 1;
    request.dwFlags =
        PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_SWAP_COPY | (m_DoubleBuffered ? PFD_DOUBLEBUFFER : 0);
    request.iPixelType = PFD_TYPE_RGBA;
    request.cColorBits = 32;
    m_WindowDC = GetDC(m_Window);
    m_PixelFormatIndex = ChoosePixelFormat(m_WindowDC, &request);
    if (m_PixelFormatIndex == 0)
    {
        Fail(u"GL_ERROR_MESSAGE_CHOOSE_PIXEL_FORMAT", "OV::LGLRenderer::LGLRenderer", 146);
    }
    // Windows lets a window's pixel format be set only once. Trying the basic format on a
    // throwaway window leaves m_Window free to take the extension's format.
    HiddenWindow hidden;
    if (hidden.window == nullptr)
    {
        ThrowException<std::runtime_error>("OV::LGLRenderer::LGLRenderer", kSource, 152);
    }
    if (!SetPixelFormat(hidden.dc, m_PixelFormatIndex, &request))
    {
        Fail(u"GL_ERROR_MESSAGE_SET_PIXEL_FORMAT", "OV::LGLRenderer::LGLRenderer", 163);
    }
    m_Context = wglCreateContext(hidden.dc);
    if (m_Context == nullptr)
    {
        Fail(u"GL_ERROR_MESSAGE_CREATE_CONTEXT", "OV::LGLRenderer::LGLRenderer", 173);
    }
    DescribePixelFormat(hidden.dc, m_PixelFormatIndex, sizeof(m_Descriptor), &m_Descriptor);
    m_DoubleBuffered = (m_Descriptor.dwFlags & PFD_DOUBLEBUFFER) != 0;
    // A format that supports desktop composition is not counted as copying on swap, even with the
    // copy flag. m_SwapCopies decides in RenderFinish whether to swap or to copy the pixels.
    m_SwapCopies =
        (m_Descriptor.dwFlags & PFD_SWAP_COPY) != 0 && (m_Descriptor.dwFlags & PFD_SUPPORT_COMPOSITION) == 0;
    // wglGetProcAddress works only while a context is current, so this has to come before the
    // search for extensions.
    wglMakeCurrent(hidden.dc, m_Context);
    if (!m_DoubleBuffered || !m_SwapCopies)
    {
        ChooseExtensionFormat(hidden.dc);
    }
}

// The early returns leave the context from CreateContext in use, so a driver without the extension
// still gets a working renderer. The old context is deleted only once the new one exists.
void LGLRenderer::ChooseExtensionFormat(HDC hiddenDC)
{
    if (!IsWGLExtensionSupported(hiddenDC, "WGL_ARB_pixel_format"))
    {
        return;
    }
    auto choose =
        reinterpret_cast<PFNWGLCHOOSEPIXELFORMATARBPROC>(wglGetProcAddress("wglChoosePixelFormatARB"));
    if (choose == nullptr)
    {
        return;
    }
    // Name and value pairs, ended by a zero: drawable to a window, RGBA, double buffered, swapping
    // by copy.
    const int attributes[] = {
        WGL_DRAW_TO_WINDOW_ARB,
        1,
        WGL_PIXEL_TYPE_ARB,
        WGL_TYPE_RGBA_ARB,
        WGL_DOUBLE_BUFFER_ARB,
        1,
        WGL_SWAP_METHOD_ARB,
        WGL_SWAP_COPY_ARB,
        0,
        0,
    };
    int formats[64] = {};
    UINT count = 0;
    if (!choose(m_WindowDC, attributes, nullptr, 64, formats, &count) || count == 0)
    {
        return;
    }
    // Up to 64 matches are fetched, but only the first one is considered.
    const int format = formats[0];
    PIXELFORMATDESCRIPTOR descriptor{};
    DescribePixelFormat(m_WindowDC, format, sizeof(descriptor), &descriptor);
    // A driver that marks its accelerated format 14 as generic.
    if (descriptor.dwFlags == 0x8465 && format == 14)
    {
        // Takes the 0x40 bit out, so 0x8465 becomes 0x8425 and passes the next test.
        descriptor.dwFlags &= ~static_cast<DWORD>(PFD_GENERIC_FORMAT);
    }
    // A generic format without acceleration is drawn by Windows in software, so the context
    // already made is kept.
    if ((descriptor.dwFlags & PFD_GENERIC_FORMAT) != 0)
    {
        return;
    }
    if (!SetPixelFormat(m_WindowDC, format, &descriptor))
    {
        Fail(u"GL_ERROR_MESSAGE_SET_PIXEL_FORMAT", "OV::LGLRenderer::LGLRenderer", 249);
    }
    HGLRC context = wglCreateContext(m_WindowDC);
    if (context == nullptr)
    {
        return;
    }
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(m_Context);
    m_Context = context;
    m_Descriptor = descriptor;
    // Has to change together with the context: InitRenderContextInfo sets this index on each new
    // target, and a context can be made current only on a device context of its own pixel format.
    m_PixelFormatIndex = format;
    m_DoubleBuffered = (descriptor.dwFlags & PFD_DOUBLEBUFFER) != 0;
    m_SwapCopies = (descriptor.dwFlags & PFD_SWAP_COPY) != 0;
}

// Tells the user first and then throws. Callers count on it not returning: they go straight on
// with the handle or format whose failure brought them here.
void LGLRenderer::Fail(const char16_t* messageKey, const char* function, int line) const
{
    const StringT<WCHAR, char> text = GLText(messageKey) + m_UpdateDriver;
    MessageBoxW(nullptr, text.GetString(), m_Caption.GetString(), MB_ICONEXCLAMATION);
    ThrowException<std::runtime_error>(function, kSource, line);
}

// Fills in the first %d and the first %s by hand, in whichever order a translated text has them.
// "error %d: %s." with 5 and "Denied" gives "error 5: Denied." Other percent signs, and repeats of
// the two, are copied as they stand. The scan covers the pattern alone, so a percent sign inside
// the system's text is not taken for a placeholder.
StringT<WCHAR, char> LGLRenderer::FormatErrorMessage(const StringT<WCHAR, char>& format, DWORD code,
                                                     const StringT<WCHAR, char>& systemText)
{
    const std::u16string number = StringT<WCHAR, char>(std::to_string(code).c_str()).GetString();
    const std::u16string system = systemText.GetString();
    const std::u16string pattern = format.GetString();
    std::u16string text;
    bool numberDone = false;
    bool textDone = false;
    for (size_t i = 0; i < pattern.size(); ++i)
    {
        if (pattern[i] == u'%' && i + 1 < pattern.size())
        {
            if (pattern[i + 1] == u'd' && !numberDone)
            {
                text += number;
                numberDone = true;
                ++i;
                continue;
            }
            if (pattern[i + 1] == u's' && !textDone)
            {
                text += system;
                textDone = true;
                ++i;
                continue;
            }
        }
        text += pattern[i];
    }
    if (text.size() > static_cast<size_t>(kMaxMessageLength))
    {
        text.resize(kMaxMessageLength);
    }
    StringT<WCHAR, char> result;
    result.Assign(text.c_str(), static_cast<int>(text.size()));
    return result;
}

void LGLRenderer::ShowSystemError(const char16_t* formatKey, DWORD error) const
{
    WCHAR* systemText = nullptr;
    // With the allocate flag the function stores the address of its own buffer in systemText,
    // hence the cast of a pointer to the pointer. That buffer is freed with LocalFree after the
    // message box closes. If the call fails the pointer stays null and the %s is filled with
    // nothing.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error, 0x400,
                   reinterpret_cast<LPWSTR>(&systemText), 0, nullptr);
    const StringT<WCHAR, char> text =
        FormatErrorMessage(GLText(formatKey) + m_UpdateDriver, error,
                           systemText != nullptr ? StringT<WCHAR, char>(systemText) : StringT<WCHAR, char>());
    MessageBoxW(nullptr, text.GetString(), m_Caption.GetString(), MB_OK);
    if (systemText != nullptr)
    {
        LocalFree(systemText);
    }
}

bool LGLRenderer::IsWGLExtensionSupported(HDC dc, const char* name) const
{
    // The extension list is separated by spaces, so a name containing one could match across two
    // entries.
    if (name == nullptr || name[0] == 0 || std::strchr(name, ' ') != nullptr)
    {
        return false;
    }
    auto getExtensions =
        reinterpret_cast<PFNWGLGETEXTENSIONSSTRINGARBPROC>(wglGetProcAddress("wglGetExtensionsStringARB"));
    if (getExtensions == nullptr)
    {
        ShowSystemError(u"GL_ERROR_MESSAGE_GET_PROC_ADDRESS", GetLastError());
        return false;
    }
    const char* list = getExtensions(dc);
    if (list == nullptr)
    {
        return false;
    }
    const size_t length = std::strlen(name);
    for (const char* at = std::strstr(list, name); at != nullptr; at = std::strstr(at + 1, name))
    {
        // Accepts whole names only. Looking for WGL_ARB_pixel_format, a hit inside
        // WGL_ARB_pixel_format_float is followed by an underscore and passed over, and the search
        // goes on one character further. Testing for the list's start first keeps at[-1] inside
        // the string.
        const bool starts = at == list || at[-1] == ' ';
        const bool ends = at[length] == ' ' || at[length] == 0;
        if (starts && ends)
        {
            return true;
        }
    }
    return false;
}

OVRESULT LGLRenderer::InitRenderContextInfo(const RectT<LONG>& viewport, HWND window, bool offscreen,
                                            ConstRCPtr<LRenderContextInfo>* out)
{
    RCPtr<LGLRenderContextInfo> context(new LGLRenderContextInfo(viewport, window, offscreen));
    *out = context;
    PIXELFORMATDESCRIPTOR descriptor{};
    descriptor.nSize = sizeof(descriptor);
    descriptor.nVersion = 1;
    // The index selects the format; the descriptor needs no more than its size and version. It
    // must be the context's own format, otherwise the wglMakeCurrent calls here and in RenderStart
    // fail.
    if (!SetPixelFormat(context->GetDeviceContext(), m_PixelFormatIndex, &descriptor))
    {
        Fail(u"GL_ERROR_MESSAGE_SET_PIXEL_FORMAT", "OV::LGLRenderer::InitRenderContextInfo", 336);
    }
    wglMakeCurrent(context->GetDeviceContext(), m_Context);
    GLint dims[2] = {};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    context->SetMaxViewportSize({dims[0], dims[1]});
    // State lives in the shared GL context, not in the target, so this resets it for the other
    // targets too. The context is then let go, leaving none current until the next RenderStart.
    SetDefaultGLState();
    wglMakeCurrent(nullptr, nullptr);
    return 0;
}

// Sets the state the drawing methods take for granted: OpaqueDrawing returns to blending and alpha
// test on, ApplyScissor needs the scissor test, Translate needs the modelview matrix selected, and
// FillRect clears with this transparent black. A method that changes one of these has to put it
// back.
void LGLRenderer::SetDefaultGLState()
{
    glClearColor(0, 0, 0, 0);
    glColor4f(1, 1, 1, 1);
    glDisable(GL_LIGHTING);
    glDisable(GL_DITHER);
    glDisable(GL_DEPTH_TEST);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
    // Rows of pixels are read without padding. At GL's default of 4, rows 3 bytes wide would be
    // taken to be 4 bytes apart.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glEnable(GL_ALPHA_TEST);
    // Drops fragments whose alpha is 0 or 1/255, which would hardly change the target.
    glAlphaFunc(GL_GREATER, 1.0f / 255.0f);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    glDisable(GL_POLYGON_SMOOTH);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_SCISSOR_TEST);
}

OVRESULT LGLRenderer::GetFontMetrics(const ConstRCPtr<LFont>& font, LONG* height, LONG* ascent,
                                     LONG* descent) const
{
    // Without a font renderer the three outputs are left untouched, so the caller has to look at
    // the result.
    if (!m_FontRenderer)
    {
        return E_FAIL;
    }
    return m_FontRenderer->GetFontMetrics(font, height, ascent, descent);
}

RectT<float> LGLRenderer::MeasureText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font) const
{
    if (!m_FontRenderer)
    {
        return {};
    }
    return m_FontRenderer->MeasureText(text, font);
}

OVRESULT LGLRenderer::SetViewport(const RectT<LONG>& viewport)
{
    LRenderer::SetViewport(viewport);
    glViewport(viewport.x, viewport.y, viewport.width, viewport.height);
    GLint current[4] = {};
    // GL limits a viewport to its maximum size. Reading it back makes the projection fit what GL
    // really uses, so one unit stays one pixel.
    glGetIntegerv(GL_VIEWPORT, current);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Puts (0, 0) at the top left with y growing downwards: in an 800 by 600 viewport, (800, 600)
    // is the bottom right corner. Later translations need the modelview matrix, so it is selected
    // again below.
    glOrtho(0, current[2], current[3], 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    return 0;
}

OVRESULT LGLRenderer::RenderStart(const ConstRCPtr<LRenderContextInfo>& context)
{
    LRenderer::RenderStart(context);
    if (!wglMakeCurrent(context->GetDeviceContext(), m_Context))
    {
        // Shown once: every later frame would fail the same way.
        if (!m_MakeCurrentReported)
        {
            m_MakeCurrentReported = true;
            ShowSystemError(u"GL_ERROR_MESSAGE_MAKE_CONTEXT_CURRENT", GetLastError());
        }
        return E_FAIL;
    }
    SetViewport(context->GetViewport());
    // Paired with the glPopMatrix in RenderFinish, which undoes whatever translation the frame has
    // left in the matrix.
    glPushMatrix();
    return 0;
}

// Presents in the way the target allows, then returns to an enclosing frame if there is one. An
// off-screen target is merely flushed. A window is flushed when single buffered, swapped when
// swapping copies, and otherwise has its back buffer copied to the front. The caches are purged
// only after an outermost frame, so entries do not disappear while another frame is being drawn.
OVRESULT LGLRenderer::RenderFinish(const ConstRCPtr<LRenderContextInfo>& context)
{
    DiscardGLErrors();
    glPopMatrix();
    if (context && context->IsOffscreen())
    {
        glFlush();
    }
    else
    {
        if (!m_DoubleBuffered)
        {
            glFlush();
        }
        else if (m_SwapCopies)
        {
            if (auto* gl = dynamic_cast<LGLRenderContextInfo*>(context.GetMutable()))
            {
                gl->SwapBuffers();
            }
        }
        else
        {
            glFlush();
            // Copying leaves the back buffer's picture intact, which a swap without the copy flag
            // does not promise.
            CopyBackToFront(GL_BACK, GL_FRONT, GL_COLOR);
        }
        DiscardGLErrors();
        wglMakeCurrent(nullptr, nullptr);
    }
    LRenderer::RenderFinish(context);
    // Asked after the base has finished this frame, so a context found here is the enclosing one.
    // Its device context and viewport have to be set again, because the inner frame replaced both.
    if (LRenderContextInfo* outer = GetCurrentContext())
    {
        wglMakeCurrent(outer->GetDeviceContext(), m_Context);
        SetViewport(outer->GetViewport());
        return 0;
    }
    if (LFrameworkApp* app = LFrameworkApp::GetApp())
    {
        const DWORD now = app->GetSystemMilliseconds();
        if (now - m_LastPurge > kPurgeIntervalMs)
        {
            m_LastPurge = now;
            PurgeCaches();
        }
    }
    return 0;
}

// Copies the viewport's pixels from one buffer to the other, saving the buffers, matrices, raster
// position and logic operation it changes. Putting the draw buffer back matters most: otherwise
// the next frame would be drawn straight to the front buffer.
void LGLRenderer::CopyBackToFront(GLenum readBuffer, GLenum drawBuffer, GLenum type)
{
    GLint savedRead = 0;
    GLint savedDraw = 0;
    glGetIntegerv(GL_READ_BUFFER, &savedRead);
    glGetIntegerv(GL_DRAW_BUFFER, &savedDraw);
    glReadBuffer(readBuffer);
    glDrawBuffer(drawBuffer);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // One unit per pixel with the origin at the bottom left, the corner from which glCopyPixels
    // reads. The raster position (0, 0) thus puts each pixel back at its own place.
    gluOrtho2D(0, viewport[2], 0, viewport[3]);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    GLdouble rasterPosition[4] = {};
    glGetDoublev(GL_CURRENT_RASTER_POSITION, rasterPosition);
    glRasterPos4d(0, 0, 0, 1);
    GLint logicOp = GL_COPY;
    glGetIntegerv(GL_LOGIC_OP_MODE, &logicOp);
    glLogicOp(GL_COPY);
    glCopyPixels(0, 0, viewport[2], viewport[3], type);
    DiscardGLErrors();
    glLogicOp(static_cast<GLenum>(logicOp));
    // The saved x and y are window coordinates, so they are set while the pixel projection is
    // still in place, before the matrices are popped.
    glRasterPos4dv(rasterPosition);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glReadBuffer(static_cast<GLenum>(savedRead));
    glDrawBuffer(static_cast<GLenum>(savedDraw));
}

// Each cache drops what has not been used since its mark and then moves the mark to the present
// use count. With a mark of 100 and a counter at 250, entries last used before 100 go, and 250 is
// the limit next time. An entry thus survives as long as it is used between one purge and the
// next.
void LGLRenderer::PurgeCaches()
{
    m_TextureCache.PurgeOlderThan(m_TextureCache.GetPurgeMark());
    m_TextureCache.SetPurgeMark(m_TextureCache.GetUseCounter());
    for (DisplayListCache* cache :
         {&m_FillPolygonCache, &m_PolygonCache, &m_SegmentsCache, &m_PolylineCache, &m_ColorRectCache})
    {
        cache->PurgeOlderThan(cache->GetPurgeMark());
        cache->SetPurgeMark(cache->GetUseCounter());
    }
}

void LGLRenderer::SetClipRect(const RectT<double>& clip)
{
    LRenderer::SetClipRect(clip);
    // Reads the clip from the context's state and not from the argument, so the base call has to
    // come first.
    ApplyClipOfState();
}

void LGLRenderer::ApplyClipOfState()
{
    if (LRenderContextInfo* context = GetCurrentContext())
    {
        const RenderState& state = context->GetState();
        // The clip is relative to the current origin, while the scissor box is in window pixels
        // and unaffected by the GL matrix; adding the origin converts one to the other.
        ApplyScissor(state.clip.x + state.origin.x, state.clip.y + state.origin.y, state.clip.width,
                     state.clip.height);
    }
}

// Takes a rectangle in window pixels from the top left and turns it into GL's scissor box, which
// counts from the bottom left. In a viewport 600 high, y = 100 with height 50 gives bottom = 600 -
// 150 = 450. A box starting left of or below the window is cut at 0: left -20 and width 100 become
// 0 and 80.
void LGLRenderer::ApplyScissor(double x, double y, double width, double height)
{
    LRenderContextInfo* context = GetCurrentContext();
    if (context == nullptr)
    {
        return;
    }
    const RectT<LONG>& viewport = context->GetViewport();
    int left = RoundToInt(x);
    int bottom = viewport.height - RoundToInt(y + height);
    int w = RoundToInt(width);
    int h = RoundToInt(height);
    if (left < 0)
    {
        w += left;
        left = 0;
    }
    if (bottom < 0)
    {
        h += bottom;
        bottom = 0;
    }
    if (w < 1 || h < 1)
    {
        // An empty clip becomes one pixel just right of the viewport, so nothing shows. A negative
        // size would make glScissor fail and leave the previous box in force.
        glScissor(viewport.width, 0, 1, 1);
        return;
    }
    glScissor(left, bottom, w, h);
}

void LGLRenderer::Translate(const PointT<double>& delta)
{
    LRenderer::Translate(delta);
    // Vertices go through the GL matrix, while scissor boxes and visible tiles are worked out from
    // the state's origin, so the two must move by the same amount.
    if (delta.x != 0.0 || delta.y != 0.0)
    {
        glTranslatef(static_cast<float>(delta.x), static_cast<float>(delta.y), 0.0f);
    }
}

void LGLRenderer::DrawText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font,
                           const PointT<LONG>& position, const ColorT<float>& color)
{
    if (!m_FontRenderer || text.IsEmpty())
    {
        return;
    }
    // Set before the text is drawn because the glyph atlas holds coverage alone; the colour comes
    // from here.
    glColor4f(color.r, color.g, color.b, color.a);
    Translate({static_cast<double>(position.x), static_cast<double>(position.y)});
    m_FontRenderer->RenderText(text, font, m_FontRenderer->GetSecondGlyphProcessor(), 0, 0.0f,
                               LGlyphProcessor::kTextRender);
    // Moves the origin back by the same amount, since the text is laid out from (0, 0) and the
    // next drawing must not inherit its position.
    Translate({-static_cast<double>(position.x), -static_cast<double>(position.y)});
}

void LGLRenderer::FrameRect(const RectT<LONG>& rect, const ColorT<float>& color, float penWidth)
{
    glLineWidth(penWidth);
    glColor4f(color.r, color.g, color.b, color.a);
    IssueRect(GL_LINE_STRIP, Snapped(rect));
}

void LGLRenderer::FillRect(const RectT<LONG>& rect, const ColorT<float>& color, bool blend)
{
    if (!blend)
    {
        // Replaces the pixels with the clear colour, transparent black, inside the rectangle only.
        if (LRenderContextInfo* context = GetCurrentContext())
        {
            const PointT<double>& origin = context->GetState().origin;
            // glClear ignores blending and the matrix but keeps to the scissor box. The rectangle
            // is therefore shifted by the origin and made the box for this one call, and
            // ApplyClipOfState brings the clip back. The colour argument plays no part here.
            ApplyScissor(rect.x + origin.x, rect.y + origin.y, rect.width, rect.height);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            ApplyClipOfState();
        }
        return;
    }
    const OpaqueDrawing opaque(color.a >= 1.0f);
    glColor4f(color.r, color.g, color.b, color.a);
    // With texturing on, the fill would be modulated by whichever texture was bound last.
    glDisable(GL_TEXTURE_2D);
    IssueRect(GL_QUADS, Snapped(rect));
}

// Replays the recorded list when the rectangles are unchanged; otherwise draws them, recording on
// the way if it can. Unlike in DrawShape, colours and scaled coordinates are part of the
// recording, because FillRect issues them while the list is open. The offset is applied through
// the matrix outside it, so the same list can be replayed at another place.
void LGLRenderer::FillColorRectList(const ColorRectListT<float>& list, const PointT<double>& offset,
                                    bool cacheable)
{
    glPushMatrix();
    glTranslatef(static_cast<float>(offset.x), static_cast<float>(offset.y), 0.0f);
    RCPtr<LGLDisplayList> compiling;
    if (cacheable)
    {
        // Has to be read before the flag is cleared, since it decides whether the recorded list is
        // still valid.
        const bool changed = list.IsChanged();
        list.ClearChanged();
        if (PlayCachedOrBeginCompile(m_ColorRectCache, list.GetHandle(), changed, compiling))
        {
            glPopMatrix();
            return;
        }
    }
    else
    {
        // Drops the recording, so that a later cacheable call cannot replay rectangles from before
        // this one.
        m_ColorRectCache.Purge(list.GetHandle());
    }
    const PointT<float>& scale = list.GetScale();
    // Runs from last to first, so the rectangle at index 0 is drawn last and lies on top.
    for (int i = list.GetCount() - 1; i >= 0; --i)
    {
        const RectT<float>& r = list.GetRects().ElementAt(static_cast<unsigned>(i));
        // Coordinates are scaled and rounded to whole pixels one by one: x = 10.4 at scale 1.5 is
        // 15.6 and becomes 16.
        const RectT<LONG> scaled{RoundSaturated(r.x * scale.x), RoundSaturated(r.y * scale.y),
                                 RoundSaturated(r.width * scale.x), RoundSaturated(r.height * scale.y)};
        FillRect(scaled, ColorT<float>(list.GetColors().ElementAt(static_cast<unsigned>(i))), true);
    }
    if (compiling)
    {
        compiling->EndCompile();
        // The list was opened in compile mode, which records without drawing, so it has to be
        // called once for the rectangles to appear. If no list could be opened, compiling is null
        // and the loop has already drawn them.
        compiling->Call(0, 1);
    }
    glPopMatrix();
}

void LGLRenderer::DrawLine(const PointT<float>& from, const PointT<float>& to, const ColorT<float>& color,
                           float penWidth)
{
    glLineWidth(penWidth);
    glColor4f(color.r, color.g, color.b, color.a);
    glBegin(GL_LINES);
    glVertex2d(from.x, from.y);
    glVertex2d(to.x, to.y);
    glEnd();
}

void LGLRenderer::DrawLineSegments(const PolylineT<float>& points, const ColorT<float>& color,
                                   const PointT<float>& offset, const PointT<float>& scale, bool cacheable)
{
    DrawShape(Shape::kSegments, points, color, offset, scale, cacheable);
}

void LGLRenderer::DrawPolyline(const PolylineT<float>& points, const ColorT<float>& color,
                               const PointT<float>& offset, const PointT<float>& scale, bool cacheable)
{
    DrawShape(Shape::kPolyline, points, color, offset, scale, cacheable);
}

void LGLRenderer::DrawPolygon(const PolylineT<float>& points, const ColorT<float>& color,
                              const PointT<float>& offset, const PointT<float>& scale, bool cacheable)
{
    DrawShape(Shape::kPolygon, points, color, offset, scale, cacheable);
}

void LGLRenderer::FillPolygon(const PolylineT<float>& points, const ColorT<float>& color,
                              const PointT<float>& offset, const PointT<float>& scale, bool cacheable)
{
    DrawShape(Shape::kFill, points, color, offset, scale, cacheable);
}

// Shared path of the four shape methods. Position, scale and colour are set outside the display
// list and the points are issued inside it, so one recording serves the same points in other
// colours, places and sizes. Only a change of the points themselves calls for a new recording.
void LGLRenderer::DrawShape(Shape shape, const PolylineT<float>& points, const ColorT<float>& color,
                            const PointT<float>& offset, const PointT<float>& scale, bool cacheable)
{
    // Each kind of drawing has its own cache, because the same points, under the same handle, may
    // be drawn in more than one way.
    DisplayListCache& cache = shape == Shape::kSegments   ? m_SegmentsCache
                              : shape == Shape::kPolyline ? m_PolylineCache
                              : shape == Shape::kPolygon  ? m_PolygonCache
                                                          : m_FillPolygonCache;
    // A polygon's outline and fill are two lists of one shape: a change makes both stale.
    DisplayListCache* sibling = shape == Shape::kPolygon ? &m_FillPolygonCache
                                : shape == Shape::kFill  ? &m_PolygonCache
                                                         : nullptr;
    glPushMatrix();
    glTranslatef(offset.x, offset.y, 0.0f);
    // Given after the translation, so that the offset itself is not scaled: a point at x = 10 with
    // scale 2 and offset 5 lands at 25.
    glScalef(scale.x, scale.y, 1.0f);
    glColor4f(color.r, color.g, color.b, color.a);
    // A fill's edges are not smoothed, so an opaque colour is opaque in every fragment.
    const OpaqueDrawing opaque(shape == Shape::kFill && color.a >= 1.0f);
    if (shape == Shape::kPolygon)
    {
        // The width of a polygon's outline is set here, outside the list, and so applies on a
        // replay too. For segments and polylines IssueShape sets it inside the recording.
        glLineWidth(points.GetPenWidth());
    }
    else
    {
        glDisable(GL_TEXTURE_2D);
    }
    RCPtr<LGLDisplayList> compiling;
    if (cacheable)
    {
        const bool changed = points.IsChanged();
        points.ClearChanged();
        if (changed && sibling != nullptr)
        {
            // The changed flag is shared and has just been cleared. Without this purge the next
            // draw of the other kind would find it unset and replay the old points.
            sibling->Purge(points.GetHandle());
        }
        if (PlayCachedOrBeginCompile(cache, points.GetHandle(), changed, compiling))
        {
            glPopMatrix();
            return;
        }
    }
    else
    {
        // Drawing directly also discards both recordings, since the points may have changed since
        // they were made.
        cache.Purge(points.GetHandle());
        if (sibling != nullptr)
        {
            sibling->Purge(points.GetHandle());
        }
    }
    IssueShape(shape, points);
    if (compiling)
    {
        compiling->EndCompile();
        // Recording drew nothing, so the new list is played now, still under the matrix and colour
        // set above.
        compiling->Call(0, 1);
    }
    glPopMatrix();
}

// Returns true when a recorded list was played and nothing is left to draw. On false the caller
// has to issue the drawing itself. If compiling is then set, a recording is open, and the caller
// must end it with EndCompile and play it; if it is null, the drawing goes directly to GL.
bool LGLRenderer::PlayCachedOrBeginCompile(DisplayListCache& cache, int handle, bool changed,
                                           RCPtr<LGLDisplayList>& compiling)
{
    // A reference into the cache, so assigning to it below puts the new list under this handle.
    RCPtr<LGLDisplayList>& entry = cache.Lookup(handle, changed);
    if (entry)
    {
        entry->Call(0, 1);
        return true;
    }
    entry = LGLDisplayList::Create(1);
    if (entry->BeginCompile(0) == 0)
    {
        compiling = entry;
    }
    return false;
}

// Sends the bare points, with no colour or transformation, so that the result can be recorded and
// reused under different ones.
void LGLRenderer::IssueShape(Shape shape, const PolylineT<float>& points)
{
    const auto& items = points.GetPoints();
    const int count = points.GetCount();
    switch (shape)
    {
    case Shape::kSegments:
    case Shape::kPolyline:
        // Returns before element 0 is addressed, which an empty list does not have.
        if (count == 0)
        {
            return;
        }
        glLineWidth(points.GetPenWidth());
        glEnableClientState(GL_VERTEX_ARRAY);
        // Strides 8 and 0 mean the same for two packed 4-byte floats. GL reads the array during
        // glDrawArrays, and a list being compiled keeps its own copy, so the points may change
        // afterwards.
        glVertexPointer(2, GL_FLOAT, shape == Shape::kPolyline ? 8 : 0, &items.ElementAt(0));
        glDrawArrays(shape == Shape::kPolyline ? GL_LINE_STRIP : GL_LINES, 0, count);
        glDisableClientState(GL_VERTEX_ARRAY);
        return;
    case Shape::kPolygon:
        // The strip is not closed here: the outline closes only if the last point repeats the
        // first.
        glBegin(GL_LINE_STRIP);
        for (int i = 0; i < count; ++i)
        {
            const PointT<float>& p = items.ElementAt(static_cast<unsigned>(i));
            glVertex2f(p.x, p.y);
        }
        glEnd();
        return;
    case Shape::kFill:
        CGLPolygon().Fill(points);
        return;
    }
}

// Draws a bitmap, which may be a part of a larger image, stretched, tiled or centred in the
// destination. A null bitmap throws, while one without pixels counts as success and draws nothing.
OVRESULT LGLRenderer::DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectT<LONG>& destination,
                                 LONG resizeType)
{
    if (!bitmap)
    {
        ThrowException<FailedResultException>(FormatResultCode(E_INVALIDARG), "OV::LGLRenderer::DrawBitmap",
                                              kSource, 1104);
    }
    if (!bitmap->HasPixels())
    {
        return 0;
    }
    const float sx = static_cast<float>(bitmap->GetX());
    const float sy = static_cast<float>(bitmap->GetY());
    const LONG bw = bitmap->GetWidth();
    const LONG bh = bitmap->GetHeight();
    // The part's edges in image pixels: a 32 by 16 part at (64, 0) gives 64, 0, 96, 16.
    const LGLTexture::Edges source{sx, sy, sx + static_cast<float>(bw), sy + static_cast<float>(bh)};

    RCPtr<LGLTexture>& texture = m_TextureCache.Lookup(bitmap->GetHandle(), false);
    // Loads the image on first use, and again when GL no longer knows the texture's name. The new
    // texture lands in the cache slot that the reference stands for.
    if (!texture || texture->GetName() == LGLTexture::kNoName || !glIsTexture(texture->GetName()))
    {
        texture = new LGLTexture();
        texture->LoadBitmap(bitmap);
    }
    glColor4f(1, 1, 1, 1);
    if (bw == destination.width && bh == destination.height)
    {
        // At equal size the three modes give the same picture, so the simplest is taken. A resize
        // type unknown to the switch is thereby accepted too in this case.
        resizeType = kStretch;
    }
    // Image pixels onto whole pixels one to one sample texel centres only, where linear filtering
    // gives the texel itself: nearest filtering draws the same for less, and an opaque image draws
    // alpha 1 everywhere. A stretch or a fractional origin also samples neighbours and the border.
    const PointT<double> origin = GetCurrentContext() != nullptr ? GetCurrentContext()->GetState().origin
                                                                 : PointT<double>{};
    // An origin at x = 0.5 already rules this out, since each pixel would then fall between two
    // texels.
    const bool oneToOne = (resizeType != kStretch || (bw == destination.width && bh == destination.height)) &&
                          origin.x == std::floor(origin.x) && origin.y == std::floor(origin.y);
    texture->UseNearestFiltering(oneToOne);
    // A source reaching beyond the image would sample the border, so it does not count as opaque
    // even when the image is.
    const OpaqueDrawing opaque(oneToOne && texture->IsOpaque() && sx >= 0.0f && sy >= 0.0f &&
                               source.right <= texture->GetImageWidth() &&
                               source.bottom <= texture->GetImageHeight());
    // In 64 bits: a destination may reach to either end of the int32 range.
    auto edges = [](std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
        return LGLTexture::Edges{static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + w),
                                 static_cast<float>(y + h)};
    };
    switch (resizeType)
    {
    case kStretch:
        texture->Draw(source, edges(destination.x, destination.y, destination.width, destination.height));
        return 0;
    case kTile: {
        // Whole tiles from the top-left corner; the scissor box cuts the last ones. A source of
        // no area would never advance.
        if (destination.width <= 0 || destination.height <= 0 || bw <= 0 || bh <= 0)
        {
            return 0;
        }
        // Tiles wholly outside the clip and the viewport are not sent: the scissor box would
        // cut them all, and a destination far larger than the window costs only what shows.
        RectT<double> shown = RenderState().clip;
        if (const LRenderContextInfo* context = GetCurrentContext())
        {
            const RectT<LONG>& viewport = context->GetViewport();
            // The viewport is moved by the negative origin into the coordinates the clip uses.
            // With the origin at x = 100 and a viewport 800 wide, the visible span runs from -100
            // to 700.
            IntersectRect(shown, context->GetState().clip,
                          RectT<double>{-origin.x, -origin.y, static_cast<double>(viewport.width),
                                        static_cast<double>(viewport.height)});
        }
        const TileRange columns = ShownTiles(destination.x, destination.width, bw, shown.x, shown.Right());
        const TileRange rows = ShownTiles(destination.y, destination.height, bh, shown.y, shown.Bottom());
        // The tiles share one texture and go out as a single batch.
        texture->BeginQuads();
        for (std::int64_t x = columns.first; x < columns.end; x += bw)
        {
            for (std::int64_t y = rows.first; y < rows.end; y += bh)
            {
                texture->AddQuad(source, edges(x, y, bw, bh));
            }
        }
        texture->EndQuads();
        return 0;
    }
    case kCenter:
        // A bitmap 40 wide in a destination of 100 is shifted by 30. One 140 wide is shifted by
        // -20 and sticks out equally on both sides; it is not cut to the destination here.
        texture->Draw(source, edges(destination.x + (std::int64_t{destination.width} - bw) / 2,
                                    destination.y + (std::int64_t{destination.height} - bh) / 2, bw, bh));
        return 0;
    default:
        ThrowException<std::logic_error>("Invalid ResizeType passed to DrawBitmap!",
                                         "OV::LGLRenderer::DrawBitmap", kSource, 1154);
    }
}

// Draws a rectangle of an off-screen context at the destination, unscaled. A null source, a
// context of another type and one that is not off-screen are refused. So is one without area,
// because its size is divided by below.
OVRESULT LGLRenderer::DrawRenderContext(const ConstRCPtr<LRenderContextInfo>& source,
                                        const PointT<LONG>& destination, const RectT<LONG>& sourceRect)
{
    const auto* gl = dynamic_cast<const LGLRenderContextInfo*>(source.Get());
    if (gl == nullptr || !gl->IsOffscreen())
    {
        return E_INVALIDARG;
    }
    const RectT<LONG>& size = gl->GetViewport();
    if (size.width <= 0 || size.height <= 0)
    {
        return E_INVALIDARG;
    }
    const float w = static_cast<float>(size.width);
    const float h = static_cast<float>(size.height);
    const float s0 = static_cast<float>(sourceRect.x) / w;
    const float s1 = static_cast<float>(sourceRect.x + sourceRect.width) / w;
    // Turns y from the top into a texture coordinate from the bottom: with a height of 200, a
    // rectangle at y = 50 that is 100 high spans t from 0.75 down to 0.25.
    const float t0 = (h - static_cast<float>(sourceRect.y)) / h;
    const float t1 = (h - static_cast<float>(sourceRect.y + sourceRect.height)) / h;
    const auto dx = static_cast<float>(destination.x);
    const auto dy = static_cast<float>(destination.y);
    const auto dw = static_cast<float>(sourceRect.width);
    const auto dh = static_cast<float>(sourceRect.height);
    DrawOffscreenTexture({s0, t0, s1, t1}, {dx, dy, dx + dw, dy + dh});
    return 0;
}

// Shifts the picture of an off-screen context by drawing it onto itself at the offset. It runs as
// a frame of its own, so it may be called during another frame, whose target RenderFinish then
// makes current again.
OVRESULT LGLRenderer::ScrollRenderContext(const ConstRCPtr<LRenderContextInfo>& context,
                                          const PointT<LONG>& offset)
{
    const auto* gl = dynamic_cast<const LGLRenderContextInfo*>(context.Get());
    if (gl == nullptr || !gl->IsOffscreen())
    {
        return E_INVALIDARG;
    }
    const RectT<LONG> r = gl->GetViewport();
    RenderStart(context);
    const RectT<double> bounds{static_cast<double>(r.x), static_cast<double>(r.y),
                               static_cast<double>(r.width), static_cast<double>(r.height)};
    // Limits drawing to the context's own area, whatever clip was set before; PopState takes this
    // back.
    PushClip(bounds, bounds, ConstRCPtr<LStencil>(), false);
    const float w = static_cast<float>(r.width);
    const float s0 = w != 0.0f ? static_cast<float>(r.x) / w : 0.0f;
    const float s1 = w != 0.0f ? static_cast<float>(r.x + r.width) / w : 0.0f;
    const auto ox = static_cast<float>(offset.x);
    const auto oy = static_cast<float>(offset.y);
    // Replaces the target's pixels, alpha included, where the normal mode would mix the moved
    // picture with the old one. The normal mode has to return afterwards, since the other methods
    // do not set it themselves.
    glBlendFunc(GL_ONE, GL_ZERO);
    DrawOffscreenTexture({s0, 1.0f, s1, 0.0f}, {ox, oy, ox + w, oy + static_cast<float>(r.height)});
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    PopState();
    RenderFinish(context);
    return 0;
}
} // namespace OV
