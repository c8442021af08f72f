/*
 * Decodes images through GDI+, shares them by name, and makes views, copies, solid fills and
 * tinted copies. One bitmap owns the pixels; a view holds a reference to that owner and a
 * rectangle in the owner's coordinates, so reads, locks and clones go through the owner's GDI+
 * object. LoadCached looks a name up in the process-wide map before decoding, and
 * ReleaseInternalReferences takes the entry out again. Pixels are reached through a 32-bit ARGB
 * lock, held by a method for one loop or by an LBitmapData until it is destroyed.
 */
#include "ovframework/Utilities/Graphics/Bitmap.h"

#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/ObjectBase/WorkCounter.h"
#include "win32/windows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>

namespace OV
{
namespace
{
using BitmapCache = std::map<StringT<WCHAR, char>, ConstRCPtr<LBitmap>>;

WorkCounter g_PixelsRequested;

BitmapCache& Cache()
{
    static BitmapCache cache;
    return cache;
}

// The second character is read only after a leading colon, so an empty name stops at its
// terminator.
bool IsResourceName(const StringT<WCHAR, char>& path)
{
    const WCHAR* text = path.GetString();
    return text[0] == u':' && text[1] == u':';
}

// Takes ownership of the bitmap. GDI+ can hand back an object whose status reports the failure, so
// a non-null pointer alone proves nothing. A failed object is deleted here, and the caller must
// not use its own pointer after a null result.
Gdiplus::Bitmap* TakePixels(Gdiplus::Bitmap* bitmap)
{
    if (bitmap != nullptr && bitmap->GetLastStatus() != Gdiplus::Ok)
    {
        delete bitmap;
        return nullptr;
    }
    return bitmap;
}

// Locks a rectangle of a pixel owner as 32-bit ARGB; false (status kept) on failure.
bool LockArgb(Gdiplus::Bitmap* pixels, const RectT<LONG>& rect, UINT mode, Gdiplus::BitmapData& data)
{
    Gdiplus::Rect area{rect.x, rect.y, rect.width, rect.height};
    return pixels->LockBits(&area, mode, Gdiplus::PixelFormat32bppARGB, &data) == Gdiplus::Ok;
}
} // namespace

LBitmap::LBitmap() = default;

// Takes ownership of the pixels, which must not be null because their size is read at once.
LBitmap::LBitmap(Gdiplus::Bitmap* pixels) : m_Pixels(pixels)
{
    m_Rect = {0, 0, static_cast<LONG>(pixels->GetWidth()), static_cast<LONG>(pixels->GetHeight())};
}

LBitmap::LBitmap(const StringT<WCHAR, char>& path, const StringT<WCHAR, char>& cacheKey)
    : m_Path(path), m_CacheKey(cacheKey)
{
    if (!IsResourceName(path))
    {
        m_Pixels = TakePixels(Gdiplus::Bitmap::FromFile(path.GetString()));
    }
    else
    {
        // The "::" prefix is cut off, so "::Back.png" is passed on as "BACK.PNG".
        LoadFromResource(path.Mid(2).ToUpper());
    }
    if (m_Pixels != nullptr)
    {
        m_Rect = {0, 0, static_cast<LONG>(m_Pixels->GetWidth()), static_cast<LONG>(m_Pixels->GetHeight())};
    }
}

// Looks the name up in the executable of the process, with dots and spaces turned into
// underscores: "BACK.PNG" is searched as "BACK_PNG". Each early return leaves m_Pixels null, which
// HasPixels then reports as a failed load.
void LBitmap::LoadFromResource(const StringT<WCHAR, char>& upperName)
{
    StringT<WCHAR, char> name = upperName;
    name.ReplaceAny(u". ", u'_');
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC resource = FindResourceW(module, name.GetString(), u"GDIPLUS");
    if (resource == nullptr)
    {
        return;
    }
    DWORD size = SizeofResource(module, resource);
    HGLOBAL loaded = LoadResource(module, resource);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr || size == 0)
    {
        return;
    }
    // CreateStreamOnHGlobal works on movable global memory, so the resource bytes are copied into
    // such a block first.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (memory == nullptr)
    {
        return;
    }
    void* copy = GlobalLock(memory);
    std::memcpy(copy, bytes, size);
    GlobalUnlock(memory);
    // The stream owns the memory from here on.
    if (CreateStreamOnHGlobal(memory, TRUE, &m_Stream) != S_OK)
    {
        // Without a stream nothing else owns the block, so it is freed here. On success the TRUE
        // argument makes the stream free it on its last release.
        GlobalFree(memory);
        m_Stream = nullptr;
        return;
    }
    m_Pixels = TakePixels(Gdiplus::Bitmap::FromStream(m_Stream));
}

