/*
 * Mirrors the device's rate list, chosen index and current rate into whichever choosers Initialize
 * finds, and turns the user's picks into outgoing notifications. SetRateList supplies the list
 * that the rest leans on: before it has stored one, SetSampleRate only records its number and no
 * start focus is offered. Picks run the other way, from OnComboSelection or OnRateButton to
 * SendSampleRateChange, without touching the stored rate or index. m_Updating separates the two
 * directions, since the panel's own writes to the combo box may raise the same notification as a
 * pick.
 */
#include "Panel/UI/Common/SampleRatePanel.h"

#include "Panel/UI/Common/MainControl.h"
#include "Panel/UI/Common/ViewStrings.h"
#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/ComboBox.h"
#include "ovframework/Controls/ListBox.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/ObjectBase/Holder.h"
#include "ovframework/ObjectBase/WrapperStringable.h"
#include "ovframework/Utilities/Storage/NumberText.h"

#include <stdexcept>

namespace OV
{
namespace
{
constexpr const char* kInitialize = "OV::LSampleRatePanel::Initialize";
constexpr const char* kSource = "UI\\Common\\SampleRatePanel";

// A row ties a child control's name to the rate it stands for; line is only handed to CheckResult
// when that button's handler is registered.
struct RateButtonRow
{
    const WCHAR* name;
    double rate;
    int line;
};

// Row i describes m_RateButtons[i], so the order and the number of rows must stay in step with
// that array.
constexpr RateButtonRow kRateButtons[LSampleRatePanel::kRateButtonCount] = {
    {u"button8000", 8000.0, 45},     {u"button22050", 22050.0, 52},   {u"button44100", 44100.0, 59},
    {u"button48000", 48000.0, 66},   {u"button88200", 88200.0, 73},   {u"button96000", 96000.0, 80},
    {u"button176400", 176400.0, 87}, {u"button192000", 192000.0, 94},
};

// The combo box's items and its shown text are both formatted here, so the same rate reads alike
// in both.
LControl::Text RateText(double rate)
{
    return DoubleToString(rate, 0);
}
} // namespace

LSampleRatePanel::LSampleRatePanel(const ConstRCPtr<LControl>& parent, const Text& name)
    : LPanel(parent, name)
{
}

LSampleRatePanel::~LSampleRatePanel()
{
    // Released by hand because m_RateHandlers is declared first and would otherwise be destroyed
    // last, after the references to the combo box and the buttons.
    m_RateHandlers = nullptr;
}

int LSampleRatePanel::Initialize()
{
    const int result = LPanel::Initialize();
    if (result < 0)
    {
        return result;
    }
    m_RateHandlers = new LNotificationHandler<LSampleRatePanel>(this);
    try
    {
        // A child that is missing or of another type gives null, which the rest of the class reads
        // as "no such chooser".
        m_ComboBox = RCPtr<LComboBox>(dynamic_cast<LComboBox*>(FindChild(Text(u"comboBoxSampleRate")).Get()));
        if (m_ComboBox)
        {
            CheckResult(m_RateHandlers->AddHandler(&LSampleRatePanel::OnComboSelection,
                                                   RCPtr<LNotificationDistributor>(m_ComboBox),
                                                   u"NID_SELECTION_CHANGE", 0),
                        kInitialize, kSource, 38);
        }
        for (int i = 0; i < kRateButtonCount; ++i)
        {
            RCPtr<LButton> button(dynamic_cast<LButton*>(FindChild(Text(kRateButtons[i].name)).Get()));
            // Stored even when null, so that slot i keeps matching row i and UpdateRateButtons can
            // tell a known rate without a button.
            m_RateButtons[i] = button;
            if (!button)
            {
                continue;
            }
            button->SetRadio(true);
            CheckResult(m_RateHandlers->AddHandler(&LSampleRatePanel::OnRateButton,
                                                   RCPtr<LNotificationDistributor>(button), u"NID_LEFT_CLICK",
                                                   0),
                        kInitialize, kSource, kRateButtons[i].line);
        }
    }
    // A failed registration (FailedResultException) is not a runtime error and leaves here.
    catch (const std::runtime_error&)
    {
        // The choosers found before the error stay in use, and the answer is the base's, which is
        // not negative here.
        return result;
    }
    return 0;
}

void LSampleRatePanel::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                               const ConstRCPtr<LNotification>& notification)
{
    if (!IsBuilt())
    {
        return;
    }
    // Both handlers answer 1, even for a notification they ignore; a non-zero answer from Dispatch
    // keeps it from the base class.
    if (m_RateHandlers && m_RateHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LPanel::Receive(sender, notification);
}

int LSampleRatePanel::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor,
                                            const WCHAR* id)
{
    if (m_RateHandlers)
    {
        m_RateHandlers->RemoveHandler(distributor, id);
    }
    return LPanel::OnRegistrationDropped(distributor, id);
}

