#include "ovframework/Controls/Scrollbar.h"

#include "ovframework/Controls/Button.h"
#include "tests/ovframework/Controls/ControlsFixture.h"

#include <gtest/gtest.h>

namespace
{
using controlstest::SkinWith;
using OV::LControl;
using OV::LScrollbar;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;
using PressableButton = controlstest::Pressable<OV::LButton>;
using PressableChannel = controlstest::Pressable<LControl>;

// A bar of 20 x 240 (vertical) or 240 x 20 pixels at (x, y): step buttons of 20 x 20 at both
// ends, a 200-pixel channel between them and a 20 x 20 thumb in it.
std::string Bar(bool vertical, int x = 0, int y = 0)
{
    const char* along = vertical ? "Y" : "X";
    const char* across = vertical ? "X" : "Y";
    auto size = [&](int alongSize) {
        return std::string(along) + "SizeAbs=\"" + std::to_string(alongSize) + "\" " + across +
               "SizeAbs=\"20\"";
    };
    auto button = [&](const char* name, int at) {
        return std::string("<SubControl Class=\"Test.Button\" Name=\"") + name + "\" " + along +
               "PositionAbs=\"" + std::to_string(at) + "\" " + size(20) + "><Skin Name=\"" + name +
               "Skin\" LookList=\"buttonLooks\"/></SubControl>";
    };
    return R"(<SubControl Class="Framework.ScrollBar" Name="bar" XPositionAbs=")" + std::to_string(x) +
           R"(" YPositionAbs=")" + std::to_string(y) + "\" " + size(240) +
           R"(><Skin Name="barSkin" LookList="oneLook"/>)" + button("dec", 0) + button("inc", 220) +
           R"(<SubControl Class="Test.Channel" Name="channel" )" + along + R"(PositionAbs="20" )" +
           size(200) + R"(><Skin Name="channelSkin" LookList="oneLook"/>)" + button("thumb", 0) +
           "</SubControl></SubControl>";
}

class ScrollbarTest : public controlstest::ControlsFixture
{
protected:
    void SetUp() override
    {
        ControlsFixture::SetUp();
        m_RegisterExtra = [](OV::LControlFactory& factory) {
            factory.RegisterControlType(Text(u"Test.Button"), &OV::CreateControlOfClass<PressableButton>);
            factory.RegisterControlType(Text(u"Test.Channel"), &OV::CreateControlOfClass<PressableChannel>);
        };
    }
    RCPtr<LScrollbar> LoadBar(bool vertical, int x = 0, int y = 0)
    {
        Load(SkinWith(Bar(vertical, x, y)));
        RCPtr<LScrollbar> bar = Find<LScrollbar>(u"bar");
        EXPECT_TRUE(bar);
        if (bar)
        {
            Log().Listen(bar, u"NID_VALUE_CHANGE");
        }
        return bar;
    }
    RCPtr<PressableButton> Part(const char16_t* path) { return Find<PressableButton>(path); }
    // Thumb position and length along the bar.
    static std::pair<double, double> Thumb(const LScrollbar& bar)
    {
        const OV::LButton& thumb = *bar.GetThumb();
        return bar.GetOrientation() == 0 ? std::pair{thumb.GetX(), thumb.GetWidth()}
                                         : std::pair{thumb.GetY(), thumb.GetHeight()};
    }
    void MoveThumbTo(const RCPtr<PressableButton>& thumb, int x, int y)
    {
        thumb->Send(OV::LNotification::Create(
            u"NID_MOUSE_MOVE",
            RCPtr<OV::LRefCountedObject>(OV::CreatePointWithModifiersParam({x, y}, 0, 0).GetMutable())));
    }
};

TEST_F(ScrollbarTest, ThumbLengthAndPositionFollowFractionAndValue)
{
    for (bool vertical : {true, false})
    {
        RCPtr<LScrollbar> bar = LoadBar(vertical);
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->GetOrientation(), vertical ? 1 : 0);
        EXPECT_TRUE(bar->IsNotFocusable());
        EXPECT_TRUE(bar->GetThumb()->IsNotFocusable());
        EXPECT_TRUE(bar->GetThumb()->IsAutoRepeat() == false);
        EXPECT_TRUE(Part(u"bar/dec")->IsAutoRepeat());
        struct Row
        {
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
        m_Root->SetMainControl(nullptr);
    }
}

TEST_F(ScrollbarTest, RangeChangeKeepsTheScaledValue)
{
    RCPtr<LScrollbar> bar = LoadBar(true);
    bar->SetVisibleFraction(0.25);
    bar->UpdateThumbSize();
    bar->SetValue(0.5);
    EXPECT_EQ(bar->SetValueRange(0, 200, 0), 0);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.25);
    EXPECT_DOUBLE_EQ(bar->ValueFromNormalized(bar->GetValue()), 50.0);
    EXPECT_EQ(Thumb(*bar).first, 38);
    // A logarithmic range needs positive bounds: the range and value stay.
    EXPECT_EQ(bar->SetValueRange(0, 100, 1), E_INVALIDARG);
    EXPECT_EQ(bar->SetValueRange(10, 100, 2), E_INVALIDARG);
    EXPECT_EQ(bar->GetValueMaximum(), 200);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.25);
    EXPECT_EQ(Log().values.back(), 50.0);
}

TEST_F(ScrollbarTest, StepButtonsStepByTheLineStepAndRepeat)
{
    RCPtr<LScrollbar> bar = LoadBar(false);
    bar->SetValue(0.5);
    RCPtr<PressableButton> inc = Part(u"bar/inc");
    RCPtr<PressableButton> dec = Part(u"bar/dec");
    inc->Enter();
    inc->Press();
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.52);
    IdleEvery(310, 1);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.54);
    inc->Lift();
    dec->Enter();
    dec->Press();
    dec->Lift();
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.52);
}