LBitmap::~LBitmap()
{
    // The image is deleted before its stream because GDI+ may read from the stream for as long as
    // the image exists. In a view both members are null, so the owner's pixels stay untouched.
    delete m_Pixels;
    if (m_Stream != nullptr)
    {
        m_Stream->Release();
    }
}

ConstRCPtr<LBitmap> LBitmap::LoadCached(const StringT<WCHAR, char>& path)
{
    // File names are brought to their long form and upper case, so short and long spellings, or
    // different casing, of one path share an entry. Resource names are not paths and only change
    // case.
    StringT<WCHAR, char> key = IsResourceName(path) ? path.ToUpper() : ToLongPathName(path).ToUpper();
    BitmapCache& cache = Cache();
    auto found = cache.find(key);
    if (found != cache.end())
    {
        return found->second;
    }
    RCPtr<LBitmap> bitmap(new LBitmap(path, key));
    if (!bitmap->HasPixels())
    {
        // A failed load is not cached, so the next request for the name tries again.
        return nullptr;
    }
    cache.emplace(key, bitmap);
    // Counts the reference the map holds; ReleaseInternalReferences takes it back when it erases
    // the entry.
    bitmap->AddInternalReferences(1);
    return bitmap;
}

// Removes the bitmap from the cache before passing the release on to the base class. Bitmaps with
// an empty key, such as views, copies and fills, go straight to the base.
OVRESULT LBitmap::ReleaseInternalReferences()
{
    if (!m_CacheKey.IsEmpty())
    {
        BitmapCache& cache = Cache();
        auto found = cache.find(m_CacheKey);
        // Another bitmap may have been built with the same key, so the entry is erased only if it
        // holds this very object.
        if (found != cache.end() && found->second.Get() == this)
        {
            // The key is emptied before the erase, so a further release caused by dropping the
            // map's pointer skips this branch instead of searching the map again.
            m_CacheKey.Empty();
            cache.erase(found);
            AddInternalReferences(-1);
        }
    }
    return LRefCountedObject::ReleaseInternalReferences();
}

// The position is relative to this bitmap, which may itself be a view. In a view placed at 10,20,
// a request for 5,5 with size 8 x 8 becomes 15,25 with size 8 x 8 in the owner. Clipping uses the
// owner's image, not this view's rectangle.
ConstRCPtr<LBitmap> LBitmap::CreateSubBitmap(LONG x, LONG y, LONG width, LONG height) const
{
    // One non-positive extent replaces all four values, so the x and y passed in are ignored as
    // well.
    if (width <= 0 || height <= 0)
    {
        x = 0;
        y = 0;
        width = m_Rect.width;
        height = m_Rect.height;
    }
    // A view of a view refers to the pixel owner directly. Owners are therefore never views
    // themselves, and GetGdiplusBitmap needs just one step.
    const LBitmap* owner = m_Owner ? m_Owner.Get() : this;
    // Clipped to the owner's image: a view never reaches pixels outside it, and an empty one
    // sits at the image's corner, so no later sum on its edges leaves the image either.
    RectT<LONG> view = RectT<LONG>{x, y, width, height}.Offset(m_Rect.x, m_Rect.y);
    if (!IntersectRect(view, view, owner->m_Rect))
    {
        view = {owner->m_Rect.x, owner->m_Rect.y, 0, 0};
    }

    RCPtr<LBitmap> sub(new LBitmap());
    sub->m_Owner = const_cast<LBitmap*>(owner);
    sub->m_Rect = view;
    return sub;
}

