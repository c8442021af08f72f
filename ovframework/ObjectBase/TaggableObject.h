#pragma once

// A counted object that can carry one attached tag object: the item data of list and combo
// boxes, and the base of controls, menu descriptors, pairs and wrapped strings.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/RefCountedObject.h"

namespace OV
{
class LTaggableObject : public virtual LRefCountedObject
{
public:
    LTaggableObject() = default;
    // The tag is the original's alone; a copy starts without one.
    LTaggableObject(const LTaggableObject& other) : LRefCountedObject(other) {}
    ~LTaggableObject() override;

    const ConstRCPtr<LRefCountedObject>& GetTag() const { return m_Tag; }
    void SetTag(const ConstRCPtr<LRefCountedObject>& tag) { m_Tag = tag; }

private:
    ConstRCPtr<LRefCountedObject> m_Tag;
};
} // namespace OV
