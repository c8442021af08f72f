/*
 * Lets the user choose a buffer size and tells listeners about it, through a combo box when sizes
 * double or through a slider with step buttons when they rise by a fixed step. SetRange picks the
 * mode and fills the matching chooser; from then on the panel holds a position, and SizeFromIndex
 * and IndexFromSize translate between positions and sizes. User input arrives through Receive,
 * moves the position and sends NID_BUFFER_SIZE_CHANGE. Sizes set by the program take the same
 * display path without sending. m_Placing marks the panel's own changes to the choosers, and
 * m_Notify gates the sending.
 */
#include "Panel/UI/Common/BufferSizePanel.h"

#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/ComboBox.h"
#include "ovframework/Controls/Label.h"
#include "ovframework/Controls/Slider.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/ObjectBase/Holder.h"
#include "ovframework/Utilities/Storage/NumberText.h"
#include "ovframework/Utilities/Storage/Variant.h"
#include "win32/windows.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace OV
{
namespace
{
// Both strings, like the numbers passed beside them, serve only to say where a failure arose.
constexpr const char* kInitialize = "OV::LBufferSizePanel::Initialize";
constexpr const char* kSource = "UI\\Common\\BufferSizePanel";
constexpr double kRepeatFirstDelay = 0.3;
constexpr double kRepeatInterval = 0.25;

// A child with the right name but another type fails the cast and counts as missing, just as an
// absent one does. The caller therefore never gets a null part: it gets the control or an
// exception.
template <class C> RCPtr<C> FindPart(const LControl& owner, const WCHAR* name, const char* nameText, int line)
{
    RCPtr<C> part(dynamic_cast<C*>(owner.FindChild(LControl::Text(name)).Get()));
    if (!part)
    {
        ThrowNullPointer(std::string("LBufferSizePanel couldn't find ") + nameText, kInitialize, kSource,
                         line);
    }
    return part;
}

// Accepts null because a skin may lack parts, in which case Initialize stops looking and leaves
// the remaining pointers unset.
void SetPartVisible(const RCPtr<LControl>& part, bool visible)
{
    if (part)
    {
        part->SetVisible(visible);
    }
}

// Ceiling of a / b for b > 0.
std::uint64_t DivideUp(std::uint64_t a, std::uint64_t b)
{
    // For a = 150 and b = 60 this is 209 / 60 = 3. The callers pass values that fit in 32 bits, so
    // the sum cannot overflow.
    return (a + b - 1) / b;
}
} // namespace

LBufferSizePanel::LBufferSizePanel(const ConstRCPtr<LControl>& parent, const Text& name)
    : LPanel(parent, name)
{
}

LBufferSizePanel::~LBufferSizePanel()
{
    // The handler object was built with a pointer to this panel, so it is given up before the
    // other members go. Receive and OnRegistrationDropped test the pointer for null.
    m_SizeHandlers = nullptr;
}

// Looks up every part before registering the first handler, so one missing part means that no size
// handler is registered, while the parts found before it stay set and are still shown and updated.
// That is why the later methods test each part before using it.
int LBufferSizePanel::Initialize()
{
    const int result = LPanel::Initialize();
    if (result >= 0)
    {
        m_SizeHandlers = new LNotificationHandler<LBufferSizePanel>(this);
        try
        {
            m_ComboBox = FindPart<LComboBox>(*this, u"comboBoxBuffer", "comboBoxBuffer", 41);
            m_ValueLabel = FindPart<LLabel>(*this, u"labelValue", "labelValue", 44);
            m_PowersCaption = FindPart<LLabel>(*this, u"labelBufferSize", "labelBufferSize", 47);
            // ShowModeParts shows this label in linear mode and labelBufferSize in doubling mode,
            // whatever the control's name suggests.
            m_LinearCaption = FindPart<LLabel>(*this, u"labelBufferSizePow2", "labelBufferSizePow2", 50);
            m_UpButton = FindPart<LButton>(*this, u"buttonInc", "buttonInc", 53);
            SetUpStepButton(m_UpButton);
            m_DownButton = FindPart<LButton>(*this, u"buttonDec", "buttonDec", 58);
            SetUpStepButton(m_DownButton);
            m_Slider = FindPart<LSlider>(*this, u"slider", "slider", 63);
            m_Slider->SetApplyPendingValue(true);
            // OnSliderValueChange sends no size while the slider is captured, so it relies on the
            // value being notified again when the drag ends. Without that, a drag would change the
            // display but never be reported.
            m_Slider->SetNotifyAtCaptureEnd(true);
            m_Slider->SetSquareLaw(true);

            CheckResult(m_SizeHandlers->AddHandler(&LBufferSizePanel::OnComboSelection,
                                                   RCPtr<LNotificationDistributor>(m_ComboBox),
                                                   u"NID_SELECTION_CHANGE", 0),
                        kInitialize, kSource, 68);
            CheckResult(m_SizeHandlers->AddHandler(&LBufferSizePanel::OnStepButton,
                                                   RCPtr<LNotificationDistributor>(m_UpButton),
                                                   u"NID_BUTTON_AUTOREPEAT", 0),
                        kInitialize, kSource, 69);
            CheckResult(m_SizeHandlers->AddHandler(&LBufferSizePanel::OnStepButton,
                                                   RCPtr<LNotificationDistributor>(m_DownButton),
                                                   u"NID_BUTTON_AUTOREPEAT", 0),
                        kInitialize, kSource, 70);
            CheckResult(m_SizeHandlers->AddHandler(&LBufferSizePanel::OnSliderValueChange,
                                                   RCPtr<LNotificationDistributor>(m_Slider),
                                                   u"NID_VALUE_CHANGE", 0),
                        kInitialize, kSource, 71);
            CheckResult(m_SizeHandlers->AddHandler(&LBufferSizePanel::OnSliderCapture,
                                                   RCPtr<LNotificationDistributor>(m_Slider),
                                                   u"NID_VALUE_CHANGE_CAPTURE", 0),
                        kInitialize, kSource, 72);
        }
        // A failed registration (FailedResultException) is not a runtime error and leaves here.
        catch (const std::runtime_error& error)
        {
            // A skin without one of the parts: the panel runs with the parts found so far.
            OutputDebugStringA((std::string(error.what()) + "\n").c_str());
        }
    }
    // Also reached when the base class failed or a part was missing, so everything it calls has to
    // cope with null parts.
    ApplyEmptyRange();
    return result;
}

void LBufferSizePanel::SetUpStepButton(const RCPtr<LButton>& button)
{
    // The panel registers for NID_BUTTON_AUTOREPEAT on these buttons and for no separate click
    // notification, so every step they make arrives that way.
    button->SetAutoRepeat(true);
    button->SetRepeatTimes(kRepeatFirstDelay, kRepeatInterval);
}

// Sets the state held until SetRange succeeds: one position, of size 0, shown in the combo box.
// The mode and limits must be set before SetPositionCount, which reads them to choose and label
// the chooser.
void LBufferSizePanel::ApplyEmptyRange()
{
    m_Linear = false;
    m_Step = 0;
    m_Min = 0;
    m_Max = 0;
    m_Notify = false;
    SetPositionCount(1);
    m_CurrentPosition = IndexFromSize(SizeFromIndex(0));
    ShowPosition(0);
    m_Notify = true;
}

int LBufferSizePanel::OnCreated()
{
    // Only visibility is applied again here; the position and the size stay as they are.
    ShowModeParts();
    return 0;
}

// The size handlers get each notification first, and a non-zero result from Dispatch keeps it from
// the base class. The four handlers below return 1 on every path, even when they ignore what they
// were sent.
void LBufferSizePanel::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                               const ConstRCPtr<LNotification>& notification)
{
    if (!IsBuilt())
    {
        return;
    }
    if (m_SizeHandlers && m_SizeHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LPanel::Receive(sender, notification);
}

int LBufferSizePanel::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor,
                                            const WCHAR* id)
{
    // The own handler table and the base class each have to forget the registration, so the call
    // goes on to LPanel in either case.
    if (m_SizeHandlers)
    {
        m_SizeHandlers->RemoveHandler(distributor, id);
    }
    return LPanel::OnRegistrationDropped(distributor, id);
}

