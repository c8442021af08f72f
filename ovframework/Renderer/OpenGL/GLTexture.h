#pragma once

// A GL texture made from a bitmap or from pixels in memory: allocated at power-of-two sizes,
// with the image in its top-left corner (stretched to the whole texture when it repeats or
// did not fit the implementation).

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Utilities/Graphics/Bitmap.h"

#include <GL/gl.h>

namespace OV
{
// The smallest power of two not below n, for 1 <= n <= 16384; 0 for n <= 0, 16384 above.
int NearestPowerOfTwo(int n);

class LGLTexture : public LRefCountedObject
{
public:
    enum Flags : int
    {
        kNearest = 1,
        kRepeat = 2,
        kMipmaps = 4,
    };

    // Pixels to upload; frees them only when it owns them.
    struct SImage
    {
        SImage() = default;
        SImage(const SImage&) = delete;
        SImage& operator=(const SImage&) = delete;
        ~SImage() { Release(); }

        // Refers to the pixels without owning them.
        void Set(void* pixels, int stride, int bytesPerPixel, int width, int height, GLenum format,
                 GLenum type);
        void Release();
        // Replaces 32-bit 0xAARRGGBB pixels by 8-bit alpha: 0 for 0, else 255 minus the luminance.
        void MakeAlphaMask();
        // Replaces the pixels by a scaled copy.
        void Rescale(int width, int height);
        void Upload(GLenum target, GLint internalFormat, bool mipmaps) const;

        GLenum format = 0;
        GLenum type = 0;
        bool ownsPixels = false;
        void* pixels = nullptr;
        int width = 0;
        int height = 0;
        int stride = 0;
        int bytesPerPixel = 0;
    };

    // Left, top, right, bottom.
    struct Edges
    {
        float left;
        float top;
        float right;
        float bottom;
    };

    LGLTexture() = default;
    ~LGLTexture() override;

    // The whole image of the bitmap's pixel owner, linear filtering, clamped.
    void LoadBitmap(const ConstRCPtr<LBitmap>& bitmap);
    void SetImage(SImage& image, GLint internalFormat, int flags);
    // Source in image pixels, destination in drawing coordinates.
    void Draw(const Edges& source, const Edges& destination) const;
    // Draw for many quads of this texture in one batch: BeginQuads, AddQuad for each, EndQuads.
    // Nothing but AddQuad may touch GL in between.
    void BeginQuads() const;
    void AddQuad(const Edges& source, const Edges& destination) const;
    void EndQuads() const;
    // Switches between nearest and linear filtering (the texture's own until then), touching GL
    // only on a change.
    void UseNearestFiltering(bool nearest);
    // Halves the allocated size while the implementation refuses it; answers the reduction.
    int FitProxy(GLint internalFormat, GLenum format, GLenum type);

    GLuint GetName() const { return m_Name; }
    float GetAllocatedWidth() const { return m_AllocatedWidth; }
    float GetAllocatedHeight() const { return m_AllocatedHeight; }
    float GetImageWidth() const { return m_ImageWidth; }
    float GetImageHeight() const { return m_ImageHeight; }
    // Every pixel of the loaded bitmap has alpha 255 and the texture holds it unscaled, so a quad
    // mapping its pixels one to one onto whole pixels draws alpha 255 everywhere.
    bool IsOpaque() const { return m_Opaque; }

    static constexpr GLuint kNoName = static_cast<GLuint>(-1);

protected:
    void SetAllocatedSize(float width, float height)
    {
        m_AllocatedWidth = width;
        m_AllocatedHeight = height;
    }

private:
    void BindNamed();
    // The bound texture's filters from m_NearestFiltering and m_Mipmaps.
    void SetFilters() const;

    GLenum m_Target = GL_TEXTURE_2D;
    GLuint m_Name = kNoName;
    float m_AllocatedWidth = 0.0f;
    float m_AllocatedHeight = 0.0f;
    float m_ImageWidth = 0.0f;
    float m_ImageHeight = 0.0f;
    bool m_Opaque = false;
    bool m_NearestFiltering = false;
    bool m_Mipmaps = false;
    ConstRCPtr<LBitmap> m_Bitmap;
};
} // namespace OV
