// The device-control library beside the ASIO driver: where the driver loads it from when the
// registry does not name it, and what it reports while a host streams.

#include "WavebridgeFixture.h"

#include "ovframework/Utilities/Storage/ParamValues.h"
#include "paramlink/paramlink.h"
#include "win32/ModuleLoader.h"

#include <vector>

namespace
{

// No library path in the driver's registry view: the library beside the driver is used, and one
// planted in the host program's folder is never loaded.
class UnnamedLibrary : public asiotest::WavebridgeFixture
{
protected:
    void Prepare(sim::ProductInstall& install) const override { install.NativeLibraryPath = false; }
};

TEST_F(UnnamedLibrary, ComesFromTheDriversOwnFolder)
{
    const std::u16string main = sim::ModuleLoader::MainModulePath();
    const std::u16string planted = main.substr(0, main.find_last_of(u'\\') + 1) + u"Paramlink.dll";
    sim::ModuleLoader::Install(planted, "/nonexistent/libParamlink.so");
    asiohost::AsioHost& host = LoadedHost();
    EXPECT_TRUE(host.Init()) << host.Error();
    EXPECT_GT(sim::ModuleLoader::LoadCount(u"Paramlink.dll"), 0);
    EXPECT_EQ(host.Unload(), S_OK);
    sim::ModuleLoader::Uninstall(planted);
}

// The streaming state a host's start and stop give the driver reaches the library's subscribers
// (the control panel) without a request.
using StreamingReport = asiotest::WavebridgeFixture;

TEST_F(StreamingReport, FollowsTheHostsStartAndStop)
{
    struct Subscriber
    {
        std::vector<bool> Streaming;
        static void Callback(void* context, OV::Variant*, OV::Variant* values)
        {
            const auto& list = static_cast<const OV::ParamValues&>(*values);
            for (int i = 0; i < list.GetListCount(); ++i)
            {
                OV::Variant value;
                OV::Variant data;
                int id = -1;
                if (list.GetParamValue(i, value, id, data) == 0 && id == 9)
                {
                    static_cast<Subscriber*>(context)->Streaming.push_back(value.GetBool());
                }
            }
        }
    };
    asiohost::AsioHost& host = LoadedHost();
    ASSERT_TRUE(host.Init()) << host.Error();
    HMODULE library = GetModuleHandleW(reinterpret_cast<LPCWSTR>(u"Paramlink.dll"));
    ASSERT_NE(library, nullptr);
    OV::Variant list;
    OV::Variant id;
    ASSERT_EQ(reinterpret_cast<ZUDI_FindDevices_t>(GetProcAddress(library, "ZUDI_FindDevices"))(nullptr, 0, &list),
              0);
    ASSERT_EQ(list.GetListElement(0, id), 0);
    Subscriber subscriber;
    ASSERT_EQ(reinterpret_cast<ZUDI_ConnectDevice_t>(GetProcAddress(library, "ZUDI_ConnectDevice"))(
                  &id, &Subscriber::Callback, &subscriber),
              0);
    ASSERT_EQ(host.CreateAllBuffers(host.Describe().PreferredSize), ASE_OK);
    ASSERT_EQ(host.Start(), ASE_OK);
    RunForMs(200);
    EXPECT_EQ(subscriber.Streaming, std::vector<bool>{true});
    EXPECT_EQ(host.Stop(), ASE_OK);
    RunForMs(200);
    EXPECT_EQ(subscriber.Streaming, (std::vector<bool>{true, false}));
    EXPECT_EQ(reinterpret_cast<ZUDI_DisconnectDevice_t>(GetProcAddress(library, "ZUDI_DisconnectDevice"))(&id), 0);
    EXPECT_EQ(host.DisposeBuffers(), ASE_OK);
    EXPECT_EQ(host.Unload(), S_OK);
}

} // namespace
