#pragma once

// The payload of "NID_SIBLING_KEY": a key offered to the local hot keys of a control's
// siblings, with the control that passed it on. The local hot key that takes the key marks it
// handled, which ends the offer.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/RefCountedObject.h"
#include "ovframework/System/KeyCode.h"

namespace OV
{
class LControl;
class LKeyParam;

class LSiblingKeyParam : public virtual LRefCountedObject
{
public:
    LSiblingKeyParam(const KeyCode& key, const ConstRCPtr<LControl>& source);
    ~LSiblingKeyParam() override;

    const KeyCode& GetKeyCode() const { return m_Key; }
    const ConstRCPtr<LControl>& GetSource() const { return m_Source; }
    // -1 while no local hot key took the key, 0 once one did.
    int GetUnhandled() const { return m_Unhandled; }
    void MarkHandled() { m_Unhandled = 0; }

private:
    KeyCode m_Key;
    ConstRCPtr<LControl> m_Source;
    int m_Unhandled = -1;
};

RCPtr<LSiblingKeyParam> CreateSiblingKeyParam(const ConstRCPtr<LKeyParam>& key,
                                              const ConstRCPtr<LControl>& source);
} // namespace OV
