/*
 * Turns pixel images into OpenGL textures and draws rectangles cut from them. SetImage drives the
 * loading: it binds a name, sets filters and wrapping, lets FitProxy shrink the allocated size
 * until the driver takes it, allocates storage, and then has the image rescale, mask and upload
 * itself. The texture keeps two sizes, that of the stored image and that of the allocated storage;
 * AddQuad divides by the latter, so both must stay in step with what was uploaded. A GL context
 * must be current in all calls that reach GL, the destructor included.
 */
#include "ovframework/Renderer/OpenGL/GLTexture.h"

#include <GL/glu.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifndef GL_BGRA_EXT
#define GL_BGRA_EXT 0x80E1
#endif

namespace OV
{
namespace
{
// GL can hold several error flags, so one read may not clear them. The limit of 32 keeps an error
// that is reported on each call from hanging the loop.
void DiscardErrors()
{
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i)
    {
    }
}

int AlignUp4(int bytes)
{
    return (bytes + 3) & ~3;
}

// Row length and alignment that describe rows of the image's stride.
void SetUnpackRows(const LGLTexture::SImage& image)
{
    // GL derives the row step from a length in whole pixels, rounded up to the alignment. With a
    // stride of 8 and 3 bytes per pixel, the rest is 2 and the alignment 4: two pixels take 6
    // bytes, which round up to 8.
    int rest = image.stride % image.bytesPerPixel;
    int alignment = 1;
    while (alignment <= rest)
    {
        alignment *= 2;
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, image.stride / image.bytesPerPixel);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

// Alpha is the top byte of each pixel. The scan stops at the first pixel below 255, and an empty
// bitmap counts as opaque.
bool IsEveryPixelOpaque(const LBitmapData& data)
{
    for (LONG y = 0; y < data.GetHeight(); ++y)
    {
        const LONG* row = data.GetPixelAddress(0, y);
        for (LONG x = 0; x < data.GetWidth(); ++x)
        {
            if ((static_cast<std::uint32_t>(row[x]) >> 24) != 0xFFu)
            {
                return false;
            }
        }
    }
    return true;
}

// Unpack settings belong to the context, not to the texture, so GL's defaults are put back for
// later uploads by other code.
void ResetUnpackRows()
{
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}
} // namespace

// Rounds up to a power of two: 64 stays 64 and 65 gives 128. Results stop at 16384, and zero or a
// negative n gives 0, because b is still 1 and its half is 0.
int NearestPowerOfTwo(int n)
{
    int b = 1;
    while (b < n && b < 16384)
    {
        b *= 2;
    }
    return n < b - b / 2 ? b / 2 : b;
}

// Borrows the caller's pixels, which must outlive their use here; a buffer owned from before is
// freed first.
void LGLTexture::SImage::Set(void* data, int rowStride, int pixelBytes, int w, int h, GLenum pixelFormat,
                             GLenum pixelType)
{
    Release();
    pixels = data;
    stride = rowStride;
    bytesPerPixel = pixelBytes;
    width = w;
    height = h;
    format = pixelFormat;
    type = pixelType;
    ownsPixels = false;
}

void LGLTexture::SImage::Release()
{
    if (ownsPixels)
    {
        std::free(pixels);
    }
    format = 0;
    type = 0;
    ownsPixels = false;
    pixels = nullptr;
    width = 0;
    height = 0;
    stride = 0;
    bytesPerPixel = 0;
}

// Replaces 32-bit pixels by one alpha byte each, darker meaning more opaque. Opaque black gives
// 255; pure red has luminance 76.5, cut to 76, and gives 179. The source alpha has no influence
// except that a pixel of all zero bits stays transparent.
void LGLTexture::SImage::MakeAlphaMask()
{
    const int maskStride = AlignUp4(width);
    auto* mask = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(maskStride) * height, 1));
    for (int y = 0; y < height; ++y)
    {
        const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const unsigned char*>(pixels) +
                                                                 static_cast<size_t>(y) * stride);
        for (int x = 0; x < width; ++x)
        {
            std::uint32_t p = row[x];
            if (p == 0)
            {
                continue;
            }
            double r = (p >> 16) & 0xFF;
            double g = (p >> 8) & 0xFF;
            double b = p & 0xFF;
            double luminance = g * 0.59 + r * 0.3 + b * 0.11;
            mask[static_cast<size_t>(y) * maskStride + x] =
                static_cast<unsigned char>(255 - static_cast<int>(luminance));
        }
    }
    // Release clears the size, so it is saved first.
    int w = width;
    int h = height;
    Release();
    pixels = mask;
    ownsPixels = true;
    width = w;
    height = h;
    stride = maskStride;
    bytesPerPixel = 1;
    format = GL_ALPHA;
    type = GL_UNSIGNED_BYTE;
}

