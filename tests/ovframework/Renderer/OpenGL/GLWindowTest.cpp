/*
 * Creates an application's main window with the OpenGL renderer kind, then checks what reaches its
 * surface and how fonts are measured. The fixture starts the application, makes the window and
 * installs a 400 by 300 control holding a 50 by 50 child. The test invalidates that area, forces
 * the paint and reads pixels back, then measures text through the application's measurement
 * renderer, which has to be the GL one.
 */
#include "ovframework/Application/OSWindow.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/Renderer/OpenGL/GLRenderer.h"
#include "tests/ovframework/Application/RecordingControl.h"
#include "tests/support/graphics/GLFixture.h"
#include "tests/support/ui/AppFixture.h"

#include <gtest/gtest.h>

namespace
{
using namespace OV;

// The application's main window with renderer kind 0, as the setting "RendererType" 0 makes it.
class GLWindowTest : public uitest::AppFixture
{
protected:
    void SetUp() override
    {
        uitest::AppFixture::SetUp();
        sim::UseSoftpipe();
        App().RunApplicationStartup();
        ASSERT_EQ(App().CreateMainWindow(LRenderer::kOpenGL), 0);
        OSWindow* window = App().WindowAt(0);
        ASSERT_NE(window, nullptr);
        m_Handle = window->GetWindowHandle();
        m_Root = window->GetRootWindow();
        m_Top = windowtest::MakeControl(nullptr, "top", m_Log, {0, 0, 400, 300});
        m_A = windowtest::MakeControl(m_Top, "a", m_Log, {10, 10, 50, 50});
        m_Root.GetMutable()->SetMainControl(m_Top);
    }
    // The references are dropped before the base fixture tears down, so none held here outlives
    // the application.
    void TearDown() override
    {
        m_A = nullptr;
        m_Top = nullptr;
        m_Root = nullptr;
        uitest::AppFixture::TearDown();
    }

    windowtest::Log m_Log;
    HWND m_Handle = nullptr;
    ConstRCPtr<LRootWindow> m_Root;
    RCPtr<windowtest::RecordingControl> m_Top;
    RCPtr<windowtest::RecordingControl> m_A;
};

TEST_F(GLWindowTest, PaintsThroughOpenGLAndMeasuresFontsWithFreetype)
{
    ConstRCPtr<LMeasurementRenderer> measurement = App().GetMeasurementRenderer();
    ASSERT_TRUE(measurement);
    const auto* renderer = dynamic_cast<const LGLRenderer*>(measurement.Get());
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->GetRendererType(), 0);

    m_Root.GetMutable()->InvalidateRect({0, 0, 400, 300});
    // UpdateWindow paints at once, but only when something is invalid, so the invalidation has to
    // come first.
    UpdateWindow(m_Handle);
    const sim::SurfaceView surface = sim::WindowSurface(m_Handle);
    ASSERT_GE(surface.width, 60);
    ASSERT_GE(surface.height, 60);
    // (5, 5) lies outside the child, while (59, 59) is its last pixel, as 10 + 50 - 1 = 59; the
    // size checks keep both indexes inside the surface.
    EXPECT_EQ(surface.pixels[5 * surface.width + 5], 0xFFFFFFFFu);
    EXPECT_EQ(surface.pixels[59 * surface.width + 59], 0xFFFFFFFFu);
    EXPECT_EQ(renderer->GetContextCount(), 0);
    EXPECT_TRUE(wglMakeCurrent(nullptr, nullptr));

    ConstRCPtr<LFont> font = LFont::GetFont(u"DejaVu Sans", 9.0f, 0);
    EXPECT_EQ(font->GetHeight(), 15);
    EXPECT_EQ(font->GetAscent(), -12);
    EXPECT_EQ(font->GetDescent(), 3);
    const RectT<float> extent = measurement->MeasureText(u"48000 Hz", font);
    EXPECT_GT(extent.width, 30.0f);
    EXPECT_LT(extent.width, 70.0f);
}
} // namespace
