/*
 * Checks the GL building blocks of the renderer: texture images and their allocated sizes, display
 * lists, and filled polygons. The GLObjects tests draw into a plain memory buffer through an
 * off-screen context and compare single pixels read back from it. The two tests without that
 * fixture are pure computations and need no context.
 */
#include "ovframework/Renderer/OpenGL/GLDisplayList.h"
#include "ovframework/Renderer/OpenGL/GLPolygon.h"
#include "ovframework/Renderer/OpenGL/GLTexture.h"
#include "tests/support/graphics/GLFixture.h"

#include <GL/osmesa.h>
#include <gtest/gtest.h>
#include <vector>

namespace
{
using namespace OV;

constexpr int kWidth = 64;
constexpr int kHeight = 32;

// An off-screen GL context with y-down pixel coordinates.
class GLObjects : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim::UseSoftpipe();
        m_Context = OSMesaCreateContextExt(OSMESA_BGRA, 0, 0, 0, nullptr);
        ASSERT_NE(m_Context, nullptr);
        // Sized before the context is bound to it, since OSMesa keeps the raw pointer and draws
        // into this memory; the vector must not be resized until TearDown has released the
        // context.
        m_Buffer.assign(static_cast<size_t>(kWidth) * kHeight, 0);
        ASSERT_TRUE(OSMesaMakeCurrent(m_Context, m_Buffer.data(), GL_UNSIGNED_BYTE, kWidth, kHeight));
        // Puts the top row first in the buffer. With the projection below, which has y 0 at the
        // top and one unit per pixel, a vertex at (x, y) lands at index y * kWidth + x. Both this
        // and the GL calls need the context to be current.
        OSMesaPixelStore(OSMESA_Y_UP, 0);
        glViewport(0, 0, kWidth, kHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, kWidth, kHeight, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    void TearDown() override
    {
        // Unbinds the context before it is destroyed and before the buffer it draws into is freed
        // with the fixture.
        OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
        OSMesaDestroyContext(m_Context);
    }
    // 0xAARRGGBB at (x, y) from the top.
    std::uint32_t Pixel(int x, int y)
    {
        // Drawing may still be pending; finishing it first makes the buffer hold the result of all
        // earlier GL calls.
        glFinish();
        return m_Buffer[static_cast<size_t>(y) * kWidth + x];
    }

    OSMesaContext m_Context = nullptr;
    std::vector<std::uint32_t> m_Buffer;
};

TEST(NearestPowerOfTwo, Table)
{
    // Values are rounded up, not to the closer power: 300 gives 512 although 256 is nearer. Zero
    // and negative sizes give 0, and anything above 16384 is held at 16384.
    const std::pair<int, int> cases[] = {{-5, 0}, {0, 0},     {1, 1},         {2, 2},
                                         {3, 4},  {300, 512}, {16384, 16384}, {16385, 16384}};
    for (auto [n, expected] : cases)
    {
        EXPECT_EQ(NearestPowerOfTwo(n), expected) << n;
    }
}

TEST(GLTextureImage, AlphaMaskFromLuminance)
{
    std::uint32_t pixels[5] = {0xFF000000u, 0xFFFFFFFFu, 0xFF808080u, 0xFFFF0000u, 0x00FFFFFFu};
    LGLTexture::SImage image;
    image.Set(pixels, 20, 4, 5, 1, 0x80E1, GL_UNSIGNED_BYTE);
    image.MakeAlphaMask();
    // Five one-byte pixels take 5 bytes, and rows are padded to a multiple of 4, hence 8.
    EXPECT_EQ(image.stride, 8);
    EXPECT_EQ(image.bytesPerPixel, 1);
    EXPECT_TRUE(image.ownsPixels);
    const auto* mask = static_cast<const unsigned char*>(image.pixels);
    // The mask is the inverse of the luminance: opaque black gives 255, white gives 0, and pure
    // red, with a luminance of about 76, gives 255 - 76 = 179.
    const int expected[5] = {255, 0, 128, 179, 0};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(mask[i], expected[i]) << i;
    }
    // Black with alpha 0. Opaque black gave 255 above, so the 0 expected here shows that alpha
    // counts too; the transparent white pixel could not show it, as white gives 0 anyway.
    std::uint32_t zero = 0;
    image.Set(&zero, 4, 4, 1, 1, 0x80E1, GL_UNSIGNED_BYTE);
    image.MakeAlphaMask();
    EXPECT_EQ(static_cast<const unsigned char*>(image.pixels)[0], 0);
}

