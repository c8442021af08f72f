/*
 * Feeds device values to the driver properties panel and checks what it shows, what it enables and
 * what it writes. Values posted by Post stand for reports from the device and must never lead to a
 * write, while selections made on the combo boxes stand for the user and must each be written
 * once. m_Values supplies the values the panel reads by itself, records its writes and can be made
 * to refuse them. The clock source decides whether the rate chooser is locked, so the order in
 * which sources, lists and rates arrive matters in many of the tests.
 */
#include "Panel/UI/Common/DriverStandardPropertiesPanel.h"

#include "ovframework/Controls/Label.h"
#include "tests/Panel/PanelViewsFixture.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace
{
using OV::LComboBox;
using OV::LControl;
using OV::LDriverStandardPropertiesPanel;
using OV::RCPtr;
using OV::Variant;
using paneltest::Narrow;
using panelviewstest::Double;
using panelviewstest::Entries;
using panelviewstest::IntList;
using panelviewstest::List;
using panelviewstest::RateList;
using sim::Bool;
using sim::Int;
namespace ids = OV::ParamIDs;

// Type codes as they appear in a clock source list. The panel shows them as "Word Clock" and
// "S/PDIF Coax", and code 0 as "Internal".
constexpr int kWordClock = 0x76697274;
constexpr int kSpdif = 0x73706466;

// Packs the two latencies the way the panel reads them: input first, then output, each as four
// bytes with the lowest byte first. 256 becomes 0, 1, 0, 0. A smaller byte count cuts the data
// short to test a malformed value; it must not exceed 8, the size of the buffer.
Variant Latencies(std::int32_t input, std::int32_t output, unsigned bytes = 8)
{
    unsigned char data[8];
    for (int i = 0; i < 4; ++i)
    {
        // The cast to unsigned makes the shift well defined for negative values too, and the outer
        // cast keeps just the lowest byte.
        data[i] = static_cast<unsigned char>(static_cast<std::uint32_t>(input) >> (8 * i));
        data[4 + i] = static_cast<unsigned char>(static_cast<std::uint32_t>(output) >> (8 * i));
    }
    Variant v;
    v.SetData(data, bytes);
    return v;
}

class DriverStandardPropertiesPanelTest : public panelviewstest::PanelViewsFixture
{
protected:
    // Called by each test instead of from SetUp, so a test can place values in m_Values that the
    // panel finds while it starts.
    void StartPanel()
    {
        Start();
        m_Panel = PropertiesPanel();
        ASSERT_TRUE(m_Panel);
        ASSERT_TRUE(m_Panel->GetClockSourceComboBox());
    }
    void TearDown() override
    {
        // Let go of the panel before the base fixture ends the application that owns its tree.
        m_Panel = nullptr;
        PanelViewsFixture::TearDown();
    }

    RCPtr<LControl> Control() const { return RCPtr<LControl>(m_Panel); }
    bool Shown(const char16_t* part) const
    {
        // Reads the part's own visibility flag. The text of a hidden part can still be read, which
        // the latency tests rely on.
        return Part<LControl>(Control(), part)->GetLayout()->GetIsVisible();
    }
    std::string TextOfPart(const char16_t* part) const
    {
        return Narrow(Part<LControl>(Control(), part)->GetText());
    }
    const RCPtr<LComboBox>& Clock() const { return m_Panel->GetClockSourceComboBox(); }
    RCPtr<LComboBox> RateCombo() const { return m_Panel->GetSampleRatePanel()->GetComboBox(); }

    RCPtr<LDriverStandardPropertiesPanel> m_Panel;
};

TEST_F(DriverStandardPropertiesPanelTest, ClockListNamesTheSourcesAndAnExternalClockLocksTheRate)
{
    StartPanel();
    m_Panel->SetAttached(true);
    // The source arrives before any list, so the panel has to remember index 1 until there is an
    // entry to select.
    Post(ids::ClockSource, Int(1));
    // The clock source is a position in this list and not the second number of an entry: source 1
    // selects Word Clock, although that entry carries a 2.
    Post(ids::ClockSourceList, List({IntList({0, 1}), IntList({kWordClock, 2})}));
    EXPECT_EQ((std::vector<std::string>{"Internal", "Word Clock"}), Entries(Clock()));
    EXPECT_EQ(1, Clock()->GetSelectedIndex());
    EXPECT_FALSE(m_Panel->GetSampleRatePanel()->IsEnabled(false));

    // Locked to the external clock, the rate chooser shows what the device reports.
    Post(ids::SampleRateList, RateList(0, -1, {44100.0, 48000.0}));
    // The list's index 0 means 44100, but while the external clock rules, the separately reported
    // 48000 is the one shown.
    Post(ids::SampleRate, Double(48000.0));
    EXPECT_EQ("48000", Narrow(RateCombo()->GetText()));
    // Applying the source wrote it back while it was routed: the main control dropped the echo.
    EXPECT_TRUE(m_Values->writes.empty());

    // This stands for the user's choice. What is written is the index, as a 32-bit integer, and
    // not the type code of the entry.
    Clock()->SetSelection(0);
    ASSERT_EQ(1u, m_Values->writes.size());
    EXPECT_EQ(ids::ClockSource, m_Values->writes[0].id);
    EXPECT_EQ(Variant::kInt32, m_Values->writes[0].value.GetType());
    EXPECT_EQ(0, m_Values->writes[0].value.GetInt32());

    // The internal clock frees the chooser, which then shows the rate of the list's index.
    Post(ids::ClockSource, Int(0));
    EXPECT_TRUE(m_Panel->GetSampleRatePanel()->IsEnabled(false));
    EXPECT_EQ("44100", Narrow(RateCombo()->GetText()));
    // Detaching disables both choosers, even though the internal clock had just freed the rate
    // chooser.
    m_Panel->SetAttached(false);
    EXPECT_FALSE(Clock()->IsEnabled(false));
    EXPECT_FALSE(m_Panel->GetSampleRatePanel()->IsEnabled(false));
}

// A series of lists posted after the source, and the index that must be selected once all of them
// have arrived.
struct PendingSourceCase
{
    const char* name;
    std::vector<Variant> lists;
    int selected;
};

class PendingClockSourceTest : public DriverStandardPropertiesPanelTest,
                               public ::testing::WithParamInterface<PendingSourceCase>
{
};

TEST_P(PendingClockSourceTest, WaitsForTheFirstCompleteList)
{
    StartPanel();
    // Source 1 is posted with no list present, so it stays pending until a list can satisfy it.
    Post(ids::ClockSource, Int(1));
    for (const Variant& list : GetParam().lists)
    {
        Post(ids::ClockSourceList, list);
    }
    EXPECT_EQ(GetParam().selected, Clock()->GetSelectedIndex());
}

// In the first case the list has only index 0, so nothing is selected and the combo box stays at
// -1. In the second the first list has an index 1, but its code is unknown, so the pending source
// is resolved by the S/PDIF entry of the list that follows.
INSTANTIATE_TEST_SUITE_P(
    Lists, PendingClockSourceTest,
    ::testing::Values(PendingSourceCase{"a list too short for it", {List({IntList({0, 1})})}, -1},
                      PendingSourceCase{
                          "a list stopped by an unknown code, then a good one",
                          {List({IntList({0, 1}), IntList({0x12345678, 2}), IntList({kWordClock, 3})}),
                           List({IntList({0, 1}), IntList({kSpdif, 2})})},
                          1}),
    [](const ::testing::TestParamInfo<PendingSourceCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so the
        // descriptive texts with spaces can't be used and the index picks a short one.
        return info.index == 0 ? "TooShort" : "Unknown";
    });

TEST_F(DriverStandardPropertiesPanelTest, AListStoppedByAnUnknownCodeKeepsTheEntriesBeforeIt)
{
    StartPanel();
    Post(ids::ClockSourceList, List({IntList({0, 1}), IntList({kWordClock, 2})}));
    // Word Clock is selected first, so the rate chooser is already locked when the faulty list
    // comes in.
    Post(ids::ClockSource, Int(1));
    ASSERT_FALSE(m_Panel->GetSampleRatePanel()->IsEnabled(false));
    Post(ids::ClockSourceList, List({IntList({0, 1}), IntList({0x12345678, 2}), IntList({kWordClock, 3})}));
    // The list keeps its full length of three rows even though naming them stopped at the second.
    // Only the entry before the unknown code is certain to have its name.
    ASSERT_EQ(3u, Entries(Clock()).size());
    EXPECT_EQ("Internal", Entries(Clock())[0]);
    // An entry left without a type can be selected but decides nothing about the rate chooser.
    Post(ids::ClockSource, Int(2));
    EXPECT_EQ(2, Clock()->GetSelectedIndex());
    // The chooser remains locked from the earlier Word Clock. A wrong decision based on the
    // untyped entry would have freed it.
    EXPECT_FALSE(m_Panel->GetSampleRatePanel()->IsEnabled(false));
    Post(ids::ClockSource, Int(0));
    EXPECT_EQ(0, Clock()->GetSelectedIndex());
}

TEST_F(DriverStandardPropertiesPanelTest, RateListGivesTheIndexAndWhetherTheUserMayChoose)
{
    StartPanel();
    // The first argument of RateList is the current index. The second is -1 for a free choice; an
    // index inside the list fixes the rate there, so (2, 0) shows 44100 and blocks the choice. 3
    // is outside a list of three and counts as free, so index 1 shows 48000. The last value is no
    // proper rate list and leaves the previous row's state in place, which is why the rows can't
    // be reordered.
    struct Case
    {
        Variant list;
        const char* shown;
        bool selectable;
    } cases[] = {
        {RateList(2, -1, {44100.0, 48000.0, 96000.0}), "96000", true},
        {RateList(2, 0, {44100.0, 48000.0, 96000.0}), "44100", false},
        {RateList(1, 3, {44100.0, 48000.0, 96000.0}), "48000", true},
        {IntList({0, -1}), "48000", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.shown);
        Post(ids::SampleRateList, c.list);
        // The clock lock is taken off on every pass, so whether the combo box is enabled depends
        // on the rate list alone.
        m_Panel->GetSampleRatePanel()->SetClockLocked(false);
        EXPECT_EQ(c.shown, Narrow(RateCombo()->GetText()));
        EXPECT_EQ(c.selectable, RateCombo()->IsEnabled(false));
    }
    EXPECT_TRUE(m_Values->writes.empty());
}

TEST_F(DriverStandardPropertiesPanelTest, ClockStatusShowsOneWarningAtATime)
{
    // Stored before the panel starts, so the mismatch warning must appear from the panel's own
    // first reading, without any Post.
    m_Values->values[ids::ClockStatus] = Int(2);
    StartPanel();
    EXPECT_TRUE(Shown(u"labelBufferInfo"));
    EXPECT_FALSE(Shown(u"labelClockExternalAbsent"));
    EXPECT_TRUE(Shown(u"labelClockRateMismatch"));
    struct Case
    {
        int status;
        bool absent;
        bool mismatch;
    } cases[] = {{0, true, false}, {5, true, false}, {1, false, false}, {2, false, true}, {-1, false, true}};
    // 0 and 5 show the absent warning, 2 and -1 the mismatch, and 1 shows neither. No status shows
    // both at once.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.status);
        Post(ids::ClockStatus, Int(c.status));
        EXPECT_EQ(c.absent, Shown(u"labelClockExternalAbsent"));
        EXPECT_EQ(c.mismatch, Shown(u"labelClockRateMismatch"));
    }
}

