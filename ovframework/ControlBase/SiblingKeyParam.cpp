/*
 * Builds the payload that carries a key and its source control to sibling hot keys.
 */
#include "ovframework/ControlBase/SiblingKeyParam.h"

#include "ovframework/Application/InputParams.h"
#include "ovframework/ControlBase/Control.h"

namespace OV
{
LSiblingKeyParam::LSiblingKeyParam(const KeyCode& key, const ConstRCPtr<LControl>& source)
    : m_Key(key), m_Source(source)
{
}

LSiblingKeyParam::~LSiblingKeyParam() = default;

RCPtr<LSiblingKeyParam> CreateSiblingKeyParam(const ConstRCPtr<LKeyParam>& key,
                                              const ConstRCPtr<LControl>& source)
{
    // A null key still yields a payload, holding a default-constructed KeyCode instead of being
    // dereferenced.
    return RCPtr<LSiblingKeyParam>(new LSiblingKeyParam(key ? key->GetKeyCode() : KeyCode(), source));
}
} // namespace OV