// The copy keeps the source's pixel format and starts at 0,0 whatever the position of this
// rectangle. An empty rectangle, missing pixels or a failed clone gives null.
ConstRCPtr<LBitmap> LBitmap::CloneArea() const
{
    Gdiplus::Bitmap* pixels = GetGdiplusBitmap();
    if (pixels == nullptr || m_Rect.width <= 0 || m_Rect.height <= 0)
    {
        return nullptr;
    }
    g_PixelsRequested.Add(static_cast<std::uint64_t>(m_Rect.width) *
                          static_cast<std::uint64_t>(m_Rect.height));
    Gdiplus::Bitmap* copy =
        pixels->Clone(m_Rect.x, m_Rect.y, m_Rect.width, m_Rect.height, pixels->GetPixelFormat());
    if (copy == nullptr)
    {
        return nullptr;
    }
    return ConstRCPtr<LBitmap>(new LBitmap(copy));
}

std::uint64_t LBitmap::GetPixelsRequested()
{
    return g_PixelsRequested.Get();
}

Gdiplus::Bitmap* LBitmap::GetGdiplusBitmap() const
{
    return m_Owner ? m_Owner->m_Pixels : m_Pixels;
}

// A view forwards to its owner, so coordinates in the result count from the owner's corner and not
// from the view's. The result holds a reference to the bitmap, which keeps the pixels alive while
// they are locked.
ConstRCPtr<LBitmapData> LBitmap::GetBitmapData() const
{
    if (m_Owner)
    {
        return m_Owner->GetBitmapData();
    }
    return ConstRCPtr<LBitmapData>(new LBitmapData(ConstRCPtr<LBitmap>(const_cast<LBitmap*>(this)),
                                                   Gdiplus::ImageLockModeRead, nullptr));
}

// The point is relative to this bitmap's corner but is checked against the owner's image, so a
// point beyond a view's edge can still return a neighbouring pixel of the owner.
ColorT<float> LBitmap::GetPixel(LONG x, LONG y) const
{
    Gdiplus::Bitmap* pixels = GetGdiplusBitmap();
    Gdiplus::ARGB argb = 0;
    // Summed in 64 bits: a point far outside names no pixel rather than a wrapped one.
    const std::int64_t ownerX = std::int64_t{m_Rect.x} + x;
    const std::int64_t ownerY = std::int64_t{m_Rect.y} + y;
    const bool inRange = ownerX >= 0 && ownerX <= INT32_MAX && ownerY >= 0 && ownerY <= INT32_MAX;
    if (pixels == nullptr || !inRange ||
        pixels->GetPixel(static_cast<INT>(ownerX), static_cast<INT>(ownerY), &argb) != Gdiplus::Ok)
    {
        return {0.0f, 0.0f, 0.0f, 0.0f};
    }
    auto channel = [argb](int shift) { return static_cast<float>((argb >> shift) & 0xFF) / 255.0f; };
    return {channel(16), channel(8), channel(0), channel(24)};
}

