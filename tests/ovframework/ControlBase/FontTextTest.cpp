#include "ovframework/ControlBase/FontText.h"

#include "tests/support/MachineFixture.h"
#include "tests/support/graphics/RecordingRenderer.h"
#include "tests/support/ui/TestApplication.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
using namespace OV;

// Fixed metrics, counting every measurement; a width override replaces what a non-empty text
// measures (with the x offset the renderer may report in front of it).
class MeasuringRenderer : public LRecordingRenderer
{
public:
    RectT<float> MeasureText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font) const override
    {
        ++m_Measured;
        RectT<float> rect = LRecordingRenderer::MeasureText(text, font);
        if (m_Width > 0.0f && !text.IsEmpty())
        {
            rect.x = m_Offset;
            rect.width = m_Width;
        }
        return rect;
    }

    mutable int m_Measured = 0;
    float m_Width = 0.0f;
    float m_Offset = 0.0f;
};

class FontTextTest : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        sim::MachineFixture::SetUp();
        m_App = uitest::TestApplication::Create();
        m_App->measurementRenderer = m_Renderer;
    }
    void TearDown() override
    {
        m_App = nullptr;
        sim::MachineFixture::TearDown();
    }


    // 12 points: each character 8 pixels wide, lines 16 pixels high.
    RCPtr<LFontText> Make(const char16_t* text)
    {
        return LFontText::Create(text, LFont::GetFont(u"Text Sans", 12, 0));
    }

    static std::string Lines(LFontText& block)
    {
        std::string joined;
        int count = block.Layout();
        for (int i = 0; i < count; ++i)
        {
            joined += (i > 0 ? "|" : "") + std::string(block.GetLine(i).ToUTF8().GetString());
        }
        return joined;
    }

    RCPtr<MeasuringRenderer> m_Renderer = new MeasuringRenderer();
    RCPtr<uitest::TestApplication> m_App;
};

