// Building operations of LControl in their plain form: the handler table and the attachment of
// sub-controls; what the skin describes is applied by the building of controls.

#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/notification/NotificationCenter.h"
#include "ovframework/notification/NotificationCenterManager.h"

namespace OV
{
int LControl::AdjustInitialWindowRect(RectT<double>&)
{
    return 0;
}

int LControl::BuildFromDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor)
{
    m_Descriptor = descriptor;
    return 0;
}

int LControl::CreateSubControls(const ConstRCPtr<LControlDescriptor>&)
{
    return 0;
}

int LControl::Initialize()
{
    m_NotificationCenter = GetApplicationNotificationCenter();
    GetOrCreateHandlers();
    LoadLocalHotKeys();
    ApplyAttributes();
    return 0;
}

int LControl::ApplyAttributes()
{
    return 0;
}

int LControl::AddSubControl(const RCPtr<LControl>& child, const ConstRCPtr<LControlDescriptor>& descriptor)
{
    if (!child || !descriptor)
    {
        return E_FAIL;
    }
    int result = child->SetParent(ConstRCPtr<LControl>(this));
    if (result >= 0)
    {
        child->BuildFromDescriptor(descriptor);
    }
    return result;
}

int LControl::OnCreated()
{
    return 0;
}
} // namespace OV
