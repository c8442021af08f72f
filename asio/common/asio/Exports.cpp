// The library's exports: what a host resolves after loading it.

#include "asio/common/asio/ClassFactory.h"

#include <new>

// Gives a host C-named entry points to obtain the driver's class factory and to ask whether the
// library may be unloaded.
#define WAVEBRIDGE_EXPORT extern "C" __attribute__((visibility("default")))

WAVEBRIDGE_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID classId, REFIID iid, void** object)
{
    if (object == nullptr)
    {
        return E_POINTER;
    }
    *object = nullptr;
    // Checked before the class id, so an unsupported interface answers E_NOINTERFACE even for an
    // unknown class.
    if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory))
    {
        return E_NOINTERFACE;
    }
    const FactoryTemplate* entry = FindFactoryTemplate(classId);
    if (entry == nullptr)
    {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    auto* factory = new (std::nothrow) DriverClassFactory(entry);
    if (factory == nullptr)
    {
        return E_OUTOFMEMORY;
    }
    // Raises the count from 0 to 1; that reference belongs to the host, whose last Release deletes
    // the factory.
    factory->AddRef();
    *object = static_cast<IClassFactory*>(factory);
    return S_OK;
}

WAVEBRIDGE_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow()
{
    // Either count alone keeps the library loaded: no locks and one live object still answer
    // S_FALSE.
    return ServerLockCount() > 0 || LiveObjectCount() > 0 ? S_FALSE : S_OK;
}

// Registration is the installer's: nothing is written.
WAVEBRIDGE_EXPORT HRESULT STDMETHODCALLTYPE DllRegisterServer()
{
    return S_OK;
}

WAVEBRIDGE_EXPORT HRESULT STDMETHODCALLTYPE DllUnregisterServer()
{
    return S_OK;
}
