/*
 * Drives a buffer size panel taken from the started application and checks which sizes it offers,
 * shows and sends. Every range goes in through SetRange as min, max and step: a positive step
 * gives evenly spaced sizes on a slider with step buttons, while -1 gives doubling sizes in a
 * combo box. Sizes reported by the device come in through SetBufferSize and must not be sent back,
 * whereas a choice made on a control must appear exactly once in the notification log. The fixture
 * starts that log after the panel exists, and nothing clears it within a test, so expected values
 * accumulate from step to step.
 */
#include "Panel/UI/Common/BufferSizePanel.h"

#include "ovframework/Application/InputParams.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/Label.h"
#include "ovframework/Controls/Slider.h"
#include "tests/Panel/PanelViewsFixture.h"

#include <gtest/gtest.h>

namespace
{
using OV::LBufferSizePanel;
using OV::LButton;
using OV::LComboBox;
using OV::LControl;
using OV::LSlider;
using OV::RCPtr;
using paneltest::Narrow;
using panelviewstest::Entries;
using panelviewstest::IntList;
using sim::Int;

// Holds the panel for one test, with helpers that look up its parts by name and raise the
// notifications the controls react to. The part lookups go through Control(), so they work only
// between SetUp and TearDown.
class BufferSizePanelTest : public panelviewstest::PanelViewsFixture
{
protected:
    // The base fixture and Start come first because the panel is fetched from the tree they build.
    // Listening begins last, so the log holds only what the panel sends from here on.
    void SetUp() override
    {
        PanelViewsFixture::SetUp();
        Start();
        m_Panel = BufferPanel();
        ASSERT_TRUE(m_Panel);
        Log().Listen(Control(), u"NID_BUFFER_SIZE_CHANGE");
    }
    void TearDown() override
    {
        // The reference is dropped before the base fixture takes the application down, so the
        // panel isn't kept alive beyond it.
        m_Panel = nullptr;
        PanelViewsFixture::TearDown();
    }

    RCPtr<LControl> Control() const { return RCPtr<LControl>(m_Panel); }
    RCPtr<LComboBox> Combo() const { return Part<LComboBox>(Control(), u"comboBoxBuffer"); }
    RCPtr<LSlider> Slider() const { return Part<LSlider>(Control(), u"slider"); }
    std::string ValueText() const { return Narrow(Part<LControl>(Control(), u"labelValue")->GetText()); }
    bool Shown(const char16_t* part) const
    {
        return Part<LControl>(Control(), part)->GetLayout()->GetIsVisible();
    }
    // The thumb's own drag condition and pointer moves, as its input handling raises them.
    static void Drag(const RCPtr<LButton>& thumb, bool on)
    {
        // The grab point lies one unit inside the thumb's corner and includes the thumb's own
        // position. MoveThumb repeats the offset of 1 but leaves that position out.
        const OV::PointT<double> grab{thumb->GetX() + 1.0, thumb->GetY() + 1.0};
        // The drag bit goes in the first mask when the drag ends and in the second when it starts,
        // so one helper raises both edges.
        thumb->Send(OV::LNotification::Create(
            u"NID_LEFT_DRAG_CONDITION_CHANGE",
            OV::RCPtr<OV::LRefCountedObject>(OV::LConditionsParam::Create(
                on ? 0 : LControl::kLeftDrag, on ? LControl::kLeftDrag : 0, grab))));
    }
    static void MoveThumb(const RCPtr<LButton>& thumb, int dx, int dy)
    {
        // dx and dy count from the grab point: with dx 0 and dy 0 the pointer is still at {1, 1},
        // where Drag took hold, and the thumb has no reason to move.
        thumb->Send(OV::LNotification::Create(
            u"NID_MOUSE_MOVE", OV::RCPtr<OV::LRefCountedObject>(
                                   OV::CreatePointWithModifiersParam({1 + dx, 1 + dy}, 0, 0).GetMutable())));
    }
    void Repeat(const char16_t* button)
    {
        // One notification stands for one repeat of a held button, so a test steps the panel by
        // exactly one position without waiting for a timer.
        Part<LButton>(Control(), button)->Send(OV::LNotification::Create(u"NID_BUTTON_AUTOREPEAT", nullptr));
    }

