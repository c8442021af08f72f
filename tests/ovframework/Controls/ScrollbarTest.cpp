/*
 * Runs a vertical and a horizontal scrollbar through simulated mouse, keyboard and idle input, and
 * checks value, thumb geometry and change notifications. Bar and Panel build the markup, and the
 * fixture loads both panels into one window, so the pixel positions in the tests follow from that
 * layout. Values run from 0 to 1, and the thumb's position is the value times the channel length
 * left over by the thumb. Presses, pointer moves and idle steps must come in order, since repeats
 * and drags last only until Release.
 */
#include "ovframework/Controls/Scrollbar.h"

#include "ovframework/Controls/Button.h"
#include "tests/ovframework/Controls/WindowInputFixture.h"

#include <gtest/gtest.h>

namespace
{
using OV::LControl;
using OV::LScrollbar;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

// A bar of 20 x 240 (vertical) or 240 x 20 pixels at the top left of its panel: step buttons of
// 20 x 20 at both ends, a 200-pixel channel between them and a 20 x 20 thumb in it.
std::string Bar(bool vertical)
{
    // Swapping the axis letters is all that tells the two layouts apart, so the same numbers serve
    // both bars.
    const char* along = vertical ? "Y" : "X";
    const char* across = vertical ? "X" : "Y";
    auto size = [&](int alongSize) {
        return std::string(along) + "SizeAbs=\"" + std::to_string(alongSize) + "\" " + across +
               "SizeAbs=\"20\"";
    };
    auto button = [&](const char* name, int at) {
        return std::string("<SubControl Class=\"Framework.Button\" Name=\"") + name + "\" " + along +
               "PositionAbs=\"" + std::to_string(at) + "\" " + size(20) + "><Skin Name=\"" + name +
               "Skin\" LookList=\"buttonLooks\"/></SubControl>";
    };
    // The channel starts at 20 and is 200 long, so it ends at 220, where "inc" begins. The thumb's
    // position counts from the channel's start, not the bar's.
    return R"(<SubControl Class="Framework.ScrollBar" Name="bar" )" + size(240) +
           R"(><Skin Name="barSkin" LookList="oneLook"/>)" + button("dec", 0) + button("inc", 220) +
           R"(<SubControl Class="Framework.ScrollChannel" Name="channel" )" + along + R"(PositionAbs="20" )" +
           size(200) + R"(><Skin Name="channelSkin" LookList="oneLook"/>)" + button("thumb", 0) +
           "</SubControl></SubControl>";
}

// Each bar shares a panel with a focusable button whose keys it takes: the vertical one at the
// window's top left, the horizontal one 80 pixels to the right.
std::string Panel(const char* name, int x, bool vertical)
{
    // The panels are 300 pixels wide and overlap from x 80 on. The vertical bar and its sibling
    // end at x 50, left of the overlap, so clicks meant for them stay clear of the horizontal
    // panel.
    return std::string("<SubControl Class=\"Test.Panel\" Name=\"") + name + "\" XPositionAbs=\"" +
           std::to_string(x) +
           "\" XSizeAbs=\"300\" YSizeAbs=\"260\"><Skin Name=\"panelSkin\" LookList=\"oneLook\"/>" +
           Bar(vertical) + "<SubControl Class=\"Framework.Button\" Name=\"sibling\" XPositionAbs=\"" +
           (vertical ? "30" : "0") + "\" YPositionAbs=\"" + (vertical ? "0" : "30") +
           "\" XSizeAbs=\"20\" YSizeAbs=\"20\"><Skin Name=\"siblingSkin\" "
           "LookList=\"buttonLooks\"/></SubControl>"
           "</SubControl>";
}

// Keeps references to both bars and records their value changes, so that tests can check what was
// announced as well as the final state.
class ScrollbarTest : public controlstest::WindowInputFixture
{
protected:
    void SetUp() override
    {
        controlstest::WindowInputFixture::SetUp();
        Load(controlstest::WindowSkinWith(Panel("vertical", 0, true) + Panel("horizontal", 80, false)));
        for (const char16_t* panel : {u"vertical", u"horizontal"})
        {
            Find<LControl>(panel)->SelectLook(0, true);
        }
        m_Vertical = Find<LScrollbar>(u"vertical/bar");
        m_Horizontal = Find<LScrollbar>(u"horizontal/bar");
        ASSERT_TRUE(m_Vertical && m_Horizontal);
        // Both bars report to the same log, so a test that reads it should move just one of them.
        Log().Listen(RCPtr<LControl>(m_Vertical), u"NID_VALUE_CHANGE");
        Log().Listen(RCPtr<LControl>(m_Horizontal), u"NID_VALUE_CHANGE");
    }
    void TearDown() override
    {
        m_Vertical = m_Horizontal = nullptr;
        controlstest::WindowInputFixture::TearDown();
    }
    // Thumb position and length along the bar.
    static std::pair<double, double> Thumb(const LScrollbar& bar)
    {
        const OV::LButton& thumb = *bar.GetThumb();
        return bar.GetOrientation() == 0 ? std::pair{thumb.GetX(), thumb.GetWidth()}
                                         : std::pair{thumb.GetY(), thumb.GetHeight()};
    }