bool LSampleRatePanel::HasRateButtons() const
{
    for (const RCPtr<LButton>& button : m_RateButtons)
    {
        if (button)
        {
            return true;
        }
    }
    return false;
}

// Example: a first call with {44100, 48000} and index 1 stores both, takes 48000 as the current
// rate and answers 0; the same call again changes nothing and answers 1.
int LSampleRatePanel::SetRateList(const Array<double>& rates, std::uint32_t index, bool selectable)
{
    const unsigned count = static_cast<unsigned>(rates.GetCount());
    if (count == 0 || index >= count)
    {
        return E_INVALIDARG;
    }
    // Tested before anything is stored, so a panel without choosers keeps no list, whereas
    // SetSampleRate stores its rate first.
    if (!m_ComboBox && !HasRateButtons())
    {
        return E_NOTIMPL;
    }
    // The comparison has to come before the assignment below, which overwrites the old list.
    const bool listChanged = !m_Rates.IsEqual(rates);
    m_Rates = rates;
    const bool selectionChanged = listChanged || index != m_CurrentIndex;
    m_CurrentIndex = index;
    // While the reported rate is followed, a rate already held outranks the list's entry: with
    // 47998 reported and 48000 selected, 47998 stays. A held 0.0 means no rate yet, so the entry
    // fills it.
    if (!m_FollowReportedRate || m_CurrentRate == 0.0)
    {
        m_CurrentRate = m_Rates.ElementAt(index);
    }
    if (m_ComboBox)
    {
        if (listChanged)
        {
            if (const RCPtr<LListBox>& list = m_ComboBox->GetListBox())
            {
                // Runs without m_Updating: with the selection at -1, the range test in
                // OnComboSelection sends nothing.
                m_ComboBox->SetSelection(-1);
                list->RemoveAllItems();
            }
            m_ComboBox->SetItemCount(static_cast<int>(count));
            for (unsigned i = 0; i < count; ++i)
            {
                // Items follow the order of m_Rates, which lets OnComboSelection use the selected
                // index directly on that array.
                m_ComboBox->SetItemData(static_cast<int>(i), MakeStringTag(RateText(m_Rates.ElementAt(i))));
            }
        }
        if (selectionChanged)
        {
            // Without the guard, a device report could go back out as a rate change request. The
            // text is set after the selection because the held rate may differ from the selected
            // entry.
            m_Updating = true;
            m_ComboBox->SetSelection(static_cast<int>(m_CurrentIndex));
            m_ComboBox->SetText(RateText(m_CurrentRate));
            m_Updating = false;
        }
        // Applied on each call, since selectable can change while list and index stay the same; it
        // must precede OfferStartFocus, which tests whether the box is enabled.
        m_ComboBox->SetEnabled(selectable);
        OfferStartFocus();
    }
    if (HasRateButtons())
    {
        // The flag is inverted: when the rate is not selectable, only the current rate's button
        // stays enabled.
        UpdateRateButtons(!selectable);
    }
    return listChanged || selectionChanged ? 0 : 1;
}

int LSampleRatePanel::SetSampleRate(double rate)
{
    m_CurrentRate = rate;
    if (!m_ComboBox && !HasRateButtons())
    {
        return E_NOTIMPL;
    }
    if (m_FollowReportedRate && m_Rates.GetCount() > 0 && m_ComboBox)
    {
        ShowRateInComboBox(rate);
    }
    return 0;
}

// With rate buttons present the reported rate is not followed, whatever locked says. When
// following ends, the list's entry replaces the held rate: with {44100, 48000}, index 1 and 47998
// reported, the box returns to 48000. An empty list fails the index test and leaves the rate
// alone.
void LSampleRatePanel::SetClockLocked(bool locked)
{
    m_FollowReportedRate = locked && !HasRateButtons();
    if (m_FollowReportedRate)
    {
        return;
    }
    if (m_CurrentIndex < static_cast<std::uint32_t>(m_Rates.GetCount()))
    {
        m_CurrentRate = m_Rates.ElementAt(m_CurrentIndex);
        if (m_ComboBox)
        {
            ShowRateInComboBox(m_CurrentRate);
        }
    }
}

void LSampleRatePanel::ShowHeldRate()
{
    if (m_ComboBox && m_Rates.GetCount() > 0 && m_CurrentRate != 0.0)
    {
        ShowRateInComboBox(m_CurrentRate);
    }
}

void LSampleRatePanel::ShowRateInComboBox(double rate)
{
    // The combo box's own selection notification must not read as the user's choice.
    m_Updating = true;
    m_ComboBox->SetText(RateText(rate));
    m_Updating = false;
}

// Compares exactly, so a rate must equal a row's to match: 48000 gives 3, while 32000 gives -1.
int LSampleRatePanel::ButtonIndexOfRate(double rate) const
{
    for (int i = 0; i < kRateButtonCount; ++i)
    {
        if (kRateButtons[i].rate == rate)
        {
            return i;
        }
    }
    return -1;
}

