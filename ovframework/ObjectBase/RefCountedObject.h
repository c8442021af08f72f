#pragma once

// Root of every framework heap object: an interlocked reference count, a count of the
// references that are internal (held by the object's own parts and must not keep it
// alive), a release guard and a shareable flag. Owned by ConstRCPtr/RCPtr references;
// destroyed by the Release that brings the count to 0, on that caller's thread.

#include "common/Interlocked.h"
#include "ovframework/ObjectBase/Undoable.h"
#include "ovframework/include/OVResult.h"

namespace OV
{
template <class T, class TPtr = T*> class ConstRCPtr;
template <class T, class TPtr = T*> class RCPtr;

class LRefCountedObject : public IUndoable
{
public:
    LRefCountedObject();
    // A copy is a new object: its counts start at 0 and it is shareable.
    LRefCountedObject(const LRefCountedObject&);
    LRefCountedObject& operator=(const LRefCountedObject&) = delete;

    // "LRefCountedObject::ToString() not overridden. Returning TypeName: " and the name of
    // the object's dynamic class.
    StringT<WCHAR, char> ToString() const override;
    void Undo() override;
    virtual LONG AddRef();
    virtual LONG Release();
    // Drops the references the object holds to itself; called by Release when the last
    // outside reference goes. Overrides drop theirs first, then answer the base rule.
    virtual OVRESULT ReleaseInternalReferences();
    virtual RCPtr<LRefCountedObject> CreateCopy() const;
    virtual ~LRefCountedObject();

    // Throws when asked to become unshareable while another reference shares the object.
    void SetUnshareable(bool unshareable);
    // Adds delta to the internal count and answers the count before the change.
    LONG AddInternalReferences(LONG delta);

    LONG GetReferenceCount() const;
    LONG GetInternalReferenceCount() const;
    bool IsShareable() const { return m_Shareable; }

private:
    LONG FinishRelease(LONG remaining);

    mutable volatile LONG m_RefCount;
    mutable volatile LONG m_InternalRefCount;
    volatile LONG m_ReleaseGuard;
    bool m_Shareable;
};
} // namespace OV