// Blends the solid colour over the pixels as value * (1 - a) + colour * a, where a is the colour's
// alpha times the modifier. The pixels are shared, so the owner and its other views change too;
// CreatePartBitmap passes a copy for that reason.
void LBitmap::ApplyColorizer(const ConstRCPtr<LBitmap>& bitmap, const ConstRCPtr<LColorizer>& colorizer,
                             float alphaModifier)
{
    if (!bitmap || !colorizer)
    {
        ThrowException<std::runtime_error>("OV::LBitmap::ApplyColorizer", "Utilities\\Graphics\\Bitmap", 374);
    }
    // A true gradient ends in the domain error that the called method raises, before the bitmap is
    // locked.
    if (colorizer->IsTrueGradient())
    {
        CreateColorizedBitmap(colorizer, alphaModifier, {bitmap->GetWidth(), bitmap->GetHeight()});
        return;
    }
    const ColorT<float>& color = colorizer->GetColor();
    float a = color.a * alphaModifier;
    float tint[3] = {color.r * a, color.g * a, color.b * a};

    Gdiplus::Bitmap* pixels = bitmap->GetGdiplusBitmap();
    Gdiplus::BitmapData data{};
    // Both modes are needed: the loop reads the old pixels, and the unlock stores the new ones
    // when GDI+ had to convert from another format.
    if (pixels == nullptr ||
        !LockArgb(pixels, bitmap->GetRect(), Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite, data))
    {
        ThrowException<std::runtime_error>("OV::LBitmap::ApplyColorizer", "Utilities\\Graphics\\Bitmap", 398);
    }
    auto* row = static_cast<BYTE*>(data.Scan0);
    for (UINT y = 0; y < data.Height; ++y, row += data.Stride)
    {
        auto* pixel = reinterpret_cast<std::uint32_t*>(row);
        for (UINT x = 0; x < data.Width; ++x)
        {
            std::uint32_t argb = pixel[x];
            // The pixel's own alpha is kept; only red, green and blue are mixed, at shifts 16, 8
            // and 0.
            std::uint32_t result = argb & 0xFF000000u;
            for (int c = 0; c < 3; ++c)
            {
                int shift = 16 - 8 * c;
                float value = static_cast<float>((argb >> shift) & 0xFF) / 255.0f;
                // The added 0.5 rounds to nearest when truncated. A channel of 255 tinted towards
                // 0 with a = 0.5 gives 0.5 * 255 + 0.5 = 128.
                float mixed = (value * (1.0f - a) + tint[c]) * 255.0f + 0.5f;
                result |= static_cast<std::uint32_t>(std::clamp(mixed, 0.0f, 255.0f)) << shift;
            }
            pixel[x] = result;
        }
    }
    pixels->UnlockBits(&data);
}

ConstRCPtr<LBitmap> LBitmap::CreateColorizedBitmap(const ConstRCPtr<LColorizer>& colorizer,
                                                   float alphaModifier, const PointT<LONG>& size)
{
    if (size.x <= 0 || size.y <= 0)
    {
        ThrowException<std::runtime_error>("OV::LBitmap::CreateColorizedBitmap",
                                           "Utilities\\Graphics\\Bitmap", 298);
    }
    if (colorizer->IsTrueGradient())
    {
        // This call does not return; it raises the domain error.
        CreateGradientFilledBitmap(size, colorizer, colorizer->GetType() == LColorizer::kRadialGradient);
    }
    ColorT<float> color = colorizer->GetColor();
    // Only alpha is scaled: 0.8 with a modifier of 0.5 becomes 0.4 and is packed as 102.
    color.a *= alphaModifier;
    return CreateFilledBitmap(size, color);
}

ConstRCPtr<LBitmap> LBitmap::CreateFilledBitmap(const PointT<LONG>& size, const ColorT<float>& color)
{
    if (size.x <= 0 || size.y <= 0)
    {
        ThrowException<std::runtime_error>("OV::LBitmap::CreateFilledBitmap", "Utilities\\Graphics\\Bitmap",
                                           327);
    }
    g_PixelsRequested.Add(static_cast<std::uint64_t>(size.x) * static_cast<std::uint64_t>(size.y));
    auto* pixels = new Gdiplus::Bitmap(size.x, size.y, Gdiplus::PixelFormat32bppARGB);
    // On failure TakePixels has already deleted the object, so the pointer is dropped here.
    if (TakePixels(pixels) == nullptr)
    {
        return nullptr;
    }
    RCPtr<LBitmap> bitmap(new LBitmap(pixels));
    Gdiplus::BitmapData data{};
    if (LockArgb(pixels, bitmap->m_Rect, Gdiplus::ImageLockModeWrite, data))
    {
        std::uint32_t argb = color.ToARGB();
        auto* row = static_cast<BYTE*>(data.Scan0);
        // The stride is in bytes and may exceed width * 4, so each row is filled separately.
        for (UINT y = 0; y < data.Height; ++y, row += data.Stride)
        {
            std::fill_n(reinterpret_cast<std::uint32_t*>(row), data.Width, argb);
        }
        pixels->UnlockBits(&data);
    }
    return bitmap;
}

