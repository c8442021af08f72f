#pragma once

// The in-process COM server's objects: the non-delegating unknown every object of the library is
// built on, the forwarding IUnknown of an object's published interface, the one-entry factory table
// and the class factory. Counts change with interlocked operations: COM may ask DllCanUnloadNow
// and use a factory on other threads than the one that created the objects.

#include "win32/windows.h"

// The driver's class id, also the device-interface GUID that every deliverable shares.
extern const CLSID kDriverClassId;

// Objects of the library still alive, and the host's explicit locks.
LONG LiveObjectCount();
LONG ServerLockCount();

// The object's own (inner) unknown: hosts call it as an IUnknown. Reference count 0 after
// construction; the object deletes itself when it falls to 0 again.
class UnknownBase : public IUnknown
{
public:
    // name is not kept; outer null when the object is not aggregated.
    UnknownBase(const WCHAR* name, IUnknown* outer);
    virtual ~UnknownBase();
    UnknownBase(const UnknownBase&) = delete;
    UnknownBase& operator=(const UnknownBase&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) final
    {
        return InnerQueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() final { return InnerAddRef(); }
    ULONG STDMETHODCALLTYPE Release() final { return InnerRelease(); }

    virtual HRESULT InnerQueryInterface(REFIID iid, void** object);
    virtual ULONG InnerAddRef();
    virtual ULONG InnerRelease();

    IUnknown* InnerUnknown() { return this; }
    // The controlling unknown: the aggregating object's, else this object's own.
    IUnknown* Owner() const { return m_Outer; }

private:
    IUnknown* m_Outer;
    LONG volatile m_RefCount = 0;
};

// An object's published interface, whose IUnknown part forwards to the controlling unknown.
template <class Interface> class DelegatingInterface : public Interface
{
public:
    explicit DelegatingInterface(IUnknown* owner) : m_Owner(owner) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) final
    {
        return m_Owner->QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() final { return m_Owner->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() final { return m_Owner->Release(); }

protected:
    ~DelegatingInterface() = default;

private:
    IUnknown* m_Owner;
};

// creator(outer, result) answers the new object's inner unknown, or null without memory.
struct FactoryTemplate
{
    const WCHAR* Name;
    const CLSID* ClassId;
    UnknownBase* (*Create)(IUnknown* outer, HRESULT* result);
};

// The table's entry for a class id, or null.
const FactoryTemplate* FindFactoryTemplate(REFCLSID classId);

class DriverClassFactory final : public IClassFactory
{
public:
    explicit DriverClassFactory(const FactoryTemplate* entry) : m_Template(entry) {}
    DriverClassFactory(const DriverClassFactory&) = delete;
    DriverClassFactory& operator=(const DriverClassFactory&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    ~DriverClassFactory() = default;

    LONG volatile m_RefCount = 0;
    const FactoryTemplate* m_Template;
};

// The table's creator: a new AsioInstance, or null.
UnknownBase* CreateAsioInstance(IUnknown* outer, HRESULT* result);
