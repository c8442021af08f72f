// The driver library as an in-process COM server: its exports, the class factory and the driver
// object's interfaces and reference counts.

#include "WavebridgeFixture.h"
#include "machine/Registry.h"

namespace
{

using asiotest::WavebridgeFixture;

// Loads the driver library the way COM would and keeps its two entry points, so the tests go
// through the exports alone. The base fixture is set up before the library is loaded and torn down
// after it is freed. A test must release every interface pointer it takes, because the library is
// unloaded in TearDown and a pointer kept longer would lead into unloaded code.
class ComServer : public WavebridgeFixture
{
protected:
    void SetUp() override
    {
        WavebridgeFixture::SetUp();
        m_Module = LoadLibraryA(asiotest::kLibraryPath);
        ASSERT_NE(m_Module, nullptr);
        m_GetClassObject =
            reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(m_Module, "DllGetClassObject"));
        m_CanUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(m_Module, "DllCanUnloadNow"));
        ASSERT_NE(m_GetClassObject, nullptr);
        ASSERT_NE(m_CanUnloadNow, nullptr);
    }
    void TearDown() override
    {
        FreeLibrary(m_Module);
        WavebridgeFixture::TearDown();
    }

    // The caller owns the one reference returned. The check is an EXPECT because an ASSERT cannot
    // be used in a function that returns a value, so a failed call is reported and the pointer
    // handed back as it stands.
    IClassFactory* Factory()
    {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(
            m_GetClassObject(asiohost::kDriverClassId, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
        return factory;
    }

    HMODULE m_Module = nullptr;
    LPFNGETCLASSOBJECT m_GetClassObject = nullptr;
    LPFNCANUNLOADNOW m_CanUnloadNow = nullptr;
};

constexpr CLSID kOtherId = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST_F(ComServer, ClassObjectOnlyForTheDriversClassAndFactoryInterfaces)
{
    struct Case
    {
        const char* name;
        const CLSID* classId;
        const IID* iid;
        HRESULT expected;
    } const cases[] = {
        {"factory interface", &asiohost::kDriverClassId, &IID_IClassFactory, S_OK},
        {"unknown interface", &asiohost::kDriverClassId, &IID_IUnknown, S_OK},
        {"another class", &kOtherId, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {"another interface", &asiohost::kDriverClassId, &asiohost::kDriverClassId, E_NOINTERFACE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts null, so a refused request that still hands out an object fails the check below.
        IUnknown* object = nullptr;
        EXPECT_EQ(m_GetClassObject(*c.classId, *c.iid, reinterpret_cast<void**>(&object)), c.expected);
        EXPECT_EQ(object != nullptr, c.expected == S_OK);
        if (object != nullptr)
        {
            // A count of zero shows that the request added exactly one reference and that nothing
            // else holds the factory.
            EXPECT_EQ(object->Release(), 0u);
        }
    }
    EXPECT_EQ(m_GetClassObject(asiohost::kDriverClassId, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ComServer, DriverObjectAnswersItsClassIdWithIasioAndForwardsItsUnknown)
{
    IClassFactory* factory = Factory();
    IUnknown* inner = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    IASIO* asio = nullptr;
    ASSERT_EQ(inner->QueryInterface(asiohost::kDriverClassId, reinterpret_cast<void**>(&asio)), S_OK);
    ASSERT_NE(asio, nullptr);
    IUnknown* again = nullptr;
    ASSERT_EQ(asio->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, inner);
    // Deliberately not null beforehand: the null found afterwards can only have been written by
    // the refused query.
    void* other = &again;
    EXPECT_EQ(inner->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(inner->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // Aggregation asks for the inner unknown or nothing.
    IUnknown* aggregated = nullptr;
    // The inner object serves merely as a non-null outer unknown here; the request is refused for
    // its interface, the driver's class id.
    EXPECT_EQ(factory->CreateInstance(inner, asiohost::kDriverClassId, reinterpret_cast<void**>(&aggregated)),
              E_NOINTERFACE);

    // One object is alive with three references, held by inner, asio and again. All three must go
    // before the last Release can return 0.
    EXPECT_EQ(m_CanUnloadNow(), S_FALSE);
    again->Release();
    asio->Release();
    EXPECT_EQ(inner->Release(), 0u);
    // Only the library's objects and the host's locks hold the server, not a factory.
    EXPECT_EQ(m_CanUnloadNow(), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    // The factory dies with its lock still in force, so the lock count belongs to the library.
    // That is why a different factory can undo it below.
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(m_CanUnloadNow(), S_FALSE) << "the server is locked";
    IClassFactory* unlocker = Factory();
    EXPECT_EQ(unlocker->LockServer(FALSE), S_OK);
    unlocker->Release();
    EXPECT_EQ(m_CanUnloadNow(), S_OK);
}

TEST_F(ComServer, RegistrationWritesNothing)
{
    const std::string before = TheMachine().GetRegistry().SaveText();
    for (const char* name : {"DllRegisterServer", "DllUnregisterServer"})
    {
        // The export is called through the DllCanUnloadNow type because both take no arguments and
        // return an HRESULT.
        auto call = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(m_Module, name));
        ASSERT_NE(call, nullptr) << name;
        EXPECT_EQ(call(), S_OK) << name;
    }
    EXPECT_EQ(TheMachine().GetRegistry().SaveText(), before);
}

} // namespace
