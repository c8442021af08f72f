/*
 * Draws GL into plain memory through OSMesa and prepares what GL and font tests need around it.
 * The context renders straight into a pixel vector, which tests read back by coordinate. The
 * fixture builds on the GDI+ one: it selects the software driver, copies the fonts into the
 * simulated machine and then creates the test application.
 */
#include "tests/support/graphics/GLFixture.h"

#include "win32/PathMap.h"

#include <GL/osmesa.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace sim
{
namespace
{
const char* const kFixtureFiles[] = {
    "FixtureCollection.ttc",        "FixtureGerman.ttf", "FixtureOnlyBold.ttf", "FixtureStylesBold.ttf",
    "FixtureStylesBoldOblique.ttf", "FixtureUpper.ttf",  "FixtureKern.ttf",     "FixtureFlat.ttf",
};

std::u16string FontsFolder()
{
    WCHAR folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_FONTS, nullptr, 0, folder)))
    {
        return std::u16string();
    }
    return std::u16string(folder);
}
} // namespace

OffscreenGL::OffscreenGL(int width, int height) : m_Context(nullptr), m_Width(width)
{
    UseSoftpipe();
    OSMesaContext context = OSMesaCreateContextExt(OSMESA_BGRA, 0, 0, 0, nullptr);
    m_Context = context;
    // OSMesa draws into this memory directly, so it is sized before the context is made current
    // and must not be reallocated afterwards.
    m_Buffer.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    EXPECT_TRUE(context != nullptr &&
                OSMesaMakeCurrent(context, m_Buffer.data(), GL_UNSIGNED_BYTE, width, height));
    // Puts row 0 at the top, as the index in Pixel expects.
    OSMesaPixelStore(OSMESA_Y_UP, 0);
    glViewport(0, 0, width, height);
    m_Height = height;
    Clear();
}

void OffscreenGL::Clear()
{
    const int width = m_Width;
    const int height = m_Height;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Passing height as bottom and 0 as top makes y grow downwards, in step with the buffer's
    // rows.
    glOrtho(0, width, height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glColor4f(1, 1, 1, 1);
}

OffscreenGL::~OffscreenGL()
{
    // The context lets go of the buffer before it is destroyed; the vector itself is freed only
    // after this body.
    OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
    OSMesaDestroyContext(static_cast<OSMesaContext>(m_Context));
}

std::uint32_t OffscreenGL::Pixel(int x, int y)
{
    // Pending drawing must reach the buffer before it is read.
    glFinish();
    return m_Buffer[static_cast<size_t>(y) * static_cast<size_t>(m_Width) + static_cast<size_t>(x)];
}

void UseSoftpipe()
{
    // The final 0 keeps a driver already chosen in the environment.
    setenv("GALLIUM_DRIVER", "softpipe", 0);
}

void InstallFontFixtures()
{
    std::string host;
    ASSERT_TRUE(PathMap::ToHost(FontsFolder(), host));
    for (const char* name : kFixtureFiles)
    {
        std::error_code error;
        std::filesystem::copy_file(std::string(Q6M_FONT_FIXTURES) + "/" + name, host + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing, error);
        // A failed assertion leaves only this function, so the remaining fonts are not copied.
        ASSERT_FALSE(error) << name << ": " << error.message();
    }
}

std::vector<unsigned char> ReadFontFixture(const char* name)
{
    std::ifstream file(std::string(Q6M_FONT_FIXTURES) + "/" + name, std::ios::binary);
    // A file that cannot be opened yields an empty vector.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void GLFixture::SetUp()
{
    // The base comes first, since it sets up the machine whose fonts folder is filled below.
    GdiplusFixture::SetUp();
    UseSoftpipe();
    InstallFontFixtures();
    m_App = new TestFrameworkApp();
}

void GLFixture::TearDown()
{
    // The application is let go before the base fixture tears down.
    m_App = nullptr;
    GdiplusFixture::TearDown();
}

std::u16string GLFixture::FontPath(const char16_t* name)
{
    return FontsFolder() + u"\\" + name;
}
} // namespace sim
