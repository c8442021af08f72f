/*
 * Creates the library's COM objects and keeps the counts that decide whether it may be unloaded. A
 * factory holds one table entry; CreateInstance calls that entry's creator and hands the new
 * object out through its inner unknown. Object constructors and destructors move one global count,
 * LockServer the other. Objects and factories both start at reference count 0, so whoever makes
 * one must add a reference before giving it away.
 */
#include "asio/common/asio/ClassFactory.h"

#include <new>

const CLSID kDriverClassId = {0x5e0a17b8, 0x3c9d, 0x4a62, {0x8f, 0x1e, 0x0d, 0x7b, 0x2c, 0x96, 0xa4, 0xe3}};

namespace
{

LONG volatile g_LiveObjects = 0;
LONG volatile g_ServerLocks = 0;

const FactoryTemplate g_Templates[] = {
    {u"OrvaneASIO", &kDriverClassId, &CreateAsioInstance},
};

} // namespace

LONG LiveObjectCount()
{
    return g_LiveObjects;
}

LONG ServerLockCount()
{
    return g_ServerLocks;
}

const FactoryTemplate* FindFactoryTemplate(REFCLSID classId)
{
    for (const FactoryTemplate& entry : g_Templates)
    {
        if (*entry.ClassId == classId)
        {
            return &entry;
        }
    }
    return nullptr;
}

// The outer unknown is stored without adding a reference; with none given the object controls
// itself, so Owner() is not null.
UnknownBase::UnknownBase(const WCHAR*, IUnknown* outer) : m_Outer(outer != nullptr ? outer : this)
{
    InterlockedIncrement(&g_LiveObjects);
}

UnknownBase::~UnknownBase()
{
    InterlockedDecrement(&g_LiveObjects);
}

HRESULT UnknownBase::InnerQueryInterface(REFIID iid, void** object)
{
    if (object == nullptr)
    {
        return E_POINTER;
    }
    if (iid == IID_IUnknown)
    {
        InnerAddRef();
        *object = InnerUnknown();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG UnknownBase::InnerAddRef()
{
    const LONG count = InterlockedIncrement(&m_RefCount);
    return count > 1 ? static_cast<ULONG>(count) : 1;
}

ULONG UnknownBase::InnerRelease()
{
    const LONG count = InterlockedDecrement(&m_RefCount);
    if (count == 0)
    {
        // A release from inside the destructor must not destroy the object a second time.
        m_RefCount = 1;
        delete this;
        return 0;
    }
    return count > 1 ? static_cast<ULONG>(count) : 1;
}

HRESULT DriverClassFactory::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr)
    {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IClassFactory)
    {
        AddRef();
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG DriverClassFactory::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_RefCount));
}

ULONG DriverClassFactory::Release()
{
    const LONG count = InterlockedDecrement(&m_RefCount);
    if (count == 0)
    {
        delete this;
    }
    // count is a local copy, so it can still be returned after the object has deleted itself.
    return static_cast<ULONG>(count);
}

HRESULT DriverClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object)
{
    if (object == nullptr)
    {
        return E_POINTER;
    }
    *object = nullptr;
    // An aggregating caller may ask for IUnknown alone: it needs the inner unknown, because
    // published interfaces forward to the outer object.
    if (outer != nullptr && !(iid == IID_IUnknown))
    {
        return E_NOINTERFACE;
    }
    HRESULT result = S_OK;
    UnknownBase* created = m_Template->Create(outer, &result);
    if (created == nullptr)
    {
        return E_OUTOFMEMORY;
    }
    if (FAILED(result))
    {
        // Its count is still 0, with no reference to release, so it is deleted directly.
        delete created;
        return result;
    }
    // This temporary reference settles both outcomes: with the base class's counting, a successful
    // query goes 1, 2, 1 and leaves the caller's reference, while a failed one goes 1, 0 and
    // deletes the object.
    created->InnerAddRef();
    result = created->InnerQueryInterface(iid, object);
    created->InnerRelease();
    return result;
}

HRESULT DriverClassFactory::LockServer(BOOL lock)
{
    if (lock != FALSE)
    {
        InterlockedIncrement(&g_ServerLocks);
    }
    else
    {
        InterlockedDecrement(&g_ServerLocks);
    }
    return S_OK;
}
