#include "ovframework/ObjectBase/RefCountedObject.h"

#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/TypeName.h"
#include "ovframework/Utilities/Storage/StringT.h"

#include <string>

namespace OV
{
namespace
{
LONG InterlockedRead(volatile LONG* value)
{
    return InterlockedCompareExchange(value, 0, 0);
}
} // namespace

LRefCountedObject::LRefCountedObject() : m_RefCount(0), m_InternalRefCount(0), m_Shareable(true)
{
    InterlockedExchange(&m_ReleaseGuard, 0);
}

LRefCountedObject::LRefCountedObject(const LRefCountedObject&) : LRefCountedObject() {}

LRefCountedObject::~LRefCountedObject() = default;

StringT<WCHAR, char> LRefCountedObject::ToString() const
{
    std::string text =
        "LRefCountedObject::ToString() not overridden. Returning TypeName: " + TypeNameOf(typeid(*this));
    return StringT<WCHAR, char>(text.c_str());
}

void LRefCountedObject::Undo()
{
    throw Exception<std::logic_error>(
        "Logic Error : Undo() not implemented for RefCountedObject : "
        "OV::LRefCountedObject::Undo : objectbase\\RefCountedObject : Line 156");
}

LONG LRefCountedObject::AddRef()
{
    return InterlockedIncrement(&m_RefCount);
}

LONG LRefCountedObject::Release()
{
    // A release that leaves other outside references decrements by compare-exchange from
    // the count it tested, so two threads can never both skip the hook and strand an object
    // held only by its internal references.
    LONG count = InterlockedRead(&m_RefCount);
    for (;;)
    {
        LONG internal = InterlockedRead(&m_InternalRefCount);
        if (count - internal == 1)
        {
            break;
        }
        LONG seen = InterlockedCompareExchange(&m_RefCount, count - 1, count);
        if (seen == count)
        {
            return FinishRelease(count - 1);
        }
        count = seen;
    }
    if (InterlockedCompareExchange(&m_ReleaseGuard, 1, 0) == 0)
    {
        if (InterlockedRead(&m_InternalRefCount) > 0)
        {
            ReleaseInternalReferences();
        }
        // With one reference left the object dies below; the guard stays set so releases
        // made by its destructor do not run the hook again.
        if (InterlockedRead(&m_RefCount) != 1)
        {
            InterlockedCompareExchange(&m_ReleaseGuard, 0, 1);
        }
    }
    return FinishRelease(InterlockedDecrement(&m_RefCount));
}

LONG LRefCountedObject::FinishRelease(LONG remaining)
{
    if (remaining == 0)
    {
        delete this;
    }
    return remaining;
}

OVRESULT LRefCountedObject::ReleaseInternalReferences()
{
    if (InterlockedRead(&m_InternalRefCount) != 0 || InterlockedRead(&m_RefCount) != 1)
    {
        return E_FAIL;
    }
    return 0;
}

RCPtr<LRefCountedObject> LRefCountedObject::CreateCopy() const
{
    ThrowException<std::logic_error>("CreateCopy() not implemented for RefCountedObject",
                                     "OV::LRefCountedObject::CreateCopy", "objectbase\\RefCountedObject",
                                     274);
}

void LRefCountedObject::SetUnshareable(bool unshareable)
{
    if (unshareable && InterlockedRead(&m_RefCount) > 1)
    {
        ThrowException<std::runtime_error>("OV::LRefCountedObject::SetUnshareable",
                                           "ObjectBase\\RefCountedObject", 29);
    }
    m_Shareable = !unshareable;
}

LONG LRefCountedObject::AddInternalReferences(LONG delta)
{
    return InterlockedExchangeAdd(&m_InternalRefCount, delta);
}

LONG LRefCountedObject::GetReferenceCount() const
{
    return InterlockedRead(&m_RefCount);
}

LONG LRefCountedObject::GetInternalReferenceCount() const
{
    return InterlockedRead(&m_InternalRefCount);
}
} // namespace OV