void LGLTexture::SImage::Rescale(int newWidth, int newHeight)
{
    // Rows are padded to four bytes to match the pack alignment set below, which governs how
    // gluScaleImage writes its result.
    const int newStride = AlignUp4(newWidth * bytesPerPixel);
    void* scaled = std::calloc(static_cast<size_t>(newStride) * newHeight, 1);
    SetUnpackRows(*this);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gluScaleImage(format, width, height, type, pixels, newWidth, newHeight, type, scaled);
    ResetUnpackRows();
    DiscardErrors();
    GLenum keptFormat = format;
    GLenum keptType = type;
    int keptBytes = bytesPerPixel;
    // The old pixels may be freed only now, after scaling has read them.
    Release();
    pixels = scaled;
    ownsPixels = true;
    width = newWidth;
    height = newHeight;
    stride = newStride;
    bytesPerPixel = keptBytes;
    format = keptFormat;
    type = keptType;
}

void LGLTexture::SImage::Upload(GLenum target, GLint internalFormat, bool mipmaps) const
{
    SetUnpackRows(*this);
    if (mipmaps)
    {
        // Defines the mipmap levels itself, while the other branch writes into the corner of level
        // 0 and needs storage that is already allocated.
        gluBuild2DMipmaps(target, internalFormat, width, height, format, type, pixels);
    }
    else
    {
        glTexSubImage2D(target, 0, 0, 0, width, height, format, type, pixels);
    }
    ResetUnpackRows();
    DiscardErrors();
}

LGLTexture::~LGLTexture()
{
    if (m_Name != kNoName && glIsTexture(m_Name))
    {
        glDeleteTextures(1, &m_Name);
        DiscardErrors();
    }
    m_Name = kNoName;
    m_AllocatedWidth = m_AllocatedHeight = m_ImageWidth = m_ImageHeight = 0.0f;
}

// A name that GL no longer knows is replaced by a new one. Binding at once matters, since
// glIsTexture denies a generated name until its first bind.
void LGLTexture::BindNamed()
{
    if (m_Name == kNoName || !glIsTexture(m_Name))
    {
        glGenTextures(1, &m_Name);
    }
    glBindTexture(m_Target, m_Name);
}

void LGLTexture::LoadBitmap(const ConstRCPtr<LBitmap>& bitmap)
{
    m_Bitmap = bitmap;
    ConstRCPtr<LBitmapData> data = bitmap->GetBitmapData();
    SImage image;
    // The const_cast is harmless because the pixels are only read: rescaling writes to a new
    // buffer. BGRA bytes match 32-bit pixels with alpha on top on a little-endian machine.
    image.Set(const_cast<LONG*>(data->GetPixelAddress(0, 0)), data->GetStride(), 4, data->GetWidth(),
              data->GetHeight(), GL_BGRA_EXT, GL_UNSIGNED_BYTE);
    if (image.pixels != nullptr)
    {
        SetImage(image, GL_RGBA8, 0);
        // Must follow SetImage, which clears the flag. A rescaled image no longer matches the
        // bitmap's size and is never marked opaque.
        m_Opaque = m_ImageWidth == static_cast<float>(data->GetWidth()) &&
                   m_ImageHeight == static_cast<float>(data->GetHeight()) && IsEveryPixelOpaque(*data);
    }
}

// May replace the contents of the image passed in, by rescaling or masking.
void LGLTexture::SetImage(SImage& image, GLint internalFormat, int flags)
{
    m_Opaque = false;
    BindNamed();
    const bool alphaMask = internalFormat == GL_ALPHA8 || internalFormat == GL_ALPHA4;
    const GLenum uploadFormat = alphaMask ? GL_ALPHA : image.format;
    const GLenum uploadType = alphaMask ? GL_UNSIGNED_BYTE : image.type;

    m_ImageWidth = static_cast<float>(image.width);
    m_ImageHeight = static_cast<float>(image.height);
    m_AllocatedWidth = static_cast<float>(NearestPowerOfTwo(image.width));
    m_AllocatedHeight = static_cast<float>(NearestPowerOfTwo(image.height));

    const bool nearest = (flags & kNearest) != 0;
    const bool mipmaps = (flags & kMipmaps) != 0;
    const bool repeat = (flags & kRepeat) != 0;
    m_Mipmaps = mipmaps;
    m_NearestFiltering = nearest;
    SetFilters();
    glTexParameteri(m_Target, GL_TEXTURE_WRAP_S, repeat ? GL_REPEAT : GL_CLAMP);
    glTexParameteri(m_Target, GL_TEXTURE_WRAP_T, repeat ? GL_REPEAT : GL_CLAMP);
    DiscardErrors();

    int factor = FitProxy(internalFormat, uploadFormat, uploadType);
    glTexImage2D(m_Target, 0, internalFormat, static_cast<GLsizei>(m_AllocatedWidth),
                 static_cast<GLsizei>(m_AllocatedHeight), 0, uploadFormat, uploadType, nullptr);
    DiscardErrors();

    // A repeating image must fill its storage or the unused margin would show between tiles. A 100
    // by 50 image gets 128 by 64; if the driver accepts only half, the factor is 2 and the image
    // is scaled to 64 by 32.
    if ((factor > 1 || repeat) && (m_AllocatedWidth != m_ImageWidth || m_AllocatedHeight != m_ImageHeight))
    {
        image.Rescale(static_cast<int>(m_AllocatedWidth), static_cast<int>(m_AllocatedHeight));
        m_ImageWidth = m_AllocatedWidth;
        m_ImageHeight = m_AllocatedHeight;
    }
    if (alphaMask)
    {
        // Comes after rescaling, because the mask conversion reads 32-bit pixels and leaves single
        // bytes.
        image.MakeAlphaMask();
    }
    image.Upload(m_Target, internalFormat, mipmaps);
}