TEST_F(DriverStandardPropertiesPanelTest, LatenciesAreReadFromTheAttachedDeviceAndSummed)
{
    StartPanel();
    // The device's presence reaches the panel through the main control and the device view.
    m_Values->values[ids::Latencies] = Latencies(64, 96);
    Post(ids::DevicePresent, Bool(true));
    EXPECT_EQ("160", TextOfPart(u"labelRoundTripLatency"));
    EXPECT_TRUE(Clock()->IsEnabled(false));

    for (const char16_t* label :
         {u"labelInputLatencyLabel", u"labelInputLatency", u"labelOutputLatencyLabel", u"labelOutputLatency",
          u"labelRoundTripLatencyLabel", u"labelRoundTripLatency"})
    {
        // All six latency labels stay hidden although they are filled, so the checks below compare
        // their texts and not what is visible.
        EXPECT_FALSE(Shown(label)) << Narrow(OV::StringT<WCHAR, char>(label));
    }
    // Malformed data gives zeros in all three labels: with six bytes the input part would be
    // complete, yet it isn't shown alone. In the last row 2147483647 + 1 must read 2147483648, so
    // the sum can't be held in a signed 32-bit integer.
    struct Case
    {
        const char* name;
        bool attached;
        Variant value;
        const char* input;
        const char* output;
        const char* roundTrip;
    } cases[] = {
        {"attached", true, Latencies(256, 288), "256", "288", "544"},
        {"detached", false, Latencies(256, 288), "0", "0", "0"},
        {"six bytes", true, Latencies(256, 288, 6), "0", "0", "0"},
        {"not bytes", true, Int(256), "0", "0", "0"},
        {"large values", true, Latencies(0x7FFFFFFF, 1), "2147483647", "1", "2147483648"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Values->values[ids::Latencies] = c.value;
        // Every call reads the latencies again, even when the panel is already attached; otherwise
        // the rows that set true twice in a row would show old numbers.
        m_Panel->SetAttached(c.attached);
        EXPECT_EQ(c.input, TextOfPart(u"labelInputLatency"));
        EXPECT_EQ(c.output, TextOfPart(u"labelOutputLatency"));
        EXPECT_EQ(c.roundTrip, TextOfPart(u"labelRoundTripLatency"));
    }
}

TEST_F(DriverStandardPropertiesPanelTest, AFullReportIsShownWithoutAnyWriteBack)
{
    StartPanel();
    m_Panel->SetAttached(true);
    m_Values->values[ids::Latencies] = Latencies(128, 160);
    // The second pass repeats the same report on a panel that already holds it, where a chooser
    // that treats a repeated value as a user's choice would show up as a write. The size comes
    // before its range here, so 512 must survive the range that follows.
    for (int pass = 0; pass < 2; ++pass)
    {
        Post(ids::BufferSize, Int(512));
        Post(ids::BufferSizeRange, IntList({64, 4096, -1}));
        Post(ids::SampleRateList, RateList(1, -1, {44100.0, 48000.0}));
        Post(ids::SampleRate, Double(48000.0));
        Post(ids::ClockSourceList, List({IntList({0, 1}), IntList({kSpdif, 2})}));
        Post(ids::ClockSource, Int(1));
        Post(ids::ClockStatus, Int(1));
    }
    EXPECT_EQ(
        "512",
        Narrow(
            Part<LComboBox>(RCPtr<LControl>(m_Panel->GetBufferSizePanel()), u"comboBoxBuffer")->GetText()));
    EXPECT_EQ("48000", Narrow(RateCombo()->GetText()));
    EXPECT_EQ("S/PDIF Coax", Narrow(Clock()->GetText()));
    // 128 + 160 = 288, read when the device presence or attachment was last applied or when the
    // values came in afterwards.
    EXPECT_EQ("288", TextOfPart(u"labelRoundTripLatency"));
    EXPECT_TRUE(m_Values->writes.empty());
}

TEST_F(DriverStandardPropertiesPanelTest, UserChoicesAreWrittenWithTheirParameterAndType)
{
    StartPanel();
    m_Panel->SetAttached(true);
    Post(ids::BufferSizeRange, IntList({64, 4096, -1}));
    Post(ids::SampleRateList, RateList(0, -1, {44100.0, 48000.0}));
    Post(ids::ClockSourceList, List({IntList({0, 1}), IntList({kSpdif, 2})}));
    // Index 3 of the doubling sizes is 64 * 8 = 512. The buffer size and the clock source are
    // written as integers, the rate as a double, and the writes must come in the order of the
    // choices.
    Part<LComboBox>(RCPtr<LControl>(m_Panel->GetBufferSizePanel()), u"comboBoxBuffer")->SetSelection(3);
    RateCombo()->SetSelection(1);
    Clock()->SetSelection(1);
    ASSERT_EQ(3u, m_Values->writes.size());
    EXPECT_EQ(ids::BufferSize, m_Values->writes[0].id);
    EXPECT_EQ(Variant::kInt32, m_Values->writes[0].value.GetType());
    EXPECT_EQ(512, m_Values->writes[0].value.GetInt32());
    EXPECT_EQ(ids::SampleRate, m_Values->writes[1].id);
    EXPECT_EQ(Variant::kDouble, m_Values->writes[1].value.GetType());
    EXPECT_EQ(48000.0, m_Values->writes[1].value.GetDouble());
    EXPECT_EQ(ids::ClockSource, m_Values->writes[2].id);
    EXPECT_EQ(1, m_Values->writes[2].value.GetInt32());
}

// A choice the engine refuses (no device connected) was never applied: each chooser shows the
// device's value again.
TEST_F(DriverStandardPropertiesPanelTest, AChoiceTheEngineRefusesGivesWayToTheDevicesValue)
{
    StartPanel();
    m_Panel->SetAttached(true);
    Post(ids::BufferSizeRange, IntList({64, 4096, -1}));
    Post(ids::BufferSize, Int(256));
    Post(ids::SampleRateList, RateList(0, -1, {44100.0, 48000.0}));
    Post(ids::SampleRate, Double(44100.0));
    Post(ids::ClockSourceList, List({IntList({0, 1}), IntList({kSpdif, 2})}));
    Post(ids::ClockSource, Int(0));
    // Set only after the reports, so the panel first holds accepted device values to fall back on,
    // and just the choices below are refused.
    m_Values->writeResult = E_FAIL;
    const RCPtr<LComboBox> buffer =
        Part<LComboBox>(RCPtr<LControl>(m_Panel->GetBufferSizePanel()), u"comboBoxBuffer");
    // Each row picks another entry than the device's and expects the old one back. For the buffer
    // that means choosing index 3, 512, and returning to 256 at index 2.
    struct Row
    {
        RCPtr<LComboBox> combo;
        int chosen;
        const char* shown;
        int selected;
    } rows[] = {{buffer, 3, "256", 2}, {RateCombo(), 1, "44100", 0}, {Clock(), 1, "Internal", 0}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.shown);
        row.combo->SetSelection(row.chosen);
        EXPECT_EQ(row.shown, Narrow(row.combo->GetText()));
        EXPECT_EQ(row.selected, row.combo->GetSelectedIndex());
    }
    // Each was written once; showing the device's value again wrote nothing.
    ASSERT_EQ(3u, m_Values->writes.size());
    // The refused choice was an external clock. The rate chooser has to be free still, since the
    // internal clock remains in force.
    EXPECT_TRUE(m_Panel->GetSampleRatePanel()->IsEnabled(false));
}

