#pragma once

// gdi32 stand-in: device contexts over window surfaces and memory bitmaps, device capabilities,
// stock objects, and the layered-window update of user32 that takes them.

#include "win32/WinUser.h"

struct BITMAP
{
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};

struct BLENDFUNCTION
{
    BYTE BlendOp;
    BYTE BlendFlags;
    BYTE SourceConstantAlpha;
    BYTE AlphaFormat;
};

// 92 bytes with its 32-unit face name.
struct LOGFONTW
{
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[32];
};
static_assert(sizeof(LOGFONTW) == 92);

#define RGB(r, g, b)                                                                                         \
    (static_cast<COLORREF>((static_cast<BYTE>(r)) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) |         \
                           (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>(c))
#define GetGValue(c) (static_cast<BYTE>((c) >> 8))
#define GetBValue(c) (static_cast<BYTE>((c) >> 16))

#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12

#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define NULL_BRUSH 5

#define AC_SRC_OVER 0x00
#define AC_SRC_ALPHA 0x01
#define ULW_ALPHA 0x00000002

#define FW_NORMAL 400
#define FW_BOLD 700

extern "C"
{

    // GetDC(NULL) is the screen. LOGPIXELSX/Y follow sim::DisplaySettings.
    int WINAPI GetDeviceCaps(HDC dc, int index);
    HDC WINAPI CreateCompatibleDC(HDC dc);
    BOOL WINAPI DeleteDC(HDC dc);
    HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
    BOOL WINAPI DeleteObject(HGDIOBJ object);
    int WINAPI GetObjectW(HGDIOBJ object, int size, LPVOID buffer);
    HGDIOBJ WINAPI GetStockObject(int index);
    // Copies the memory DC's bitmap (per-pixel alpha, premultiplied) into the layered window's
    // surface and moves or resizes the window when asked.
    BOOL WINAPI UpdateLayeredWindow(HWND window, HDC screenDc, POINT* position, SIZE* size, HDC sourceDc,
                                    POINT* sourcePosition, COLORREF key, BLENDFUNCTION* blend, DWORD flags);

} // extern "C"