ConstRCPtr<LBitmap> LBitmap::CreateGradientFilledBitmap(const PointT<LONG>&, const ConstRCPtr<LColorizer>&,
                                                        bool)
{
    ThrowException<std::domain_error>("OV::LBitmap::CreateGradientFilledBitmap",
                                      "Utilities\\Graphics\\Bitmap", 362);
}

// Tints a copy of the image or of the mask, leaving the source unchanged, or makes a plain fill
// when neither is given. Passing both raises the domain error. The size matters only for the fill.
// A copy that cannot be made is null, which ApplyColorizer answers with an exception.
ConstRCPtr<LBitmap> LBitmap::CreatePartBitmap(const ConstRCPtr<LColorizer>& colorizer, float alphaModifier,
                                              const PointT<LONG>& size, const ConstRCPtr<LBitmap>& image,
                                              const ConstRCPtr<LBitmap>& mask)
{
    ConstRCPtr<LBitmap> copy;
    if (image)
    {
        copy = image->CloneArea();
    }
    if (mask)
    {
        if (image)
        {
            ThrowException<std::domain_error>("OV::LBitmap::ApplyColorizer", "Utilities\\Graphics\\Bitmap",
                                              444);
        }
        copy = mask->CloneArea();
    }
    if (!image && !mask)
    {
        return CreateColorizedBitmap(colorizer, alphaModifier, size);
    }
    ApplyColorizer(copy, colorizer, alphaModifier);
    return copy;
}

LBitmapData::LBitmapData(const ConstRCPtr<LBitmap>& bitmap, UINT lockMode, IPixelBuffer<LONG>* delegate)
    : m_Bitmap(bitmap)
{
    if (delegate != nullptr)
    {
        ThrowException<std::domain_error>("OV::LBitmapData::LBitmapData", "Utilities\\Graphics\\Bitmap", 489);
    }
    Gdiplus::Bitmap* pixels = m_Bitmap ? m_Bitmap->GetGdiplusBitmap() : nullptr;
    m_Locked = pixels != nullptr && LockArgb(pixels, m_Bitmap->GetRect(), lockMode, m_Data);
    if (!m_Locked)
    {
        // Cleared so that the size reads 0 and GetPixelAddress returns null after a failed lock.
        m_Data = {};
    }
}

LBitmapData::~LBitmapData()
{
    // Only a successful lock is undone. The bitmap reference is a member and is released after
    // this body, so the pixels still exist here.
    if (m_Locked)
    {
        m_Bitmap->GetGdiplusBitmap()->UnlockBits(&m_Data);
    }
}

// The coordinates are not checked against the size. With a stride of 400, the point 3,2 lies 2 *
// 400 + 3 * 4 = 812 bytes after the first pixel.
const LONG* LBitmapData::GetPixelAddress(LONG x, LONG y) const
{
    if (m_Data.Scan0 == nullptr)
    {
        return nullptr;
    }
    const BYTE* first = static_cast<const BYTE*>(m_Data.Scan0);
    return reinterpret_cast<const LONG*>(first + static_cast<std::ptrdiff_t>(y) * m_Data.Stride +
                                         static_cast<std::ptrdiff_t>(x) * 4);
}

LONG* LBitmapData::GetPixelAddress(LONG x, LONG y)
{
    return const_cast<LONG*>(static_cast<const LBitmapData*>(this)->GetPixelAddress(x, y));
}

StringT<WCHAR, char> ToLongPathName(const StringT<WCHAR, char>& path)
{
    WCHAR buffer[260];
    DWORD length = GetLongPathNameW(path.GetString(), buffer, 260);
    // GetLongPathNameW returns 0 on failure and the needed size when the buffer is too small; in
    // neither case does the buffer hold a usable path.
    if (length == 0 || length >= 260)
    {
        return path;
    }
    return StringT<WCHAR, char>(buffer);
}
} // namespace OV
