/*
 * Shows status messages in a label by two routes. A text set directly first empties the queue,
 * then goes into the label and redraws the window. A posted text is wrapped in a notification and
 * waits in the queue until the idle callback processes it; it then reaches Receive, which passes
 * it through the handler table to OnSetStatusText. Initialize has to run first, since it creates
 * the handler table, binds the queue and finds the label.
 */
#include "ovframework/Controls/StatusBar.h"

#include "ovframework/Application/RootWindow.h"
#include "ovframework/Controls/Label.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/ObjectBase/WrapperStringable.h"
#include "ovframework/notification/NotificationQueue.h"

namespace OV
{
namespace
{
using TextWrapper = LWrapperStringable<StringT<WCHAR, char>>;

const WCHAR kSetStatusText[] = u"NID_SET_STATUS_TEXT";
} // namespace

LStatusBar::LStatusBar(const ConstRCPtr<LControl>& parent, const Text& name)
    : LControl(parent, name), m_Queue(new LNotificationQueue())
{
}

LStatusBar::~LStatusBar()
{
    m_Queue->Shutdown();
}

int LStatusBar::Initialize()
{
    const int result = LControl::Initialize();
    m_StatusHandlers = new LNotificationHandler<LStatusBar>(this);
    // Flag bit 0: of several queued texts only the newest is delivered.
    CheckResult(m_StatusHandlers->AddHandler(&LStatusBar::OnSetStatusText, RCPtr<LNotificationDistributor>(this),
                                             kSetStatusText, 1),
                "OV::LStatusBar::Initialize", "Controls\\StatusBar", 40);
    if (m_Queue->SetDistributor(ConstRCPtr<LNotificationDistributor>(this)) == 0)
    {
        // The queue's hold on the bar is released with the bar's own registrations.
        m_QueueBound = true;
        AddInternalReferences(1);
    }
    SubscribeIdle();
    // Without a label of that name m_Label stays null, and texts set or posted later are not
    // shown.
    m_Label = RCPtr<LLabel>(dynamic_cast<LLabel*>(FindChild(Text(u"label1")).Get()));
    if (m_Label)
    {
        m_DefaultText = m_Label->GetString(Text(u"LABEL"));
    }
    return result;
}

int LStatusBar::ApplyAttributes()
{
    const int result = LControl::ApplyAttributes();
    SetNotFocusable(true);
    return result;
}

OVRESULT LStatusBar::ReleaseInternalReferences()
{
    m_Queue->Shutdown();
    if (m_QueueBound)
    {
        // The flag pairs this release with the one reference Initialize added, so a second call
        // takes nothing away.
        m_QueueBound = false;
        AddInternalReferences(-1);
    }
    return LControl::ReleaseInternalReferences();
}

void LStatusBar::OnTimer()
{
    m_Queue->Process(false);
}

LControl::Text LStatusBar::GetStatusText() const
{
    return m_DefaultText;
}

int LStatusBar::SetStatusText(const Text& text)
{
    // An older posted text must not overwrite this one later.
    m_Queue->Process(false);
    if (m_Label)
    {
        m_Label->SetText(text);
    }
    if (const ConstRCPtr<LRootWindow>& root = GetRootWindow())
    {
        root.GetMutable()->RedrawAll();
    }
    return 0;
}

int LStatusBar::PostStatusText(const Text& text)
{
    // The text travels as a reference-counted wrapper, because a notification carries only such
    // objects as its parameter.
    RCPtr<LNotification> notification =
        LNotification::Create(kSetStatusText, RCPtr<LRefCountedObject>(TextWrapper::Create(text)));
    return m_Queue->Post(ConstRCPtr<LNotification>(notification));
}

int LStatusBar::OnSetStatusText(const ConstRCPtr<LNotificationDistributor>&,
                                const ConstRCPtr<LNotification>& notification)
{
    // A parameter of another type gives null here and leaves the label as it is.
    const auto* text = dynamic_cast<const TextWrapper*>(notification->GetParameter().Get());
    if (m_Label && text != nullptr)
    {
        m_Label->SetText(text->GetValue());
    }
    // Nonzero ends the dispatch in Receive, so the base class does not see this notification.
    return 1;
}

void LStatusBar::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                         const ConstRCPtr<LNotification>& notification)
{
    if (!m_Built)
    {
        return;
    }
    if (m_StatusHandlers && m_StatusHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LControl::Receive(sender, notification);
}

int LStatusBar::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id)
{
    if (m_StatusHandlers)
    {
        m_StatusHandlers->RemoveHandler(distributor, id);
    }
    return LControl::OnRegistrationDropped(distributor, id);
}
} // namespace OV
