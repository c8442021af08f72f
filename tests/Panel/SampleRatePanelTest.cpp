/*
 * Checks how a sample-rate panel turns a list of rates, an index and a lock flag into what its
 * combo box or rate buttons show, and which rate it reports back. The fixture takes the panel from
 * the started views and logs each NID_SAMPLE_RATE_CHANGE it sends, so an empty log means that
 * nothing was asked of the device. Panels with buttons, or with no chooser at all, are built by
 * hand. SetRateList answers 0 for a list it newly applied, 1 for a repeated one and an error code
 * for one it refuses.
 */
#include "Panel/UI/Common/SampleRatePanel.h"

#include "ovframework/Controls/Button.h"
#include "tests/Panel/PanelViewsFixture.h"
#include "win32/UserHarness.h"

#include <gtest/gtest.h>

namespace
{
using OV::Array;
using OV::LButton;
using OV::LSampleRatePanel;
using OV::RCPtr;
using paneltest::Narrow;
using paneltest::Text;
using panelviewstest::Entries;

Array<double> Rates(std::initializer_list<double> rates)
{
    Array<double> array;
    for (double rate : rates)
    {
        array.Items().push_back(rate);
    }
    return array;
}

class SampleRatePanelTest : public panelviewstest::PanelViewsFixture
{
protected:
    void SetUp() override
    {
        PanelViewsFixture::SetUp();
        // The views have to be started before the rate panel can be fetched from them.
        Start();
        m_Panel = RatePanel();
        ASSERT_TRUE(m_Panel);
        ASSERT_TRUE(m_Panel->GetComboBox());
        Log().Listen(RCPtr<OV::LControl>(m_Panel), u"NID_SAMPLE_RATE_CHANGE");
    }
    void TearDown() override
    {
        // Let go before the base class tears the views down; as a member, the reference would
        // otherwise last until the fixture's destructor.
        m_Panel = nullptr;
        PanelViewsFixture::TearDown();
    }

    // A sample-rate panel whose only choosers are rate buttons of these names.
    RCPtr<LSampleRatePanel> PanelWithButtons(std::initializer_list<const char16_t*> names)
    {
        RCPtr<LSampleRatePanel> panel(
            new LSampleRatePanel(RCPtr<OV::LControl>(m_Main), Text(u"buttonsPanel")));
        // Buttons as a skin would give them: copies of the support button under these names.
        OV::ConstRCPtr<OV::LControlDescriptor> model = Descriptor(u"viewDevice/buttonSupport");
        for (const char16_t* name : names)
        {
            // The layout descriptor is cloned as well, so that the copies do not share the
            // model's.
            m_Factory->CreateControl(
                m_Factory->CloneControlDescriptor(model, model->GetLayoutDescriptor()->Clone(), Text(name)),
                RCPtr<OV::LControl>(panel));
        }
        panel->Initialize();
        panel->OnCreated();
        panel->SetBuilt(true);
        Log().Listen(RCPtr<OV::LControl>(panel), u"NID_SAMPLE_RATE_CHANGE");
        return panel;
    }