void LSampleRatePanel::OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param)
{
    // Retries the offer, which may have come too early when SetRateList made it, for instance
    // while the combo box was still disabled.
    LPanel::OnConditionsChanged(param);
    OfferStartFocus();
}

// The window places the focus when it opens, before the device has reported its rates, so the
// rate's combo box, first in the tab order, cannot take it then. The first time the device's rates
// can be chosen, the focus moves to them if it is still inside the properties box where the window
// and the device's reports left it. Once the user has moved it (a device plugged in minutes after
// the start), it stays where the user put it, so the next key goes where the user meant.
void LSampleRatePanel::OfferStartFocus()
{
    if (m_StartFocusOffered || m_Rates.GetCount() == 0 || !m_ComboBox || HasRateButtons() ||
        !m_ComboBox->IsEnabled(true))
    {
        return;
    }
    // Set before the focus is looked at, so the one offer is spent even if the focus is elsewhere;
    // the early return above leaves it open for a later call.
    m_StartFocusOffered = true;
    const RCPtr<LControl>& box = GetParent();
    const auto* main = dynamic_cast<const LMainControl*>(GetTopControl().Get());
    if (box && (box->GetConditions() & kContainsFocus) != 0 &&
        (main == nullptr || !main->HasUserMovedFocus()))
    {
        m_ComboBox->SetFocus(true);
    }
}

void LSampleRatePanel::DisableRateButtons()
{
    for (const RCPtr<LButton>& button : m_RateButtons)
    {
        if (button)
        {
            button->SetEnabled(false);
        }
    }
}

// Disables all buttons, then enables those of listed rates, so a rate dropped from the list stays
// disabled. With {44100, 48000}, index 1 and onlyCurrent set, only button48000 is enabled and
// checked.
void LSampleRatePanel::UpdateRateButtons(bool onlyCurrent)
{
    if (!HasRateButtons())
    {
        return;
    }
    DisableRateButtons();
    for (unsigned i = 0; i < static_cast<unsigned>(m_Rates.GetCount()); ++i)
    {
        const double rate = m_Rates.ElementAt(i);
        const int buttonIndex = ButtonIndexOfRate(rate);
        if (buttonIndex < 0)
        {
            continue;
        }
        const RCPtr<LButton>& button = m_RateButtons[buttonIndex];
        if (!button)
        {
            // The user is told of a rate that has a row but no button here; one without a row is
            // passed over silently above.
            ShowRateNotSupported(rate);
            continue;
        }
        const bool current = i == m_CurrentIndex;
        if (!onlyCurrent || current)
        {
            button->SetEnabled(true);
        }
        if (current)
        {
            button->SetChecked(true);
            // The focus follows the current rate only if it is already inside this panel, so a
            // device report does not pull it from another control.
            if ((GetConditions() & kContainsFocus) != 0)
            {
                button->SetFocus(true);
            }
        }
    }
}

void LSampleRatePanel::ShowRateNotSupported(double rate)
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    if (app == nullptr)
    {
        return;
    }
    Text text = GetViewString(*this, Text(u"SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_1"));
    text += Text(u" ");
    text += DoubleToString(rate, -1);
    text += Text(u" ");
    text += GetViewString(*this, Text(u"SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_2"));
    app->ShowMessageBox(text, GetViewString(*this, Text(u"SAMPLE_RATE_NOT_SUPPORTED_TITLE")), MB_ICONERROR);
}

void LSampleRatePanel::SendSampleRateChange(double rate)
{
    Send(LNotification::Create(u"NID_SAMPLE_RATE_CHANGE",
                               RCPtr<LRefCountedObject>(new LHolder<double>(rate))));
}

int LSampleRatePanel::OnComboSelection(const ConstRCPtr<LNotificationDistributor>& sender,
                                       const ConstRCPtr<LNotification>&)
{
    if (m_Updating || !m_ComboBox ||
        sender.Get() != static_cast<const LNotificationDistributor*>(m_ComboBox.Get()))
    {
        return 1;
    }
    const int selected = m_ComboBox->GetSelectedIndex();
    if (selected >= 0 && selected < m_Rates.GetCount())
    {
        SendSampleRateChange(m_Rates.ElementAt(static_cast<unsigned>(selected)));
    }
    return 1;
}

int LSampleRatePanel::OnRateButton(const ConstRCPtr<LNotificationDistributor>& sender,
                                   const ConstRCPtr<LNotification>&)
{
    for (int i = 0; i < kRateButtonCount; ++i)
    {
        if (m_RateButtons[i] &&
            sender.Get() == static_cast<const LNotificationDistributor*>(m_RateButtons[i].Get()))
        {
            // The rate comes from the button's row, not from m_Rates.
            SendSampleRateChange(kRateButtons[i].rate);
            break;
        }
    }
    return 1;
}
} // namespace OV