// Positions past the end give max, and an empty or single-size range gives min for any position.
// With min 64 and max 1000 in doubling mode, positions 0 to 4 give 64, 128, 256, 512 and 1000, the
// last capped from 1024.
std::uint32_t LBufferSizePanel::SizeFromIndex(std::uint32_t position) const
{
    if (m_Min >= m_Max)
    {
        return m_Min;
    }
    if (m_Linear)
    {
        // Computed in 64 bits, since a large position times the step can exceed 32 bits before the
        // cap applies. With min 100, max 250 and step 60, position 3 gives 280, capped to 250.
        const std::uint64_t size = m_Min + static_cast<std::uint64_t>(position) * m_Step;
        return size >= m_Max ? m_Max : static_cast<std::uint32_t>(size);
    }
    // min is at least 1 here (SetRange refuses doubling from 0), so this ends within 32 rounds.
    std::uint64_t size = m_Min;
    for (std::uint32_t i = 0; i < position && size < m_Max; ++i)
    {
        size *= 2;
    }
    return size >= m_Max ? m_Max : static_cast<std::uint32_t>(size);
}

// Rounds up to the first position whose size is at least the one asked, and stops at the last
// position for sizes above max. In a doubling range from 64 to 1000, size 100 gives position 1
// (128) and size 5000 gives position 4 (1000).
std::uint32_t LBufferSizePanel::IndexFromSize(std::uint32_t size) const
{
    if (m_Min >= m_Max || size <= m_Min)
    {
        return 0;
    }
    if (m_Linear)
    {
        // m_Step is not 0 here: SetRange refuses a zero step when min is below max, and equal
        // limits have already returned above.
        const std::uint64_t steps = DivideUp(static_cast<std::uint64_t>(size) - m_Min, m_Step);
        const std::uint64_t last = DivideUp(static_cast<std::uint64_t>(m_Max) - m_Min, m_Step);
        return static_cast<std::uint32_t>(steps < last ? steps : last);
    }
    std::uint64_t value = m_Min;
    std::uint32_t position = 0;
    while (size > value && value < m_Max)
    {
        value *= 2;
        ++position;
    }
    return position;
}

