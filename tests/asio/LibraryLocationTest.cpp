// Where the driver loads the device-control library from when the registry does not name it.

#include "WavebridgeFixture.h"

#include "win32/ModuleLoader.h"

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

} // namespace