    RCPtr<LScrollbar> m_Vertical;
    RCPtr<LScrollbar> m_Horizontal;
};

TEST_F(ScrollbarTest, ThumbLengthAndPositionFollowFractionAndValue)
{
    for (const RCPtr<LScrollbar>& bar : {m_Vertical, m_Horizontal})
    {
        SCOPED_TRACE(bar->GetOrientation());
        EXPECT_TRUE(bar->IsNotFocusable());
        EXPECT_TRUE(bar->GetThumb()->IsNotFocusable());
        EXPECT_FALSE(bar->GetThumb()->IsAutoRepeat());
        struct Row
        {
            // Length is the fraction of the 200-pixel channel, but not below 20: 0.01 would give
            // 2. Position uses what is left: at 0.25 the thumb is 50 long, so value 0.5 puts it at
            // 150 * 0.5 = 75; at 0.1 and 0.3 it is 180 * 0.3 = 54.
            double fraction, value, position, length;
        } rows[] = {
            {0.5, 0.0, 0, 100},  {0.01, 0.0, 0, 20},   {0.25, 0.0, 0, 50},
            {0.25, 0.5, 75, 50}, {0.25, 1.0, 150, 50}, {0.1, 0.3, 54, 20},
        };
        for (const Row& row : rows)
        {
            bar->SetVisibleFraction(row.fraction);
            bar->UpdateThumbSize();
            bar->SetValue(row.value);
            EXPECT_EQ(Thumb(*bar), std::pair(row.position, row.length)) << row.fraction << " " << row.value;
        }
    }
    // The markup names no orientation; the tall bar is expected to report 1 and the wide one 0.
    EXPECT_EQ(m_Vertical->GetOrientation(), 1);
    EXPECT_EQ(m_Horizontal->GetOrientation(), 0);
}

TEST_F(ScrollbarTest, RangeChangeKeepsTheScaledValue)
{
    m_Vertical->SetVisibleFraction(0.25);
    m_Vertical->UpdateThumbSize();
    m_Vertical->SetValue(0.5);
    // The value 0.5 stood for 50 of 100. The new range keeps that 50, so the normalized value
    // becomes 50 / 200 = 0.25.
    EXPECT_EQ(m_Vertical->SetValueRange(0, 200, 0), 0);
    EXPECT_DOUBLE_EQ(m_Vertical->GetValue(), 0.25);
    EXPECT_DOUBLE_EQ(m_Vertical->ValueFromNormalized(m_Vertical->GetValue()), 50.0);
    // 150 * 0.25 = 37.5, rounded up.
    EXPECT_EQ(Thumb(*m_Vertical).first, 38);
    // A logarithmic range needs positive bounds: the range and value stay.
    EXPECT_EQ(m_Vertical->SetValueRange(0, 100, 1), E_INVALIDARG);
    // These bounds are positive, so it is the third argument, 2, that gets refused.
    EXPECT_EQ(m_Vertical->SetValueRange(10, 100, 2), E_INVALIDARG);
    EXPECT_EQ(m_Vertical->GetValueMaximum(), 200);
    EXPECT_DOUBLE_EQ(m_Vertical->GetValue(), 0.25);
    // Listeners hear the scaled value, 50, not the normalized 0.25.
    EXPECT_EQ(Log().values.back(), 50.0);
}

TEST_F(ScrollbarTest, StepButtonsStepByTheLineStepAndRepeat)
{
    m_Horizontal->SetValue(0.5);
    // The panel starts at x 80 and "inc" at 220 within it, so the button covers 300 to 320. The
    // press itself steps once, by 0.02.
    Press(310, 10); // "inc"
    EXPECT_DOUBLE_EQ(m_Horizontal->GetValue(), 0.52);
    // One idle call after 310 ms with the button still down brings one repeat.
    IdleEvery(310, 1);
    EXPECT_DOUBLE_EQ(m_Horizontal->GetValue(), 0.54);
    Release();
    Click(90, 10); // "dec"
    EXPECT_DOUBLE_EQ(m_Horizontal->GetValue(), 0.52);
}

TEST_F(ScrollbarTest, DraggedThumbStaysInTheChannelAndHoldsOutsideValuesBack)
{
    m_Vertical->SetVisibleFraction(0.25);
    m_Vertical->UpdateThumbSize();
    // The thumb spans y 20 to 70 in the window; grabbed 5 pixels below its top.
    Press(10, 25);
    // Position is the pointer less the 5-pixel grab offset and the channel's start at 20: 100
    // gives 75, and 75 / 150 = 0.5. Pointers beyond the ends clamp to 0 and 150. The last row
    // comes back to 75, so overshooting does not lose the grab offset.
    struct Row
    {
        LONG pointerY; // in the window
        double position, value;
    } rows[] = {{100, 75, 0.5}, {-100, 0, 0.0}, {600, 150, 1.0}, {100, 75, 0.5}};
    for (const Row& row : rows)
    {
        MoveTo(12, row.pointerY);
        EXPECT_TRUE(m_Vertical->IsDragging());
        EXPECT_EQ(Thumb(*m_Vertical).first, row.position) << row.pointerY;
        EXPECT_DOUBLE_EQ(m_Vertical->GetValue(), row.value) << row.pointerY;
    }
    // Set from outside: kept back until the drag ends.
    EXPECT_DOUBLE_EQ(m_Vertical->SetValue(0.2), 0.5);
    EXPECT_EQ(Thumb(*m_Vertical).first, 75);
    Release();
    EXPECT_FALSE(m_Vertical->IsDragging());
    EXPECT_DOUBLE_EQ(m_Vertical->GetValue(), 0.2);
    EXPECT_EQ(Thumb(*m_Vertical).first, 30);

    // A held-back value outside 0..1 is dropped.
    Press(10, 55);
    MoveTo(10, 56);
    const double dragged = m_Vertical->GetValue();
    m_Vertical->SetValue(1.5);
    Release();
    EXPECT_DOUBLE_EQ(m_Vertical->GetValue(), dragged);
}

TEST_F(ScrollbarTest, PressedChannelPagesUntilTheThumbReachesThePointer)
{
    RCPtr<LControl> channel = Find<LControl>(u"vertical/bar/channel");
    StartClock();
    // 130 pixels into the channel, below the thumb.
    Press(10, 150);
    EXPECT_EQ(m_Vertical->GetPagingZone(), 2);
    // The press pages once straight away, by 0.2.
    EXPECT_DOUBLE_EQ(m_Vertical->GetValue(), 0.2);
    EXPECT_EQ(channel->GetLookWeight(1), 1.0f);
    EXPECT_EQ(channel->GetLookWeight(0), 1.0f);
    // Sixteen idle calls 70 ms apart reach 1120 ms, so a further page at the same pace, due at
    // 1050, would show up. Repeats happen during idle calls, hence times that are multiples of 70.
    // At 0.6 the thumb covers 108 to 128, still short of the pointer at 130, so one more page
    // follows.
    IdleEvery(70, 16);
    std::vector<LONGLONG> times;
    for (const controlstest::Heard& heard : Log().heard)
    {
        times.push_back(heard.atMs);
    }
    // Once the thumb covers 144..164 the pointer lies before it: no more paging.
    EXPECT_EQ(times, (std::vector<LONGLONG>{0, 420, 630, 840}));
    EXPECT_DOUBLE_EQ(m_Vertical->GetValue(), 0.8);
    EXPECT_EQ(Thumb(*m_Vertical).first, 144);
    // The pressed look goes as soon as paging stops, although the mouse button is still down.
    EXPECT_EQ(channel->GetLookWeight(1), 0.0f);

    Release();
    EXPECT_EQ(m_Vertical->GetPagingZone(), 0);
    EXPECT_EQ(m_Vertical->GetIdleUseCount(), 0);
}

TEST_F(ScrollbarTest, SiblingsKeysMoveTheBarByOrientation)
{
    // Arrows along the bar step by 0.02 and page keys by 0.2, the latter on the vertical bar only.
    // Arrows across the bar, and keys combined with Ctrl or Shift, leave the value at 0.5.
    struct Row
    {
        bool vertical;
        std::initializer_list<int> keys;
        double value; // from 0.5
    } rows[] = {
        {true, {VK_UP}, 0.48},
        {true, {VK_DOWN}, 0.52},
        {true, {VK_LEFT}, 0.5},
        {true, {VK_PRIOR}, 0.3},
        {true, {VK_NEXT}, 0.7},
        {true, {VK_HOME}, 0.0},
        {true, {VK_END}, 1.0},
        {true, {VK_CONTROL, VK_DOWN}, 0.5},
        {true, {VK_SHIFT, VK_HOME}, 0.5},
        {false, {VK_LEFT}, 0.48},
        {false, {VK_RIGHT}, 0.52},
        {false, {VK_UP}, 0.5},
        {false, {VK_PRIOR}, 0.5},
        {false, {VK_NEXT}, 0.5},
        {false, {VK_HOME}, 0.0},
        {false, {VK_END}, 1.0},
    };
    for (bool vertical : {true, false})
    {
        const RCPtr<LScrollbar>& bar = vertical ? m_Vertical : m_Horizontal;
        // The bar cannot take the focus, so the click gives it to the sibling, whose keys reach
        // the bar.
        Click(vertical ? 40 : 90, vertical ? 10 : 40); // the bar's sibling
        for (const Row& row : rows)
        {
            if (row.vertical != vertical)
            {
                continue;
            }
            // The last key names the row, since modifiers come first in the list.
            SCOPED_TRACE(*std::rbegin(row.keys));
            bar->SetValue(0.5);
            Keys(row.keys);
            EXPECT_DOUBLE_EQ(bar->GetValue(), row.value);
        }
        // Keys left out of the mask, and keys of a hidden bar, pass on.
        EXPECT_EQ(bar->SetKeyMask(0x100), E_INVALIDARG);
        EXPECT_EQ(bar->SetKeyMask(0x3F), 0);
        bar->SetValue(0.5);
        Keys({VK_HOME});
        EXPECT_DOUBLE_EQ(bar->GetValue(), 0.5);
        // The wider mask returns before the bar is hidden, so that the End key is tested against
        // visibility and not against the narrowed mask.
        bar->SetKeyMask(0xFF);
        bar->SetVisible(false);
        Keys({VK_END});
        EXPECT_DOUBLE_EQ(bar->GetValue(), 0.5);
    }
}
} // namespace