std::uint32_t LBufferSizePanel::GetPositionCount() const
{
    if (m_Min >= m_Max)
    {
        return 1;
    }
    // Rounding up counts a last, shorter step too: 100 to 250 by 60 has last position 3, so 4
    // positions.
    return IndexFromSize(m_Max) + 1;
}

// Takes a list of min, max and step, where step -1 means doubling. Returns 0 when the range was
// applied, 1 when it is the one already held, and E_INVALIDARG when it is refused; the checks come
// before the first write, so a refused range leaves the panel unchanged.
int LBufferSizePanel::SetRange(const Variant& range)
{
    // Read before the limits change, because the held position means another size in the new
    // range. Size 256 is position 2 in a doubling range from 64, but position 1 in one from 128.
    const std::uint32_t oldSize = SizeFromIndex(m_CurrentPosition);
    if (range.GetType() != Variant::kList || range.GetListCount() != 3)
    {
        return E_INVALIDARG;
    }
    Variant element;
    range.GetListElement(0, element);
    const std::uint32_t min = static_cast<std::uint32_t>(element.GetInt32());
    range.GetListElement(1, element);
    const std::uint32_t max = static_cast<std::uint32_t>(element.GetInt32());
    range.GetListElement(2, element);
    const std::int32_t step = element.GetInt32();
    if ((step < 0 && step != -1) || min > max)
    {
        return E_INVALIDARG;
    }
    if (min == m_Min && max == m_Max &&
        ((step == -1 && !m_Linear) || static_cast<std::uint32_t>(step) == m_Step))
    {
        return 1;
    }
    // Counting positions from such a range would never reach max.
    if (min < max && (step == 0 || (step == -1 && min == 0)))
    {
        return E_INVALIDARG;
    }
    m_Min = min;
    m_Max = max;
    m_Linear = step != -1;
    m_Step = m_Linear ? static_cast<std::uint32_t>(step) : 0;
    const std::uint32_t count = GetPositionCount();
    // Only equal limits give a single position. It is shown in the combo box, so the mode must
    // change before SetPositionCount picks the chooser.
    if (count == 1)
    {
        m_Linear = false;
        m_Step = 0;
    }
    m_Notify = false;
    SetPositionCount(count);
    const std::uint32_t position = IndexFromSize(oldSize);
    // The trip through the size turns a position past the end into the last one, so
    // m_CurrentPosition stays within the range. SetBufferSize, SetPosition and MoveTo use the same
    // step.
    m_CurrentPosition = IndexFromSize(SizeFromIndex(position));
    ShowPosition(position);
    m_Notify = true;
    return 0;
}

