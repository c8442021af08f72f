#pragma once

// OpenGL stand-in umbrella: Mesa's GL 1.1 and GLU, with WGL and the pixel-format functions of
// gdi32 over OSMesa. Each window draws into a GL buffer of its client size; a swap copies it into
// the window's surface and keeps it (swap-copy), so partial frames build on the last one.

#include "win32/windows.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <string>
#include <vector>

struct HGLRC__;
using HGLRC = HGLRC__*;
using PROC = void (*)();
using FLOAT = float;

// 40 bytes, as the system reads it.
struct PIXELFORMATDESCRIPTOR
{
    WORD nSize;
    WORD nVersion;
    DWORD dwFlags;
    BYTE iPixelType;
    BYTE cColorBits;
    BYTE cRedBits;
    BYTE cRedShift;
    BYTE cGreenBits;
    BYTE cGreenShift;
    BYTE cBlueBits;
    BYTE cBlueShift;
    BYTE cAlphaBits;
    BYTE cAlphaShift;
    BYTE cAccumBits;
    BYTE cAccumRedBits;
    BYTE cAccumGreenBits;
    BYTE cAccumBlueBits;
    BYTE cAccumAlphaBits;
    BYTE cDepthBits;
    BYTE cStencilBits;
    BYTE cAuxBuffers;
    BYTE iLayerType;
    BYTE bReserved;
    DWORD dwLayerMask;
    DWORD dwVisibleMask;
    DWORD dwDamageMask;
};
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40);
using LPPIXELFORMATDESCRIPTOR = PIXELFORMATDESCRIPTOR*;

#define PFD_DOUBLEBUFFER 0x00000001
#define PFD_DRAW_TO_WINDOW 0x00000004
#define PFD_SUPPORT_OPENGL 0x00000020
#define PFD_GENERIC_FORMAT 0x00000040
#define PFD_SWAP_COPY 0x00000400
#define PFD_SUPPORT_COMPOSITION 0x00008000
#define PFD_TYPE_RGBA 0
#define PFD_MAIN_PLANE 0
#define WGL_SWAP_MAIN_PLANE 0x00000001
#define ERROR_INVALID_PIXEL_FORMAT 2000L

// WGL_ARB_pixel_format attributes and values.
#define WGL_DRAW_TO_WINDOW_ARB 0x2001
#define WGL_SWAP_METHOD_ARB 0x2007
#define WGL_DOUBLE_BUFFER_ARB 0x2011
#define WGL_PIXEL_TYPE_ARB 0x2013
#define WGL_SWAP_COPY_ARB 0x2029
#define WGL_TYPE_RGBA_ARB 0x202B

using PFNWGLGETEXTENSIONSSTRINGARBPROC = const char*(WINAPI*)(HDC dc);
using PFNWGLCHOOSEPIXELFORMATARBPROC = BOOL(WINAPI*)(HDC dc, const int* intAttributes,
                                                     const FLOAT* floatAttributes, UINT maxFormats,
                                                     int* formats, UINT* count);

extern "C"
{

    // From the table of sim::PixelFormats.
    int WINAPI ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* wanted);
    // Once per window, as Windows allows.
    BOOL WINAPI SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* descriptor);
    // The highest format index; fills the descriptor when the index exists.
    int WINAPI DescribePixelFormat(HDC dc, int format, UINT bytes, LPPIXELFORMATDESCRIPTOR descriptor);

    // OSMesa BGRA context; the DC's window must have a pixel format.
    HGLRC WINAPI wglCreateContext(HDC dc);
    BOOL WINAPI wglDeleteContext(HGLRC context);
    // On any window DC with a pixel format; (NULL, NULL) releases the thread's context.
    BOOL WINAPI wglMakeCurrent(HDC dc, HGLRC context);
    // "wglGetExtensionsStringARB" and "wglChoosePixelFormatARB" while a context is current and
    // sim::PixelFormats offers them.
    PROC WINAPI wglGetProcAddress(LPCSTR name);
    // glFinish, then the window's GL buffer is copied into its surface; the buffer is kept.
    BOOL WINAPI wglSwapLayerBuffers(HDC dc, UINT planes);

} // extern "C"

namespace sim
{

// The pixel formats the machine's driver offers; tests change them to reach each path.
struct PixelFormats
{
    struct Entry
    {
        int index;
        PIXELFORMATDESCRIPTOR descriptor;
    };
    std::vector<Entry> formats;
    int chosen = 1;         // ChoosePixelFormat's answer
    bool extensions = true; // the ARB functions exist
    std::string extensionString = "WGL_ARB_extensions_string WGL_ARB_pixel_format";
    std::vector<int> arbFormats = {1}; // wglChoosePixelFormatARB's answer

    // Defaults: index 1, RGBA 32 bits, flags 0x425 (double-buffered, swap-copy).
    static PixelFormats& Current();
    static PIXELFORMATDESCRIPTOR Descriptor(DWORD flags);
};

// GL contexts of the current machine not yet deleted.
int LiveGLContextCount();

} // namespace sim
