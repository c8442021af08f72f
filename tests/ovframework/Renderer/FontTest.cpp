/*
 * Checks that equal font requests share one font and that a font's metrics are filled in on
 * demand. Requests go through a list that outlives each test, so a font keeps its identity and its
 * measured values for the whole process. Measuring depends on the current application and its
 * measurement renderer, so the second test adds these one at a time and reads the metrics after
 * each step.
 */
#include "ovframework/Renderer/Font.h"

#include "ovframework/Renderer/D3D9Renderer.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/graphics/RecordingRenderer.h"
#include "tests/support/ui/TestApplication.h"

#include <gtest/gtest.h>
#include <string>

namespace
{
using namespace OV;

class CountingRenderer : public LRecordingRenderer
{
public:
    OVRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, LONG* height, LONG* ascent,
                            LONG* descent) const override
    {
        ++m_Measured;
        return LRecordingRenderer::GetFontMetrics(font, height, ascent, descent);
    }
    int Measured() const { return m_Measured; }

private:
    // Mutable because the counted call is const.
    mutable int m_Measured = 0;
};

using FontWithApp = sim::MachineFixture;

TEST(Font, EqualRequestsShareOneFont)
{
    ConstRCPtr<LFont> first = LFont::GetFont(u"Sharing Sans", 9.0f, 0);
    ConstRCPtr<LFont> upper = LFont::GetFont(u"SHARING SANS", 9.0f, 0);
    EXPECT_EQ(first.Get(), upper.Get());
    EXPECT_TRUE(first->GetName() == u"Sharing Sans");
    EXPECT_EQ(LFont::FindFont(u"sharing sans", 9.0f, 0), LFont::FindFont(u"Sharing Sans", 9.0f, 0));

    ConstRCPtr<LFont> larger = LFont::GetFont(u"Sharing Sans", 9.001f, 0);
    ConstRCPtr<LFont> bold = LFont::GetFont(u"Sharing Sans", 9.0f, 1);
    ConstRCPtr<LFont> boldUnderline = LFont::GetFont(u"Sharing Sans", 9.0f, 5);
    EXPECT_NE(larger.Get(), first.Get());
    EXPECT_NE(bold.Get(), boldUnderline.Get());
    // IDs follow creation order and the repeated request took none: with the first font at n,
    // larger is n + 1, bold n + 2 and boldUnderline n + 3.
    EXPECT_EQ(LFont::GetUniqueID(larger), LFont::GetUniqueID(first) + 1);
    EXPECT_EQ(LFont::GetUniqueID(boldUnderline), LFont::GetUniqueID(first) + 3);
    EXPECT_EQ(LFont::FindFont(u"Not Listed", 9.0f, 0), -1);
}

TEST_F(FontWithApp, MeasuredOnceThroughTheApplication)
{
    // Fonts live as long as the process: a name of this run's own, for a font never measured.
    static int s_Runs = 0;
    const StringT<WCHAR, char> name =
        StringT<WCHAR, char>(u"Measured Sans ") + StringT<WCHAR, char>(std::to_string(++s_Runs).c_str());
    ConstRCPtr<LFont> font = LFont::GetFont(name, 12.0f, 0);
    // No application: the font stays unmeasured.
    EXPECT_EQ(font->GetHeight(), -1);
    EXPECT_EQ(font->GetAscent(), 0);

    RCPtr<uitest::TestApplication> app = uitest::TestApplication::Create();
    EXPECT_EQ(font->GetHeight(), -1);

    // The inert renderer writes nothing: asked again on the next demand.
    app->measurementRenderer = new LD3D9Renderer();
    EXPECT_EQ(font->GetDescent(), 0);
    EXPECT_EQ(font->GetHeight(), -1);

    RCPtr<CountingRenderer> counting(new CountingRenderer());
    app->measurementRenderer = counting;
    // This first successful read stores all three metrics, so the two getters below add no call.
    // Ascent is negative, upwards from the baseline: 12 above plus 4 below gives 16.
    EXPECT_EQ(font->GetHeight(), 16);
    EXPECT_EQ(font->GetAscent(), -12);
    EXPECT_EQ(font->GetDescent(), 4);
    EXPECT_EQ(counting->Measured(), 1);

    // A new size makes a new font, but creating it measures nothing until a metric is read.
    ConstRCPtr<LFont> untouched = LFont::GetFont(name, 13.0f, 0);
    EXPECT_EQ(counting->Measured(), 1);
    app = nullptr;
    EXPECT_EQ(LFrameworkApp::GetApp(), nullptr);
}
} // namespace