// Rounds a size between two positions up, and returns 1 without touching the display when that
// position is already held. The change is not sent to listeners, as it did not come from the user.
int LBufferSizePanel::SetBufferSize(std::uint32_t size)
{
    const std::uint32_t position = IndexFromSize(size);
    if (position == m_CurrentPosition)
    {
        return 1;
    }
    m_Notify = false;
    m_CurrentPosition = IndexFromSize(SizeFromIndex(position));
    ShowPosition(position);
    m_Notify = true;
    return 0;
}

int LBufferSizePanel::SetPosition(std::uint32_t position)
{
    m_CurrentPosition = IndexFromSize(SizeFromIndex(position));
    ShowPosition(position);
    return 0;
}

// Fills only the chooser of the current mode, so m_Linear, m_Min and m_Max must already hold the
// new range.
int LBufferSizePanel::SetPositionCount(std::uint32_t count)
{
    ShowModeParts();
    if (!m_Linear)
    {
        if (m_ComboBox)
        {
            // Renaming the selected entry may move the combo box's selection: not a user's choice.
            m_Placing = true;
            m_ComboBox->SetItemCount(static_cast<int>(count));
            for (std::uint32_t i = 0; i < count; ++i)
            {
                // The entry shows min * 2^i even where the position's size is capped at max.
                const std::uint64_t size = static_cast<std::uint64_t>(m_Min) << i;
                m_ComboBox->SetItemText(static_cast<int>(i), UIntToString(static_cast<unsigned>(size), 0));
            }
            m_Placing = false;
        }
        return 0;
    }
    if (m_Slider)
    {
        // One press or repeat on the track moves one position, as a key or the wheel does.
        m_Slider->SetTrackStep(1.0 / static_cast<double>(count));
        // The slider's values are positions, not sizes: 4 positions give the range 0 to 3. In
        // linear mode count is at least 2, so the range is never empty.
        m_Slider->SetValueRange(0.0, static_cast<double>(count - 1), 0);
    }
    return 0;
}

void LBufferSizePanel::ShowModeParts()
{
    SetPartVisible(RCPtr<LControl>(m_ComboBox), !m_Linear);
    SetPartVisible(RCPtr<LControl>(m_Slider), m_Linear);
    SetPartVisible(RCPtr<LControl>(m_UpButton), m_Linear);
    SetPartVisible(RCPtr<LControl>(m_DownButton), m_Linear);
    SetPartVisible(RCPtr<LControl>(m_ValueLabel), m_Linear);
    SetPartVisible(RCPtr<LControl>(m_PowersCaption), !m_Linear);
    SetPartVisible(RCPtr<LControl>(m_LinearCaption), m_Linear);
}

// Updates the display only; the callers set m_CurrentPosition themselves. m_Placing is a plain
// flag that ends up false, so calling this inside another placing section would end that section
// early.
void LBufferSizePanel::ShowPosition(std::uint32_t position)
{
    const bool dragging = m_Slider && m_Slider->IsDragging();
    // The choosers' own notifications about this placement are not the user's choice.
    m_Placing = true;
    if (m_Slider)
    {
        const double value = m_Slider->NormalizedFromValue(static_cast<double>(position));
        // The value is the position at once; while dragged, the thumb stays under the pointer
        // (the slider's own SetValue would hold the value back until the release) and snaps to
        // the position at the release.
        if (dragging)
        {
            m_Slider->LControl::SetValue(value);
        }
        else
        {
            m_Slider->SetValue(value);
        }
    }
    if (m_ValueLabel)
    {
        m_ValueLabel->SetText(UIntToString(SizeFromIndex(position), 0));
    }
    // The combo box is left alone during a slider drag.
    if (m_ComboBox && !dragging)
    {
        m_ComboBox->SetSelection(static_cast<int>(position));
    }
    m_Placing = false;
}

