#pragma once

// The shared fixture of GL and font tests: GDI+ on a fresh machine, GL contexts on softpipe,
// the font fixture files in the machine's fonts folder and a test application that answers the
// measurement renderer and the system milliseconds the test gives it.

#include "ovframework/Renderer/MeasurementRenderer.h"
#include "tests/support/graphics/GdiplusSession.h"
#include "tests/support/ui/TestApplication.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim
{
// Every GL context of the process draws with softpipe; effective before the first context only.
void UseSoftpipe();
// Copies the fixture fonts into the machine's "C:\Windows\Fonts".
void InstallFontFixtures();
// A fixture font file's bytes, read from the build tree.
std::vector<unsigned char> ReadFontFixture(const char* name);

// An off-screen GL context of width x height made current for its lifetime, with y-down pixel
// coordinates and a transparent black buffer.
class OffscreenGL
{
public:
    OffscreenGL(int width, int height);
    OffscreenGL(const OffscreenGL&) = delete;
    OffscreenGL& operator=(const OffscreenGL&) = delete;
    ~OffscreenGL();

    // Back to the state after construction: transparent black, identity model-view.
    void Clear();
    // 0xAARRGGBB at (x, y) from the top, after the pending drawing.
    std::uint32_t Pixel(int x, int y);

private:
    void* m_Context;
    int m_Width;
    int m_Height = 0;
    std::vector<std::uint32_t> m_Buffer;
};

class TestFrameworkApp : public uitest::TestApplication
{
public:
    TestFrameworkApp() : uitest::TestApplication(nullptr, nullptr, {}) {}

    OV::ConstRCPtr<OV::LMeasurementRenderer> GetMeasurementRenderer() const override { return measurement; }
    DWORD GetSystemMilliseconds() const override { return milliseconds; }

    OV::ConstRCPtr<OV::LMeasurementRenderer> measurement;
    DWORD milliseconds = 0;
};

class GLFixture : public GdiplusFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    TestFrameworkApp& App() { return *m_App.GetMutable(); }
    // Leaves the process without an application.
    void DropApp() { m_App = nullptr; }
    // The machine path of a file in the fonts folder.
    static std::u16string FontPath(const char16_t* name);

private:
    OV::RCPtr<TestFrameworkApp> m_App;
};
} // namespace sim
