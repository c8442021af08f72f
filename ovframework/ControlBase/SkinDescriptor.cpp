/*
 * Creates a skin record holding only its name; setters supply the rest.
 */
#include "ovframework/ControlBase/SkinDescriptor.h"

namespace OV
{
RCPtr<LSkinDescriptor> LSkinDescriptor::Create(const StringT<WCHAR, char>& name)
{
    RCPtr<LSkinDescriptor> skin(new LSkinDescriptor());
    skin->m_Name = name;
    return skin;
}
} // namespace OV