void LBufferSizePanel::MoveTo(std::uint32_t position)
{
    m_CurrentPosition = IndexFromSize(SizeFromIndex(position));
    ShowPosition(position);
}

// Listeners have to read the parameter as LHolder<long>; another holder type would not match.
void LBufferSizePanel::NotifyBufferSize(std::uint32_t size)
{
    Send(LNotification::Create(u"NID_BUFFER_SIZE_CHANGE",
                               RCPtr<LRefCountedObject>(new LHolder<long>(static_cast<long>(size)))));
}

int LBufferSizePanel::OnComboSelection(const ConstRCPtr<LNotificationDistributor>& sender,
                                       const ConstRCPtr<LNotification>&)
{
    if (m_Placing || !m_ComboBox ||
        sender.Get() != static_cast<const LNotificationDistributor*>(m_ComboBox.Get()))
    {
        return 1;
    }
    const int selected = m_ComboBox->GetSelectedIndex();
    // A cleared selection names no position: read unsigned it would choose the largest size.
    if (selected < 0)
    {
        return 1;
    }
    const std::uint32_t position = static_cast<std::uint32_t>(selected);
    // The position is stored before the size goes out, so a listener that calls back finds the new
    // state. Choosing the entry already held sends its size again.
    MoveTo(position);
    if (m_Notify)
    {
        NotifyBufferSize(SizeFromIndex(position));
    }
    return 1;
}

int LBufferSizePanel::OnStepButton(const ConstRCPtr<LNotificationDistributor>& sender,
                                   const ConstRCPtr<LNotification>&)
{
    if (!m_Linear)
    {
        return 1;
    }
    const std::uint32_t current = m_CurrentPosition;
    if (m_UpButton && sender.Get() == static_cast<const LNotificationDistributor*>(m_UpButton.Get()))
    {
        // At the last position the trip through the size leads back to the same position, so the
        // comparison below finds no change and nothing is sent.
        MoveTo(current + 1);
    }
    else if (m_DownButton &&
             sender.Get() == static_cast<const LNotificationDistributor*>(m_DownButton.Get()) && current != 0)
    {
        // The test for 0 in the condition above keeps the unsigned subtraction from wrapping round
        // to a huge position.
        SetPosition(current - 1);
    }
    // The slider's own notification of this placement is held back, so the size goes out here.
    if (m_CurrentPosition != current && m_Notify)
    {
        NotifyBufferSize(SizeFromIndex(m_CurrentPosition));
    }
    return 1;
}

int LBufferSizePanel::OnSliderValueChange(const ConstRCPtr<LNotificationDistributor>& sender,
                                          const ConstRCPtr<LNotification>& notification)
{
    if (m_Placing || !m_Slider ||
        sender.Get() != static_cast<const LNotificationDistributor*>(m_Slider.Get()))
    {
        return 1;
    }
    const auto* param = dynamic_cast<const LValueParam*>(notification->GetParameter().Get());
    if (param == nullptr)
    {
        return 1;
    }
    // The slider may report values between positions: 2.4 becomes 2 and 2.5 becomes 3. Negative
    // values are caught before the cast, which is undefined for them.
    const double scaled = std::round(param->GetScaled());
    const std::uint32_t position = scaled <= 0.0 ? 0 : static_cast<std::uint32_t>(scaled);
    MoveTo(position);
    // The held position the slider snaps to at a drag's end is not yet the choice: the drag's
    // end repeats the final value, which sends it once.
    if (!m_SliderCaptured && m_Notify)
    {
        NotifyBufferSize(SizeFromIndex(position));
    }
    return 1;
}

int LBufferSizePanel::OnSliderCapture(const ConstRCPtr<LNotificationDistributor>& sender,
                                      const ConstRCPtr<LNotification>& notification)
{
    const auto* captured = dynamic_cast<const LHolder<bool>*>(notification->GetParameter().Get());
    if (m_Slider && captured != nullptr &&
        sender.Get() == static_cast<const LNotificationDistributor*>(m_Slider.Get()))
    {
        // This only records the state. The final value repeated at a drag's end is sent only if
        // the flag has been cleared by then, so the release has to be notified before that value.
        m_SliderCaptured = captured->GetValue();
    }
    return 1;
}
} // namespace OV
