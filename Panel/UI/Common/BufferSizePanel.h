#pragma once

// The preferred-buffer-size chooser of the properties panel, over the range {min, max, step}
// the device reports: a combo box of powers of two (step -1) or a square-law slider with step
// buttons and a value label (any other step). It works in positions (0 is min, the last one
// max) and raises "NID_BUFFER_SIZE_CHANGE" (LHolder<long>) for the user's choices only.
// User-interface thread only.

#include "ovframework/ControlBase/Panel.h"

#include <cstdint>

namespace OV
{
class LButton;
class LComboBox;
class LLabel;
class LSlider;
class Variant;

class LBufferSizePanel : public LPanel
{
public:
    LBufferSizePanel(const ConstRCPtr<LControl>& parent, const Text& name);
    ~LBufferSizePanel() override;

    int Initialize() override;
    // Shows the parts of the current mode.
    int OnCreated() override;
    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;

    // 0 applied, 1 unchanged; E_INVALIDARG for a value that is not {min, max, step}, a negative
    // step other than -1, min above max, or a range whose positions would never reach max
    // (a linear step of 0, or powers of two from 0).
    int SetRange(const Variant& range);
    // A size from the device: shown at the first position that holds it (the last one above
    // max), without a notification. 1 when that position is already shown.
    int SetBufferSize(std::uint32_t size);
    int SetPosition(std::uint32_t position);
    // Position i holds min + i * step or min * 2^i, capped at max.
    std::uint32_t SizeFromIndex(std::uint32_t position) const;
    // The first position whose size is at least size, or the last position.
    std::uint32_t IndexFromSize(std::uint32_t size) const;
    std::uint32_t GetPositionCount() const;

    std::uint32_t GetCurrentPosition() const { return m_CurrentPosition; }
    bool IsLinear() const { return m_Linear; }

private:
    int SetPositionCount(std::uint32_t count);
    void ShowModeParts();
    void ShowPosition(std::uint32_t position);
    void MoveTo(std::uint32_t position);
    void NotifyBufferSize(std::uint32_t size);
    void ApplyEmptyRange();
    void SetUpStepButton(const RCPtr<LButton>& button);

    int OnComboSelection(const ConstRCPtr<LNotificationDistributor>& sender,
                         const ConstRCPtr<LNotification>& notification);
    int OnStepButton(const ConstRCPtr<LNotificationDistributor>& sender,
                     const ConstRCPtr<LNotification>& notification);
    int OnSliderValueChange(const ConstRCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification);
    int OnSliderCapture(const ConstRCPtr<LNotificationDistributor>& sender,
                        const ConstRCPtr<LNotification>& notification);

    RCPtr<LNotificationHandler<LBufferSizePanel>> m_SizeHandlers;
    std::uint32_t m_CurrentPosition = 0;
    bool m_Linear = false;
    std::uint32_t m_Step = 0;
    std::uint32_t m_Min = 0;
    std::uint32_t m_Max = 0;
    RCPtr<LComboBox> m_ComboBox;
    RCPtr<LSlider> m_Slider;
    RCPtr<LButton> m_UpButton;
    RCPtr<LButton> m_DownButton;
    RCPtr<LLabel> m_ValueLabel;
    RCPtr<LLabel> m_LinearCaption;
    RCPtr<LLabel> m_PowersCaption;
    bool m_Notify = false;
    // Set while the panel places its own choosers.
    bool m_Placing = false;
    // From the start of a thumb drag to its end, the held value's snap included.
    bool m_SliderCaptured = false;
};
} // namespace OV