TEST_F(GLObjects, TexturesKeepTheImageInTheirTopLeftCorner)
{
    // 300 x 20, each column its own colour.
    std::vector<std::uint32_t> pixels(300 * 20);
    for (int y = 0; y < 20; ++y)
    {
        for (int x = 0; x < 300; ++x)
        {
            pixels[static_cast<size_t>(y) * 300 + x] =
                0xFF000000u | static_cast<std::uint32_t>(x % 256) << 8 | static_cast<std::uint32_t>(y * 10);
        }
    }
    RCPtr<LGLTexture> texture(new LGLTexture());
    LGLTexture::SImage image;
    image.Set(pixels.data(), 300 * 4, 4, 300, 20, 0x80E1, GL_UNSIGNED_BYTE);
    texture->SetImage(image, GL_RGBA8, LGLTexture::kNearest);
    // Sizes are rounded up to powers of two, 300 x 20 to 512 x 32, while the image size still
    // reports the 300 columns in use.
    EXPECT_EQ(texture->GetAllocatedWidth(), 512.0f);
    EXPECT_EQ(texture->GetAllocatedHeight(), 32.0f);
    EXPECT_EQ(texture->GetImageWidth(), 300.0f);

    // Source columns 0..64 of the image drawn 1:1: s runs to 64/512, not to 64/300.
    texture->Draw({0, 0, 64, 20}, {0, 0, 64, 20});
    // Dividing by 300 instead would make pixel 33 show texel 33.5 * 512 / 300, about 57. Column 0
    // alone would look right in both cases.
    for (int x : {0, 1, 33, 63})
    {
        EXPECT_EQ(Pixel(x, 5), pixels[5 * 300 + x]) << x;
    }
    EXPECT_EQ(Pixel(10, 25), 0u);

    RCPtr<LGLTexture> repeating(new LGLTexture());
    LGLTexture::SImage again;
    again.Set(pixels.data(), 300 * 4, 4, 300, 20, 0x80E1, GL_UNSIGNED_BYTE);
    repeating->SetImage(again, GL_RGBA8, LGLTexture::kRepeat);
    // A repeating texture reports the full allocation as its image size, so no unused margin is
    // left between one repetition and the next.
    EXPECT_EQ(repeating->GetImageWidth(), 512.0f);
    EXPECT_EQ(repeating->GetImageHeight(), 32.0f);
}

// Sets the allocated size directly, so a refused proxy needs no large image.
class SizedTexture : public LGLTexture
{
public:
    SizedTexture(float width, float height) { SetAllocatedSize(width, height); }
};

TEST_F(GLObjects, RefusedProxiesHalveTheAllocatedSizeUntilAccepted)
{
    // Too much memory for the implementation: refused with a zero size and no error.
    RCPtr<SizedTexture> large(new SizedTexture(16384.0f, 16384.0f));
    // The result counts the proxies tried. 16384 x 16384 at 4 bytes per pixel is 1 GiB and is
    // refused; both sides are halved, and 8192 x 8192 is accepted on the second try.
    EXPECT_EQ(large->FitProxy(GL_RGBA8, 0x80E1, GL_UNSIGNED_BYTE), 2);
    EXPECT_EQ(large->GetAllocatedWidth(), 8192.0f);
    EXPECT_EQ(large->GetAllocatedHeight(), 8192.0f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    RCPtr<SizedTexture> small(new SizedTexture(256.0f, 64.0f));
    // Accepted at the first try, so the size stays as it was.
    EXPECT_EQ(small->FitProxy(GL_RGBA8, 0x80E1, GL_UNSIGNED_BYTE), 1);
    EXPECT_EQ(small->GetAllocatedWidth(), 256.0f);
}

TEST_F(GLObjects, DisplayListsCompileAndCallRanges)
{
    // Asking for no lists still returns an object, but compiling or calling index 0 on it fails.
    RCPtr<LGLDisplayList> none = LGLDisplayList::Create(0);
    EXPECT_EQ(none->BeginCompile(0), E_FAIL);
    EXPECT_EQ(none->Call(0, 0), E_FAIL);

    RCPtr<LGLDisplayList> list = LGLDisplayList::Create(1);
    ASSERT_EQ(list->BeginCompile(0), 0);
    glColor4f(1, 0, 0, 1);
    glBegin(GL_QUADS);
    glVertex2f(2, 2);
    glVertex2f(2, 6);
    glVertex2f(6, 6);
    glVertex2f(6, 2);
    glEnd();
    ASSERT_EQ(list->EndCompile(), 0);
    // Compiling only records the commands; nothing reaches the buffer until Call.
    EXPECT_EQ(Pixel(3, 3), 0u);
    // The arguments are a first index and a count, so two lists from index 0 reach past the single
    // one created. The range is refused as a whole, and the next call still works.
    EXPECT_EQ(list->Call(0, 2), E_INVALIDARG);
    EXPECT_EQ(list->Call(0, 1), 0);
    EXPECT_EQ(Pixel(3, 3), 0xFFFF0000u);
}

TEST_F(GLObjects, PolygonsFillConcaveOutlines)
{
    // A "C": the tesselator must leave its notch empty, which a convex fan would cover.
    PolylineT<float> shape;
    for (auto [x, y] : {std::pair{2.0f, 2.0f},
                        {30.0f, 2.0f},
                        {30.0f, 10.0f},
                        {12.0f, 10.0f},
                        {12.0f, 20.0f},
                        {30.0f, 20.0f},
                        {30.0f, 28.0f},
                        {2.0f, 28.0f}})
    {
        shape.AddPoint({x, y});
    }
    RCPtr<LGLDisplayList> list = LGLDisplayList::Create(1);
    // The fill is recorded into the list, so its tesselated triangles are replayed by Call and the
    // polygon object is not needed for drawing.
    ASSERT_EQ(list->BeginCompile(0), 0);
    glColor4f(0, 0, 1, 1);
    CGLPolygon polygon;
    polygon.Fill(shape);
    ASSERT_EQ(list->EndCompile(), 0);
    EXPECT_EQ(list->Call(0, 1), 0);
    EXPECT_EQ(Pixel(20, 5), 0xFF0000FFu);  // upper bar
    EXPECT_EQ(Pixel(5, 15), 0xFF0000FFu);  // back
    EXPECT_EQ(Pixel(20, 25), 0xFF0000FFu); // lower bar
    // A fan from the first point (2, 2) would include the triangle (2, 2), (12, 20), (30, 20),
    // which covers this pixel.
    EXPECT_EQ(Pixel(20, 15), 0u);          // notch
    EXPECT_EQ(Pixel(40, 15), 0u);          // outside
}
} // namespace