    RCPtr<LBufferSizePanel> m_Panel;
};

TEST_F(BufferSizePanelTest, StartsWithTheEmptyRange)
{
    EXPECT_EQ((std::vector<std::string>{"0"}), Entries(Combo()));
    EXPECT_EQ("0", ValueText());
    // Even before a range arrives there is one position, with size 0, so the combo box and the
    // value label have something to show.
    EXPECT_EQ(1u, m_Panel->GetPositionCount());
    EXPECT_FALSE(m_Panel->IsLinear());
}

TEST_F(BufferSizePanelTest, PowersOfTwoAreOfferedInTheComboBoxAndTheChoiceIsSentOnce)
{
    // Step -1 asks for doubling from min to max: 64 doubled six times is 4096, which makes seven
    // entries.
    ASSERT_EQ(0, m_Panel->SetRange(IntList({64, 4096, -1})));
    EXPECT_EQ((std::vector<std::string>{"64", "128", "256", "512", "1024", "2048", "4096"}),
              Entries(Combo()));
    for (const char16_t* part : {u"comboBoxBuffer", u"labelBufferSize"})
    {
        EXPECT_TRUE(Shown(part)) << Narrow(OV::StringT<WCHAR, char>(part));
    }
    for (const char16_t* part :
         {u"slider", u"buttonInc", u"buttonDec", u"labelValue", u"labelBufferSizePow2"})
    {
        EXPECT_FALSE(Shown(part)) << Narrow(OV::StringT<WCHAR, char>(part));
    }
    // Index 3 is 64 doubled three times, 512. SetSelection goes through the path of a user's
    // choice, so it must be logged.
    Combo()->SetSelection(3);
    EXPECT_EQ((std::vector<double>{512.0}), Log().values);

    // The last entry names the doubled size; its position holds max.
    ASSERT_EQ(0, m_Panel->SetRange(IntList({64, 4000, -1})));
    EXPECT_EQ("4096", Entries(Combo()).back());
    // Index 6 would be 64 * 64 = 4096, but max is 4000, so 4000 is what gets sent although the
    // entry reads 4096. The earlier 512 is still in the log, which also shows that setting the new
    // range sent nothing.
    Combo()->SetSelection(6);
    EXPECT_EQ((std::vector<double>{512.0, 4000.0}), Log().values);
}

TEST_F(BufferSizePanelTest, LinearRangeStepsWithTheButtonsAndSendsEachStepOnce)
{
    ASSERT_EQ(0, m_Panel->SetRange(IntList({64, 4096, 32})));
    EXPECT_TRUE(m_Panel->IsLinear());
    // (4096 - 64) / 32 = 126 steps, plus the starting size, gives 127 positions. The slider runs
    // over the indexes, so its maximum is 126 and not a size.
    EXPECT_EQ(127u, m_Panel->GetPositionCount());
    EXPECT_EQ(126.0, Slider()->GetValueMaximum());
    EXPECT_TRUE(Slider()->IsSquareLaw());
    EXPECT_TRUE(Shown(u"slider"));
    EXPECT_FALSE(Shown(u"comboBoxBuffer"));

    // 256 is position (256 - 64) / 32 = 6. One step up is position 7, 64 + 7 * 32 = 288, and only
    // that step reaches the log, not the 256 set here.
    ASSERT_EQ(0, m_Panel->SetBufferSize(256));
    EXPECT_EQ("256", ValueText());
    Repeat(u"buttonInc");
    EXPECT_EQ("288", ValueText());
    EXPECT_EQ((std::vector<double>{288.0}), Log().values);

    // At either end a further step leaves the size where it is and sends nothing, so the log still
    // holds just the 288 from before.
    ASSERT_EQ(0, m_Panel->SetBufferSize(64));
    Repeat(u"buttonDec");
    EXPECT_EQ("64", ValueText());
    ASSERT_EQ(0, m_Panel->SetBufferSize(4096));
    Repeat(u"buttonInc");
    EXPECT_EQ("4096", ValueText());
    EXPECT_EQ((std::vector<double>{288.0}), Log().values);
}

TEST_F(BufferSizePanelTest, AReportedSizeShowsAtTheNextPositionUpAndIsNeverSent)
{
    ASSERT_EQ(0, m_Panel->SetRange(IntList({64, 4096, 32})));
    // The answer is 0 when the shown position changes and 1 when it stays. 300 lies 7.375 steps
    // above 64, so it rounds up to position 8, 64 + 8 * 32 = 320; reporting 300 or 320 after that
    // changes nothing. Sizes outside the range land on its nearer end. The rows depend on their
    // order, since each one starts from the position the last one left.
    struct Case
    {
        std::uint32_t size;
        int answer;
        const char* shown;
    } cases[] = {{300, 0, "320"}, {300, 1, "320"}, {320, 1, "320"}, {5000, 0, "4096"}, {0, 0, "64"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(c.answer, m_Panel->SetBufferSize(c.size));
        EXPECT_EQ(c.shown, ValueText());
    }
    // A new range keeps the shown size, rounded up to one the range offers.
    ASSERT_EQ(0, m_Panel->SetBufferSize(300));
    // The panel shows 320 at this point, for the reported 300. Among the doubling sizes the next
    // one up from 320 is 512, at index 3.
    ASSERT_EQ(0, m_Panel->SetRange(IntList({64, 4096, -1})));
    EXPECT_EQ(3u, m_Panel->GetCurrentPosition());
    EXPECT_EQ("512", Narrow(Combo()->GetText()));
    EXPECT_TRUE(Log().values.empty());
}

TEST_F(BufferSizePanelTest, RangesThatCannotBeCountedAreRefused)
{
    // This accepted range is the one the rows below are compared with, so it has to be set before
    // them.
    ASSERT_EQ(0, m_Panel->SetRange(IntList({64, 4096, -1})));
    OV::Variant notAList = panelviewstest::Int(64);
    // The rows run in order against the stored range: 1 means it is unchanged, 0 that a new one
    // was taken. Step 0 equals the stored step only while min and max match too, so {64, 4096, 0}
    // answers 1 and {64, 128, 0} is refused. The last row is accepted because a range with min
    // equal to max needs no step; it must stay last, as the checks after the loop look at the
    // range it leaves.
    struct Case
    {
        const char* name;
        OV::Variant range;
        int answer;
    } cases[] = {
        {"the same range again", IntList({64, 4096, -1}), 1},
        {"step 0 matches the stored step of powers of two", IntList({64, 4096, 0}), 1},
        {"min above max", IntList({8, 4, 1}), E_INVALIDARG},
        {"negative step other than -1", IntList({64, 4096, -2}), E_INVALIDARG},
        {"two elements", IntList({64, 4096}), E_INVALIDARG},
        {"not a list", notAList, E_INVALIDARG},
        {"linear step 0", IntList({64, 128, 0}), E_INVALIDARG},
        {"doubling from 0", IntList({0, 4096, -1}), E_INVALIDARG},
        {"a single size", IntList({256, 256, 0}), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.answer, m_Panel->SetRange(c.range));
    }
    EXPECT_EQ(1u, m_Panel->GetPositionCount());
    EXPECT_FALSE(m_Panel->IsLinear());
    // With a single position, an index beyond the end still gives that position's size rather than
    // a computed one.
    EXPECT_EQ(256u, m_Panel->SizeFromIndex(5));
    EXPECT_TRUE(Log().values.empty());
}

TEST_F(BufferSizePanelTest, APressOnTheTrackSnapsToAPositionAndSendsItOnce)
{
    ASSERT_EQ(0, m_Panel->SetRange(IntList({64, 4096, 32})));
    RCPtr<LSlider> slider = Slider();
    // The thumbEnd child marks a place on the track away from the thumb, so its position serves as
    // the point to press, whatever the skin's measures are.
    const RCPtr<LControl>& end = slider->FindChild(OV::StringT<WCHAR, char>(u"thumbEnd"));
    ASSERT_TRUE(end);
    slider->LeftClickHook(OV::CreateMouseButtonParam(
        1, {static_cast<int>(end->GetX()) + 1, static_cast<int>(end->GetY()) + 1}, 0, false, 0, 0));
    ASSERT_EQ(1u, Log().values.size());
    // The panel starts at 64, so any other value proves that the press moved it. The exact size
    // depends on the skin's layout and is therefore checked only against the label and the current
    // position.
    EXPECT_NE(64.0, Log().values[0]);
    EXPECT_EQ(std::to_string(static_cast<int>(Log().values[0])), ValueText());
    EXPECT_EQ(m_Panel->SizeFromIndex(m_Panel->GetCurrentPosition()),
              static_cast<std::uint32_t>(Log().values[0]));
}

TEST_F(BufferSizePanelTest, DraggingTheThumbShowsEachSizeAndSendsOnlyTheOneReleased)
{
    ASSERT_EQ(0, m_Panel->SetRange(IntList({64, 4096, 32})));
    RCPtr<LSlider> slider = Slider();
    RCPtr<LButton> thumb = slider->GetThumb();
    const RCPtr<LControl>& end = slider->FindChild(OV::StringT<WCHAR, char>(u"thumbEnd"));
    ASSERT_TRUE(thumb && end);
    // The thumb's own drag condition and pointer moves, as its input handling raises them.
    const OV::PointT<double> grab{thumb->GetX() + 1.0, thumb->GetY() + 1.0};
    thumb->Send(OV::LNotification::Create(
        u"NID_LEFT_DRAG_CONDITION_CHANGE",
        OV::RCPtr<OV::LRefCountedObject>(OV::LConditionsParam::Create(0, LControl::kLeftDrag, grab))));
    ASSERT_TRUE(slider->IsDragging());
    std::vector<std::string> shown;
    for (double fraction : {0.3, 0.6, 0.9})
    {
        // The move is relative to the thumb's corner, so the thumb's position is subtracted and
        // the grab offset of 1 added. Both are read again on each pass, so a fraction applies to
        // the distance left from where the thumb stands at that moment.
        const double x = (end->GetX() - thumb->GetX()) * fraction + 1.0;
        const double y = (end->GetY() - thumb->GetY()) * fraction + 1.0;
        thumb->Send(OV::LNotification::Create(
            u"NID_MOUSE_MOVE",
            OV::RCPtr<OV::LRefCountedObject>(
                OV::CreatePointWithModifiersParam({static_cast<int>(x), static_cast<int>(y)}, 0, 0)
                    .GetMutable())));
        shown.push_back(ValueText());
    }
    EXPECT_NE(shown.front(), shown.back());
    // While the drag lasts the label follows the thumb, but nothing may be sent; otherwise the
    // device would be asked for every size passed on the way.
    EXPECT_TRUE(Log().values.empty());
    thumb->Send(OV::LNotification::Create(
        u"NID_LEFT_DRAG_CONDITION_CHANGE",
        OV::RCPtr<OV::LRefCountedObject>(OV::LConditionsParam::Create(LControl::kLeftDrag, 0, grab))));
    ASSERT_EQ(1u, Log().values.size());
    EXPECT_EQ(ValueText(), std::to_string(static_cast<long>(Log().values[0])));
    EXPECT_EQ(m_Panel->SizeFromIndex(m_Panel->GetCurrentPosition()),
              static_cast<std::uint32_t>(Log().values[0]));
}

// The slider holds the position shown while its thumb is dragged and snaps to it at the release:
// a size the device reports meanwhile is where the thumb lands when the pointer moved no more.
TEST_F(BufferSizePanelTest, APositionShownDuringADragIsWhereTheReleasedThumbSnaps)
{
    ASSERT_EQ(0, m_Panel->SetRange(IntList({64, 4096, 32})));
    RCPtr<LSlider> slider = Slider();
    RCPtr<LButton> thumb = slider->GetThumb();
    const RCPtr<LControl>& end = slider->FindChild(OV::StringT<WCHAR, char>(u"thumbEnd"));
    ASSERT_TRUE(thumb && end);
    Drag(thumb, true);
    MoveThumb(thumb, static_cast<int>((end->GetX() - thumb->GetX()) * 0.3),
              static_cast<int>((end->GetY() - thumb->GetY()) * 0.3));
    // The reported size arrives between the last move and the release, so it replaces the position
    // that the pointer chose.
    ASSERT_EQ(0, m_Panel->SetBufferSize(1024));
    EXPECT_EQ("1024", ValueText());
    Drag(thumb, false);
    EXPECT_EQ("1024", ValueText());
    EXPECT_EQ(m_Panel->IndexFromSize(1024), m_Panel->GetCurrentPosition());
    // The slider's value is normalized, so the index (1024 - 64) / 32 = 30 is converted before the
    // comparison. Equality here shows that the thumb rests on the position itself and not where
    // the pointer left it.
    EXPECT_DOUBLE_EQ(slider->NormalizedFromValue(m_Panel->IndexFromSize(1024)), slider->GetValue());
    EXPECT_EQ((std::vector<double>{1024.0}), Log().values);
}

TEST_F(BufferSizePanelTest, AMissingPartIsReportedAndThePanelRunsWithTheRest)
{
    // Each row names the part to leave out and the full tail of the message expected for it,
    // including the number at its end.
    struct Case
    {
        const char16_t* part;
        const char* text;
    } cases[] = {
        {u"comboBoxBuffer",
         "comboBoxBuffer : OV::LBufferSizePanel::Initialize : UI\\Common\\BufferSizePanel : Line 41"},
        {u"labelValue",
         "labelValue : OV::LBufferSizePanel::Initialize : UI\\Common\\BufferSizePanel : Line 44"},
        {u"labelBufferSize",
         "labelBufferSize : OV::LBufferSizePanel::Initialize : UI\\Common\\BufferSizePanel : Line 47"},
        {u"labelBufferSizePow2",
         "labelBufferSizePow2 : OV::LBufferSizePanel::Initialize : UI\\Common\\BufferSizePanel : Line 50"},
        {u"buttonInc",
         "buttonInc : OV::LBufferSizePanel::Initialize : UI\\Common\\BufferSizePanel : Line 53"},
        {u"buttonDec",
         "buttonDec : OV::LBufferSizePanel::Initialize : UI\\Common\\BufferSizePanel : Line 58"},
        {u"slider", "slider : OV::LBufferSizePanel::Initialize : UI\\Common\\BufferSizePanel : Line 63"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Cleared on every pass, so a message from an earlier panel can't satisfy the search
        // below.
        sim::DebugOutput::Clear();
        RCPtr<LBufferSizePanel> panel = BuildWithout<LBufferSizePanel>(
            u"viewDevice/panelDriverStandardProperties/panelBufferSize", c.part);
        ASSERT_TRUE(panel);
        EXPECT_NE(std::string::npos,
                  sim::DebugOutput::Text().find(std::string("Runtime Error : Null Pointer : LBufferSizePanel "
                                                            "couldn't find ") +
                                                c.text));
        // Both modes run on purpose, because each uses parts the other hides. 300 becomes 320 in
        // the linear range, then 512 at index 3 among the doubling sizes, and this has to hold
        // whichever part is absent.
        EXPECT_EQ(0, panel->SetRange(IntList({64, 4096, 32})));
        EXPECT_EQ(0, panel->SetBufferSize(300));
        EXPECT_EQ(0, panel->SetRange(IntList({64, 4096, -1})));
        EXPECT_EQ(3u, panel->GetCurrentPosition());
    }
}
} // namespace