    RCPtr<LSampleRatePanel> m_Panel;
};

TEST_F(SampleRatePanelTest, ListFillsTheComboBoxAndTheReportedRateIsFollowedWithoutASend)
{
    const RCPtr<OV::LComboBox>& combo = m_Panel->GetComboBox();
    EXPECT_EQ(0, m_Panel->SetRateList(Rates({44100.0, 48000.0, 96000.0}), 1, true));
    EXPECT_EQ((std::vector<std::string>{"44100", "48000", "96000"}), Entries(combo));
    EXPECT_EQ("48000", Narrow(combo->GetText()));
    EXPECT_EQ(1, combo->GetSelectedIndex());
    EXPECT_TRUE(combo->IsEnabled(false));
    EXPECT_EQ(48000.0, m_Panel->GetSampleRate());

    // The same rates, index and lock again: 1 says that there was nothing new.
    EXPECT_EQ(1, m_Panel->SetRateList(Rates({44100.0, 48000.0, 96000.0}), 1, true));

    EXPECT_EQ(0, m_Panel->SetSampleRate(96000.0));
    EXPECT_EQ("96000", Narrow(combo->GetText()));
    EXPECT_EQ(2, combo->GetSelectedIndex());
    EXPECT_EQ(96000.0, m_Panel->GetSampleRate());

    // Unlocked, the panel shows the list's rate at the index even after another report.
    m_Panel->SetClockLocked(false);
    // The last report was 96000, but the list's index 1 is 48000, and that is what shows once the
    // clock is unlocked.
    EXPECT_EQ("48000", Narrow(combo->GetText()));
    EXPECT_EQ(48000.0, m_Panel->GetSampleRate());

    EXPECT_EQ(0, m_Panel->SetRateList(Rates({44100.0, 48000.0}), 0, false));
    EXPECT_EQ((std::vector<std::string>{"44100", "48000"}), Entries(combo));
    EXPECT_EQ("44100", Narrow(combo->GetText()));
    // The false passed as the lock flag is what disables the combo box; its entries and text are
    // still updated.
    EXPECT_FALSE(combo->IsEnabled(false));
    // All the changes above came from the program and none from the user, so none may be sent back
    // to the device.
    EXPECT_TRUE(Log().values.empty());
}

TEST_F(SampleRatePanelTest, TheUsersChoiceIsSentAndTheShownStateWaitsForTheDevice)
{
    ASSERT_EQ(0, m_Panel->SetRateList(Rates({44100.0, 48000.0, 96000.0}), 1, true));
    // Selecting an entry counts as the user's choice: index 0 sends 44100, while the panel goes on
    // reporting 48000 until the device confirms.
    m_Panel->GetComboBox()->SetSelection(0);
    EXPECT_EQ((std::vector<double>{44100.0}), Log().values);
    EXPECT_EQ(48000.0, m_Panel->GetSampleRate());
    // Still a repeat, because the choice did not alter the state that the panel compares with.
    EXPECT_EQ(1, m_Panel->SetRateList(Rates({44100.0, 48000.0, 96000.0}), 1, true));
}

TEST_F(SampleRatePanelTest, BadListsAndAPanelWithoutChoosersAreRefused)
{
    EXPECT_EQ(E_INVALIDARG, m_Panel->SetRateList(Rates({}), 0, true));
    // Index 3 is one past the end of three rates. The checks below show that a refused list leaves
    // the panel as it was, with rate 0 and no entries.
    EXPECT_EQ(E_INVALIDARG, m_Panel->SetRateList(Rates({44100.0, 48000.0, 96000.0}), 3, true));
    EXPECT_EQ(0, m_Panel->GetSampleRate());
    EXPECT_TRUE(Entries(m_Panel->GetComboBox()).empty());

    RCPtr<LSampleRatePanel> bare = PanelWithButtons({});
    EXPECT_EQ(E_NOTIMPL, bare->SetRateList(Rates({44100.0}), 0, true));
    EXPECT_EQ(E_NOTIMPL, bare->SetSampleRate(44100.0));
    // The rate is kept even though both calls answered E_NOTIMPL for want of a chooser.
    EXPECT_EQ(44100.0, bare->GetSampleRate());
}

TEST_F(SampleRatePanelTest, RateButtonsFollowTheListAndAReportedRateWithoutItsButtonIsAnnounced)
{
    RCPtr<LSampleRatePanel> panel = PanelWithButtons({u"button44100", u"button48000"});
    RCPtr<LButton> b44 = Part<LButton>(RCPtr<OV::LControl>(panel), u"button44100");
    RCPtr<LButton> b48 = Part<LButton>(RCPtr<OV::LControl>(panel), u"button48000");
    ASSERT_TRUE(b44 && b48);
    EXPECT_TRUE(b44->IsRadio());

    const size_t boxesBefore = sim::MessageBoxes::Log().size();
    // Unlocked, only the button of the rate at the index stays enabled: index 1 is 48000, so 44100
    // is disabled although it is in the list. 96000 has no button here and brings up the one
    // message.
    EXPECT_EQ(0, panel->SetRateList(Rates({44100.0, 48000.0, 96000.0}), 1, false));
    EXPECT_FALSE(b44->IsEnabled(false));
    EXPECT_TRUE(b48->IsEnabled(false));
    EXPECT_TRUE(b48->IsOn());
    ASSERT_EQ(boxesBefore + 1, sim::MessageBoxes::Log().size());
    const sim::MessageBoxCall& box = sim::MessageBoxes::Log().back();
    EXPECT_EQ(u"Orvane Pexlo Q6M Error", box.caption);
    // A find result of 0 means that the text begins with these words; more may follow.
    EXPECT_EQ(0u, box.text.find(u"The Sample Rate 96000.000000 is not supported by this control panel"));
    EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), box.type);

    // Shown on every application of such a list, as the modal box does not run the delivery.
    EXPECT_EQ(1, panel->SetRateList(Rates({44100.0, 48000.0, 96000.0}), 1, true));
    EXPECT_EQ(boxesBefore + 2, sim::MessageBoxes::Log().size());
    EXPECT_TRUE(b44->IsEnabled(false));

    // A rate outside the eight has neither a button nor a message.
    EXPECT_EQ(0, panel->SetRateList(Rates({32000.0, 44100.0}), 1, true));
    EXPECT_EQ(boxesBefore + 2, sim::MessageBoxes::Log().size());
    // Disabled even with the clock locked, because 48000 is not in this list.
    EXPECT_FALSE(b48->IsEnabled(false));

    // With buttons the panel never follows the reported rate.
    EXPECT_EQ(0, panel->SetSampleRate(32000.0));
    panel->SetClockLocked(true);
    // Index 1 of the last list, not the 32000 just reported.
    EXPECT_EQ(44100.0, panel->GetSampleRate());
}

TEST_F(SampleRatePanelTest, AButtonClickSendsItsRate)
{
    RCPtr<LSampleRatePanel> panel = PanelWithButtons({u"button96000"});
    RCPtr<LButton> button = Part<LButton>(RCPtr<OV::LControl>(panel), u"button96000");
    ASSERT_TRUE(button);
    // No list has been set, so the rate sent can only come from the button itself.
    button->Send(OV::LNotification::Create(u"NID_LEFT_CLICK", nullptr));
    EXPECT_EQ((std::vector<double>{96000.0}), Log().values);
}
} // namespace