// Acts on the bound texture, so callers bind first. A mipmap filter is chosen only when levels
// were built; without them GL treats the texture as incomplete.
void LGLTexture::SetFilters() const
{
    const GLint minFilter = m_NearestFiltering ? (m_Mipmaps ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST)
                                               : (m_Mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(m_Target, GL_TEXTURE_MIN_FILTER, minFilter);
    glTexParameteri(m_Target, GL_TEXTURE_MAG_FILTER, m_NearestFiltering ? GL_NEAREST : GL_LINEAR);
}

// Must not be called between BeginQuads and EndQuads, where GL forbids binding.
void LGLTexture::UseNearestFiltering(bool nearest)
{
    if (nearest == m_NearestFiltering || m_Name == kNoName)
    {
        return;
    }
    m_NearestFiltering = nearest;
    glBindTexture(m_Target, m_Name);
    SetFilters();
}

// Halves both sides until the proxy accepts them and returns the total divisor: 4096 by 256
// refused once becomes 2048 by 128 with factor 2. It stops when either side reaches 1, without
// testing that size.
int LGLTexture::FitProxy(GLint internalFormat, GLenum format, GLenum type)
{
    BindNamed();
    int factor = 1;
    // Old errors must go first, or the check after the proxy call would blame them on it.
    DiscardErrors();
    while (m_AllocatedWidth > 1.0f && m_AllocatedHeight > 1.0f)
    {
        const auto width = static_cast<GLsizei>(m_AllocatedWidth);
        const auto height = static_cast<GLsizei>(m_AllocatedHeight);
        glTexImage2D(GL_PROXY_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, nullptr);
        const bool failed = glGetError() != GL_NO_ERROR;
        GLint proxyWidth = 0;
        GLint proxyHeight = 0;
        GLint components = 0;
        glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &proxyWidth);
        glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &proxyHeight);
        const bool fits = proxyWidth == width && proxyHeight == height;
        // Implementations may refuse a proxy without an error, leaving its size zero.
        if (!failed && fits)
        {
            break;
        }
        if (failed)
        {
            glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_COMPONENTS, &components);
            if (components != 0)
            {
                // Changes the local copy for later attempts; the caller still allocates with its
                // own format.
                internalFormat = components;
            }
            if (fits)
            {
                break;
            }
        }
        m_AllocatedWidth /= 2.0f;
        m_AllocatedHeight /= 2.0f;
        factor *= 2;
    }
    DiscardErrors();
    return factor;
}

void LGLTexture::Draw(const Edges& source, const Edges& destination) const
{
    BeginQuads();
    AddQuad(source, destination);
    EndQuads();
}

// Opens a batch that can take several AddQuad calls. EndQuads must close it before other GL state
// is changed.
void LGLTexture::BeginQuads() const
{
    glEnable(m_Target);
    glBindTexture(m_Target, m_Name);
    glBegin(GL_QUADS);
}

void LGLTexture::AddQuad(const Edges& source, const Edges& destination) const
{
    // Reduces to x divided by the allocated width: the right edge of a 100 pixel image in 128
    // pixel storage maps to 0.78125. Source edges count pixels of the image as stored, after any
    // rescaling.
    auto s = [this](float x) { return (x / m_ImageWidth) * (m_ImageWidth / m_AllocatedWidth); };
    auto t = [this](float y) { return (y / m_ImageHeight) * (m_ImageHeight / m_AllocatedHeight); };
    glTexCoord2f(s(source.left), t(source.top));
    glVertex2f(destination.left, destination.top);
    glTexCoord2f(s(source.left), t(source.bottom));
    glVertex2f(destination.left, destination.bottom);
    glTexCoord2f(s(source.right), t(source.bottom));
    glVertex2f(destination.right, destination.bottom);
    glTexCoord2f(s(source.right), t(source.top));
    glVertex2f(destination.right, destination.top);
}

void LGLTexture::EndQuads() const
{
    glEnd();
    // Texturing is switched off again so that shapes drawn next get their plain colour.
    glDisable(m_Target);
}
} // namespace OV
