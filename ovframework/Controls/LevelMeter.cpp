/*
 * Spreads a level, a peak and a clip counter over up to three optional child controls. Initialize
 * finds them and OnCreated fixes the axis and the marker's travel; after that SetLevels and a
 * plain value change both end in SetLevelsAndClip, which lays the parts out. With the latch on,
 * the clip light stays lit until a click on it, or SetClipLatch, puts it out.
 */
#include "ovframework/Controls/LevelMeter.h"

#include "ovframework/ObjectBase/FailedResultException.h"

#include <cmath>

namespace OV
{
LLevelMeter::LLevelMeter(const ConstRCPtr<LControl>& parent, const Text& name) : LControl(parent, name) {}

int LLevelMeter::Initialize()
{
    const int result = LControl::Initialize();
    m_MeterHandlers = new LNotificationHandler<LLevelMeter>(this);
    m_PeakMarker = FindChild(Text(u"peakLo"));
    m_ActiveOverlay = FindChild(Text(u"activeOverlay"));
    m_ClipButton = FindChild(Text(u"clipButton"));
    // Pointing at the bar or the marker shows the meter's own tooltip.
    for (const RCPtr<LControl>& part : {m_PeakMarker, m_ActiveOverlay})
    {
        if (part)
        {
            part->SetUseParentToolTip(true);
        }
    }
    return result;
}

int LLevelMeter::OnCreated()
{
    m_Vertical = GetHeight() > GetWidth() ? 1 : 0;
    if (m_PeakMarker)
    {
        m_PeakMarker->SetVisible(false);
        m_PeakMarker->SetNotFocusable(true);
        // The marker's travel runs from here to peakHi, which serves only as a position and is
        // hidden. Without it there is no travel, so the marker is given up.
        m_PeakLowPosition = {m_PeakMarker->GetX(), m_PeakMarker->GetY()};
        if (const RCPtr<LControl>& high = FindChild(Text(u"peakHi")))
        {
            high->SetVisible(false);
            high->SetNotFocusable(true);
            m_PeakHighPosition = {high->GetX(), high->GetY()};
        }
        else
        {
            m_PeakMarker = nullptr;
        }
    }
    if (m_ActiveOverlay)
    {
        m_ActiveOverlay->SetVisible(false);
        m_ActiveOverlay->SetNotFocusable(true);
    }
    if (m_ClipButton)
    {
        m_ClipButton->SetNotFocusable(true);
    }
    SetNotFocusable(true);
    OnValueChanged();
    return 0;
}

void LLevelMeter::OnValueChanged()
{
    if (!m_Updating)
    {
        // A plain value has no peak, which hides the marker, and repeats the old clip count, which
        // lights nothing.
        SetLevelsAndClip(GetValue(), 0.0, m_ClipCount);
    }
}

int LLevelMeter::SetLevels(double level, double peak)
{
    return SetLevelsAndClip(level, peak, m_ClipCount);
}

int LLevelMeter::SetLevelsAndClip(double level, double peak, int clipCount)
{
    if (m_ClipButton)
    {
        // Any change of the count lights the button, a lower one too. Unlatched and starting at 0,
        // counts 0, 1, 1 give off, on, off; latched, the light stays on.
        if (clipCount != m_ClipCount)
        {
            m_ClipButton->SetValue(1.0);
        }
        else if (!m_ClipLatch)
        {
            m_ClipButton->SetValue(0.0);
        }
    }
    m_ClipCount = clipCount;

    // Without the flag, a call of OnValueChanged from SetValue would come back here with peak 0.
    m_Updating = true;
    SetValue(level);
    m_Updating = false;

    const int axis = m_Vertical;
    if (m_ActiveOverlay)
    {
        // On a vertical meter the overlay covers the part the level leaves over: at height 100 a
        // level of 0.3 makes it 70 long. Horizontally, width 200 and level 0.25 give 50.
        const double fraction = axis == 1 ? 1.0 - level : level;
        const double length = std::round((axis == 1 ? GetHeight() : GetWidth()) * fraction);
        if (length < 1.0)
        {
            m_ActiveOverlay->SetVisible(false);
        }
        else
        {
            m_ActiveOverlay->SetVisible(true);
            LayoutPosition position;
            LayoutSize size;
            m_ActiveOverlay->GetLayout()->GetAxisLayout(axis, position, size);
            size.kind = LayoutSize::kSelf;
            size.abs = length;
            m_ActiveOverlay->SetAxisLayout(axis, position, size);
        }
    }
    if (m_PeakMarker)
    {
        // The sign carries the direction: from y 90 to y 10 the travel is -80, so a peak of 0.5
        // gives an offset of -40.
        const double travel = axis == 1 ? m_PeakHighPosition.y - m_PeakLowPosition.y
                                        : m_PeakHighPosition.x - m_PeakLowPosition.x;
        const double offset = std::round(travel * peak);
        if (offset == 0.0)
        {
            m_PeakMarker->SetVisible(false);
        }
        else
        {
            m_PeakMarker->SetVisible(true);
            LayoutPosition position;
            LayoutSize size;
            m_PeakMarker->GetLayout()->GetAxisLayout(axis, position, size);
            position.abs = offset;
            m_PeakMarker->SetAxisLayout(axis, position, size);
        }
    }
    return 0;
}

int LLevelMeter::SetClipLatch(bool latch)
{
    if (!m_ClipButton)
    {
        return E_FAIL;
    }
    // The light goes out on each call, also when the latch setting stays the same. The click
    // handler is registered only while latched, since unlatched the next unchanged count puts the
    // light out.
    m_ClipButton->SetValue(0.0);
    if (latch == m_ClipLatch)
    {
        return 0;
    }
    m_ClipLatch = latch;
    const RCPtr<LNotificationDistributor> button(m_ClipButton);
    if (latch)
    {
        CheckResult(m_MeterHandlers->AddHandler(&LLevelMeter::OnClipButtonLeftClick, button, u"NID_LEFT_CLICK"),
                    "OV::LLevelMeter::SetClipLatch", "Controls\\LevelMeter", 160);
    }
    else
    {
        Unregister(button, u"NID_LEFT_CLICK");
        m_MeterHandlers->RemoveHandler(button, u"NID_LEFT_CLICK");
    }
    return 0;
}

bool LLevelMeter::IsClipLit() const
{
    return m_ClipButton && m_ClipButton->GetValue() >= 0.5;
}

int LLevelMeter::GetClipCount() const
{
    return m_ClipCount;
}

int LLevelMeter::SetClipCount(int count)
{
    // Takes over a count without lighting the light; the next levels with the same count do not
    // light it either.
    m_ClipCount = count;
    return 0;
}

int LLevelMeter::OnClipButtonLeftClick(const ConstRCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&)
{
    if (IsClipLit())
    {
        m_ClipButton->SetValue(0.0);
        Send(LNotification::Create(u"NID_CLIPLIGHT_UNLATCHED", nullptr));
    }
    return 1;
}

void LLevelMeter::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                          const ConstRCPtr<LNotification>& notification)
{
    if (!m_Built)
    {
        return;
    }
    if (m_MeterHandlers && m_MeterHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LControl::Receive(sender, notification);
}

int LLevelMeter::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id)
{
    if (m_MeterHandlers)
    {
        m_MeterHandlers->RemoveHandler(distributor, id);
    }
    return LControl::OnRegistrationDropped(distributor, id);
}
} // namespace OV