TEST_F(DriverStandardPropertiesPanelTest, AnIdOutsideTheModuleIsALogicError)
{
    StartPanel();
    // Streaming is a real parameter but not one of this panel's, so the panel must reject it by
    // throwing instead of returning an error code.
    OV::ParamDescriptor descriptor(ids::Streaming);
    Variant value = Int(1);
    try
    {
        m_Panel->SetParamValueLocal(&descriptor, &value, true);
        FAIL() << "no exception";
    }
    catch (const std::logic_error& error)
    {
        EXPECT_STREQ("Logic Error : OV::LDriverStandardPropertiesPanel::SetParamValueLocal : "
                     "UI\\Common\\DriverStandardPropertiesPanel : Line 320",
                     error.what());
    }
}

TEST_F(DriverStandardPropertiesPanelTest, AMissingPartIsReportedAndThePanelRunsWithTheRest)
{
    StartPanel();
    // Each part with the number that ends its message. The numbers rise in the order of the
    // lookups, and the lambda below uses them to tell which parts were found before the missing
    // one.
    const std::pair<const char16_t*, int> parts[] = {
        {u"comboBoxClockSource", 41},
        {u"panelBufferSize", 44},
        {u"panelSampleRate", 47},
        {u"labelBufferInfo", 50},
        {u"labelClockExternalAbsent", 53},
        {u"labelClockRateMismatch", 56},
        {u"labelInputLatencyLabel", 59},
        {u"labelInputLatency", 62},
        {u"labelOutputLatencyLabel", 65},
        {u"labelOutputLatency", 68},
        {u"labelRoundTripLatencyLabel", 71},
        {u"labelRoundTripLatency", 74},
    };
    // Stored once before the loop; every panel built below picks the latencies up when it is
    // attached.
    m_Values->values[ids::Latencies] = Latencies(256, 288);
    // Rows whose panel found the input latency label: its checks below must run for some.
    int labelRows = 0;
    for (const auto& [part, line] : parts)
    {
        const std::string name = Narrow(OV::StringT<WCHAR, char>(part));
        SCOPED_TRACE(name);
        // Keeps the messages of earlier panels, and of the application's start, out of this pass's
        // search.
        sim::DebugOutput::Clear();
        RCPtr<LDriverStandardPropertiesPanel> panel =
            BuildWithout<LDriverStandardPropertiesPanel>(u"viewDevice/panelDriverStandardProperties", part);
        ASSERT_TRUE(panel);
        EXPECT_NE(std::string::npos, sim::DebugOutput::Text().find(
                                         "Runtime Error : Null Pointer : LDriverStandardPropertiesPanel "
                                         "couldn't find " +
                                         name +
                                         " : OV::LDriverStandardPropertiesPanel::Initialize : "
                                         "UI\\Common\\DriverStandardPropertiesPanel : Line " +
                                         std::to_string(line)));
        // The lookups stop at the missing part: only the labels found before it are the panel's.
        const int omittedLine = line;
        // Tells whether a part was looked up before the omitted one. With labelOutputLatency left
        // out, 62 < 68 holds for labelInputLatency, so it was found. The comparison is strict, so
        // the omitted part itself counts as not found. The number is captured through a plain
        // copy, because C++17 lambdas can't capture a structured binding.
        auto found = [&parts, omittedLine](const char16_t* label) {
            for (const auto& [other, otherLine] : parts)
            {
                if (OV::StringT<WCHAR, char>(other) == OV::StringT<WCHAR, char>(label))
                {
                    return otherLine < omittedLine;
                }
            }
            return false;
        };
        const RCPtr<OV::LLabel> input = Part<OV::LLabel>(RCPtr<LControl>(panel), u"labelInputLatency");
        // A label can exist in the tree and still be unknown to the panel, when the lookups ended
        // before they reached it. Such a label is neither hidden nor filled, so it is left out of
        // the checks.
        const bool labelFound = input && found(u"labelInputLatency");
        labelRows += labelFound ? 1 : 0;
        if (labelFound)
        {
            EXPECT_FALSE(input->GetLayout()->GetIsVisible());
        }
        panel->SetAttached(true);
        // The offsets count from the panel's first parameter id and cover all seven of its values.
        // The clock source at 4 comes before its list at 5, so the pending source is exercised
        // here as well.
        const std::pair<int, Variant> values[] = {
            {0, Int(512)},        {1, IntList({64, 4096, -1})},
            {2, Double(48000.0)}, {3, RateList(1, -1, {44100.0, 48000.0})},
            {4, Int(1)},          {5, List({IntList({0, 1}), IntList({kSpdif, 2})})},
            {6, Int(2)},
        };
        for (const auto& [offset, value] : values)
        {
            OV::ParamDescriptor descriptor(panel->GetFirstParamID() + offset);
            // The values are const here, but the call takes a pointer to a value it may change, so
            // it is given a copy.
            Variant copy(value);
            EXPECT_EQ(0, panel->SetParamValueLocal(&descriptor, &copy, true));
        }
        if (labelFound)
        {
            EXPECT_EQ("256", Narrow(input->GetText()));
        }
    }
    // Four parts come after the input latency label, at 65, 68, 71 and 74. The count makes sure
    // that the conditional checks above really ran and weren't skipped in every row.
    EXPECT_EQ(labelRows, 4) << "the rows that omit a part after the input latency label";
}
} // namespace