TEST_F(FontTextTest, BreaksLinesAtLineFeedsSpacesAndHyphens)
{
    struct Case
    {
        const char* name;
        const char16_t* text;
        bool wrap;
        int width;
        const char* lines;
    };
    const Case cases[] = {
        {"empty text", u"", false, 100, ""},
        {"empty line between", u"a\n\nb", false, 100, "a||b"},
        {"trailing line feed", u"a\n", false, 100, "a"},
        {"no wrap ignores width", u"ab cd", false, 8, "ab cd"},
        {"fits whole", u"ab cd", true, 41, "ab cd"},
        {"exactly the width breaks", u"ab cd", true, 40, "ab|cd"},
        {"space dropped", u"ab cd", true, 24, "ab|cd"},
        {"hyphen kept", u"ab-cd ef", true, 24, "ab-|cd|ef"},
        {"hyphen after the last space", u"ab cd-ef", true, 48, "ab cd-|ef"},
        {"hyphen at the end is no break", u"abcd- ef", true, 24, "abcd-|ef"},
        {"long word overflows", u"abcdef", true, 16, "abcdef"},
        {"blanks remainder is a line", u"ab  ", true, 24, "ab | "},
        {"leading blanks of the rest dropped", u"ab \t cd", true, 24, "ab|cd"},
        {"paragraphs wrap apart", u"ab cd\nef", true, 24, "ab|cd|ef"},
        {"zero width", u"ab cd", true, 0, "ab|cd"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RCPtr<LFontText> block = Make(c.text);
        block->SetWordWrap(c.wrap);
        block->SetAreaSize(c.width, 100);
        EXPECT_EQ(Lines(*block), c.lines);
    }
}

TEST_F(FontTextTest, PlacesLinesByAlignment)
{
    RCPtr<LFontText> block = Make(u"abc\na");
    block->SetAreaSize(40, 40);
    block->SetHorizontalAlignment(1.0f);
    block->SetVerticalAlignment(0.5f);
    ASSERT_EQ(block->Layout(), 2);
    EXPECT_EQ(block->GetLineRect(0), (RectT<float>{16, 4, 24, 16}));
    EXPECT_EQ(block->GetLineRect(1), (RectT<float>{32, 20, 8, 16}));
    EXPECT_EQ(block->GetLineRect(2), (RectT<float>{}));
    EXPECT_EQ(block->GetExtent(), (PointT<std::int32_t>{40, 36}));

    // An empty text is one line of an empty string's height.
    RCPtr<LFontText> empty = Make(u"");
    ASSERT_EQ(empty->Layout(), 1);
    EXPECT_EQ(empty->GetLineRect(0), (RectT<float>{}));
    EXPECT_EQ(empty->GetExtent(), (PointT<std::int32_t>{0, 0}));
}

TEST_F(FontTextTest, MeasuresOnlyAfterAChange)
{
    MeasuringRenderer& renderer = *m_Renderer;
    RCPtr<LFontText> block = Make(u"ab cd");
    block->SetWordWrap(true);
    block->SetAreaSize(24, 32);
    EXPECT_EQ(Lines(*block), "ab|cd");
    int measured = renderer.m_Measured;
    block->GetLineRect(1);
    block->GetExtent();
    EXPECT_EQ(renderer.m_Measured, measured);

    // An alignment change measures the same lines again, without breaking them anew.
    block->SetVerticalAlignment(1.0f);
    EXPECT_EQ(block->GetLineRect(0).y, 0.0f);
    EXPECT_EQ(renderer.m_Measured, measured + 2);

    EXPECT_FALSE(block->SetWordWrap(true));
    EXPECT_FALSE(block->SetText(u"ab cd"));
    EXPECT_FALSE(block->SetFont(LFont::GetFont(u"Text Sans", 12, 0)));
    EXPECT_EQ(Lines(*block), "ab|cd");
    EXPECT_EQ(renderer.m_Measured, measured + 2);

    block->SetAreaSize(48, 32);
    EXPECT_EQ(Lines(*block), "ab cd");
    EXPECT_TRUE(block->SetFont(LFont::GetFont(u"Text Sans", 24, 0)));
    EXPECT_EQ(Lines(*block), "ab|cd");
    EXPECT_TRUE(block->SetFont(nullptr));
    EXPECT_EQ(Lines(*block), "ab cd");
    EXPECT_TRUE(block->SetText(u"x"));
    EXPECT_EQ(Lines(*block), "x");
}

TEST_F(FontTextTest, NaturalWidthAndHeightAtAWidth)
{
    MeasuringRenderer& renderer = *m_Renderer;
    RCPtr<LFontText> block = Make(u"ab cd ef\nabcd");
    block->SetWordWrap(true);
    block->SetAreaSize(24, 32);
    EXPECT_EQ(Lines(*block), "ab|cd|ef|abcd");
    // Line feeds only, whatever the wrap setting.
    EXPECT_EQ(block->GetNaturalWidth(), 64);
    EXPECT_EQ(block->GetTextHeight(40), 3 * 16);
    EXPECT_EQ(block->GetTextHeight(100), 2 * 16);
    // The stored lines stay those of the area.
    EXPECT_EQ(Lines(*block), "ab|cd|ef|abcd");
    block->SetWordWrap(false);
    EXPECT_EQ(block->GetTextHeight(8), 2 * 16);

    struct Case
    {
        float offset;
        float width;
        std::int32_t natural;
    };
    const Case cases[] = {{0.0f, 10.0f, 10}, {0.0f, 10.01f, 11}, {2.0f, 8.0f, 10}, {0.0f, 9.001f, 9}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.width);
        renderer.m_Offset = c.offset;
        renderer.m_Width = c.width;
        EXPECT_EQ(Make(u"w")->GetNaturalWidth(), c.natural);
    }
}

TEST_F(FontTextTest, WithoutRendererOrFontTextTakesNoRoom)
{
    RCPtr<LFontText> unfonted = LFontText::Create(u"ab cd", nullptr);
    unfonted->SetWordWrap(true);
    unfonted->SetAreaSize(8, 8);
    EXPECT_EQ(Lines(*unfonted), "ab cd");
    EXPECT_EQ(unfonted->GetTextHeight(8), 0);

    m_App->measurementRenderer = nullptr;
    RCPtr<LFontText> block = Make(u"abc");
    EXPECT_EQ(block->GetNaturalWidth(), 0);
    EXPECT_EQ(block->GetExtent().x, 0);
}
} // namespace