TEST_F(ScrollbarTest, DraggedThumbStaysInTheChannelAndHoldsOutsideValuesBack)
{
    RCPtr<LScrollbar> bar = LoadBar(true);
    bar->SetVisibleFraction(0.25);
    bar->UpdateThumbSize();
    RCPtr<PressableButton> thumb = Part(u"bar/channel/thumb");
    // Grabbed 5 pixels below its top.
    thumb->Press({0, 5});
    thumb->StartDrag();
    EXPECT_TRUE(bar->IsDragging());
    struct Row
    {
        int pointerY; // in the thumb's coordinates
        double position, value;
    } rows[] = {{80, 75, 0.5}, {-500, 0, 0.0}, {500, 150, 1.0}, {-70, 75, 0.5}};
    for (const Row& row : rows)
    {
        MoveThumbTo(thumb, 3, row.pointerY);
        EXPECT_EQ(Thumb(*bar).first, row.position) << row.pointerY;
        EXPECT_DOUBLE_EQ(bar->GetValue(), row.value) << row.pointerY;
    }
    // Set from outside: kept back until the drag ends.
    EXPECT_DOUBLE_EQ(bar->SetValue(0.2), 0.5);
    EXPECT_EQ(Thumb(*bar).first, 75);
    thumb->Lift();
    EXPECT_FALSE(bar->IsDragging());
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.2);
    EXPECT_EQ(Thumb(*bar).first, 30);

    // A held-back value outside 0..1 is dropped.
    thumb->Press({0, 35});
    thumb->StartDrag();
    bar->SetValue(1.5);
    thumb->Lift();
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.2);
}

TEST_F(ScrollbarTest, PressedChannelPagesUntilTheThumbReachesThePointer)
{
    // Without an OS window the pointer rests at the root window's origin, 130 pixels into
    // the channel of a bar placed at (-5, -150).
    RCPtr<LScrollbar> bar = LoadBar(true, -5, -150);
    RCPtr<PressableChannel> channel = Find<PressableChannel>(u"bar/channel");
    StartClock();
    channel->Enter();
    channel->Press({3, 130});
    EXPECT_EQ(bar->GetPagingZone(), 2);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.2);
    EXPECT_EQ(channel->GetLookWeight(1), 1.0f);
    EXPECT_EQ(channel->GetLookWeight(0), 1.0f);
    IdleEvery(70, 16);
    std::vector<LONGLONG> times;
    for (const controlstest::Heard& heard : Log().heard)
    {
        times.push_back(heard.atMs);
    }
    // Once the thumb covers 144..164 the pointer lies before it: no more paging.
    EXPECT_EQ(times, (std::vector<LONGLONG>{0, 420, 630, 840}));
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.8);
    EXPECT_EQ(Thumb(*bar).first, 144);
    EXPECT_EQ(channel->GetLookWeight(1), 0.0f);

    channel->Lift();
    EXPECT_EQ(bar->GetPagingZone(), 0);
    EXPECT_EQ(bar->GetIdleUseCount(), 0);
    // Pressing the thumb's own span pages nothing.
    channel->Press({3, 150});
    EXPECT_EQ(bar->GetPagingZone(), 0);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.8);
}
} // namespace

namespace
{
TEST_F(ScrollbarTest, KeysByOrientation)
{
    struct Row
    {
        bool vertical;
        const char16_t* key;
        bool handled;
        double value; // from 0.5
    } rows[] = {
        {true, u"VKEY_UP", true, 0.48},         {true, u"VKEY_DOWN", true, 0.52},
        {true, u"VKEY_LEFT", false, 0.5},       {true, u"VKEY_PAGEUP", true, 0.3},
        {true, u"VKEY_PAGEDN", true, 0.7},      {true, u"VKEY_HOME", true, 0.0},
        {true, u"VKEY_END", true, 1.0},         {true, u"Ctrl+VKEY_DOWN", false, 0.5},
        {true, u"Shift+VKEY_HOME", false, 0.5}, {false, u"VKEY_LEFT", true, 0.48},
        {false, u"VKEY_RIGHT", true, 0.52},     {false, u"VKEY_UP", false, 0.5},
        {false, u"VKEY_PAGEUP", false, 0.5},    {false, u"VKEY_PAGEDN", false, 0.5},
        {false, u"VKEY_HOME", true, 0.0},       {false, u"VKEY_END", true, 1.0},
    };
    for (bool vertical : {true, false})
    {
        RCPtr<LScrollbar> bar = LoadBar(vertical);
        ASSERT_TRUE(bar->IsVisible(true));
        for (const Row& row : rows)
        {
            if (row.vertical != vertical)
            {
                continue;
            }
            bar->SetValue(0.5);
            EXPECT_EQ(bar->HandleScrollKey(OV::ParseKeyCode(Text(row.key))), row.handled)
                << Text(row.key).ToUTF8().GetString();
            EXPECT_DOUBLE_EQ(bar->GetValue(), row.value) << Text(row.key).ToUTF8().GetString();
        }
        // Keys left out of the mask, and keys of a hidden bar, pass on.
        EXPECT_EQ(bar->SetKeyMask(0x100), E_INVALIDARG);
        EXPECT_EQ(bar->SetKeyMask(0x3F), 0);
        EXPECT_FALSE(bar->HandleScrollKey(OV::ParseKeyCode(Text(u"VKEY_HOME"))));
        bar->SetKeyMask(0xFF);
        bar->GetParent()->SetVisible(false);
        EXPECT_FALSE(bar->HandleScrollKey(OV::ParseKeyCode(Text(u"VKEY_END"))));
        m_Root->SetMainControl(nullptr);
    }
}
} // namespace
