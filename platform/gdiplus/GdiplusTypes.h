/*
 * Supplies the numbers, records and handle types that the wrappers and the flat calls exchange
 * with the native library. The values and layouts cross that boundary unconverted, so renumbering
 * an enumerator or reordering a field would still compile but change what the library sees.
 */
#pragma once

// Types, enumerations and records of the GDI+ flat interface, declared by us in namespace Gdiplus.

#include "win32/ObjIdl.h"
#include "win32/WinGdi.h"
#include "win32/WinSystem.h"

#include <cstdint>

namespace Gdiplus
{

using REAL = float;
using ARGB = std::uint32_t;
using PixelFormat = INT;
using GraphicsState = UINT;
using UINT16 = std::uint16_t;

enum Status
{
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    FontFamilyNotFound = 14,
    FontStyleNotFound = 15,
    NotTrueTypeFont = 16,
    UnsupportedGdiplusVersion = 17,
    GdiplusNotInitialized = 18,
    PropertyNotFound = 19,
    PropertyNotSupported = 20,
};
using GpStatus = Status;

// FontForGraphics leaves fonts in world, display and pixel units alone and rescales those in the
// other four.
enum Unit
{
    UnitWorld = 0,
    UnitDisplay = 1,
    UnitPixel = 2,
    UnitPoint = 3,
    UnitInch = 4,
    UnitDocument = 5,
    UnitMillimeter = 6,
};
using GpUnit = Unit;

enum SmoothingMode
{
    SmoothingModeDefault = 0,
    SmoothingModeHighSpeed = 1,
    SmoothingModeHighQuality = 2,
    SmoothingModeNone = 3,
    SmoothingModeAntiAlias = 4,
};
enum InterpolationMode
{
    InterpolationModeDefault = 0,
    InterpolationModeLowQuality = 1,
    InterpolationModeHighQuality = 2,
    InterpolationModeBilinear = 3,
    InterpolationModeBicubic = 4,
    InterpolationModeNearestNeighbor = 5,
};
enum PixelOffsetMode
{
    PixelOffsetModeDefault = 0,
    PixelOffsetModeHighSpeed = 1,
    PixelOffsetModeHighQuality = 2,
    PixelOffsetModeNone = 3,
    PixelOffsetModeHalf = 4,
};
enum CompositingMode
{
    CompositingModeSourceOver = 0,
    CompositingModeSourceCopy = 1,
};
enum CombineMode
{
    CombineModeReplace = 0,
    CombineModeIntersect = 1,
};
enum MatrixOrder
{
    MatrixOrderPrepend = 0,
    MatrixOrderAppend = 1,
};
using GpMatrixOrder = MatrixOrder;
enum FillMode
{
    FillModeAlternate = 0,
    FillModeWinding = 1,
};
using GpFillMode = FillMode;
enum FlushIntention
{
    FlushIntentionFlush = 0,
    FlushIntentionSync = 1,
};
using GpFlushIntention = FlushIntention;
enum StringTrimming
{
    StringTrimmingNone = 0,
    StringTrimmingCharacter = 1,
};
// Bits that combine: BoldItalic is 1 | 2 = 3, and bold with underline is 1 | 4 = 5. Flat calls
// take the sum as an INT.
enum FontStyle
{
    FontStyleRegular = 0,
    FontStyleBold = 1,
    FontStyleItalic = 2,
    FontStyleBoldItalic = 3,
    FontStyleUnderline = 4,
    FontStyleStrikeout = 8,
};
// Flags, passed as UINT: a lock for both reading and writing is 1 | 2 = 3.
enum ImageLockMode
{
    ImageLockModeRead = 1,
    ImageLockModeWrite = 2,
    ImageLockModeUserInputBuf = 4,
};
enum StringFormatFlags
{
    StringFormatFlagsMeasureTrailingSpaces = 0x00000800,
    StringFormatFlagsNoWrap = 0x00001000,
};

// Bits 8 to 15 hold the bits per pixel: 0x18 is 24 here and 0x20 is 32 in the other three.
inline constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;
inline constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
inline constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;
inline constexpr PixelFormat PixelFormat32bppPARGB = 0x000E200B;

struct GpRect
{
    INT X;
    INT Y;
    INT Width;
    INT Height;
};
struct GpRectF
{
    REAL X;
    REAL Y;
    REAL Width;
    REAL Height;
};
using Rect = GpRect;
using RectF = GpRectF;
struct GpPointF
{
    REAL X;
    REAL Y;
};
using PointF = GpPointF;

// Covers Length characters from First on: First 3 with Length 2 means characters 3 and 4.
struct CharacterRange
{
    INT First;
    INT Length;
};

struct BitmapData
{
    UINT Width;
    UINT Height;
    // Bytes from one row to the next, so row y starts at Scan0 + y * Stride whatever the pixel
    // size.
    INT Stride;
    // Declared INT because a member with this name cannot also use the alias PixelFormat as its
    // type inside the struct.
    INT PixelFormat; // a PixelFormat value
    void* Scan0;
    UINT_PTR Reserved;
};

using DebugEventProc = void (*)(INT level, CHAR* message);
struct GdiplusStartupInput
{
    UINT GdiplusVersion = 1;
    DebugEventProc DebugEventCallback = nullptr;
    BOOL SuppressBackgroundThread = FALSE;
    BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput
{
    void* NotificationHook;
    void* NotificationUnhook;
};

// Opaque objects; a bitmap is an image, solid fills and textures are brushes.
// Never dereferenced: they name the library's objects.
struct GpImage
{
};
// Inheritance lets a GpBitmap* pass where a GpImage* is wanted, and static_cast leads back. Both
// structs are empty, so the casts leave the address as the library gave it.
struct GpBitmap : GpImage
{
};
struct GpBrush
{
};
struct GpSolidFill : GpBrush
{
};
struct GpTexture : GpBrush
{
};
// Declared but not defined, so code can only hold pointers to these, and the compiler rejects
// mixing one kind with another.
struct GpGraphics;
struct GpPen;
struct GpPath;
struct GpMatrix;
struct GpRegion;
struct GpFontFamily;
struct GpFontCollection;
struct GpFont;
struct GpStringFormat;
struct GpCachedBitmap;
struct GpImageAttributes;
struct EncoderParameters;

using DrawImageAbort = BOOL (*)(void*);

} // namespace Gdiplus
