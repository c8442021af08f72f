/*
 * Checks how a binding loads a Windows library by path, shares it with other bindings, and answers
 * when the library or one of its exports is absent. The fixture maps a Windows path to a shared
 * object beside the test program; creating a binding loads it, and destroying the binding gives
 * that load back. Two counts are watched: the class's count of loaded bindings, and the module
 * loader's count of loads, which also includes a load made by the test itself.
 */
#include "DeviceControl/GeneratedCode/Engine/Inc/ParamlinkInterface.h"
#include "tests/support/MachineFixture.h"
#include "win32/ModuleLoader.h"

#include <filesystem>
#include <memory>
#include <string>

namespace
{

constexpr char16_t kInstalled[] = u"C:\\Vendor\\Paramlink.dll";

// Resolved through the running program's own path, so the tests do not depend on the working
// directory.
std::string BesideTest(const char* file)
{
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / file).string();
}

class ParamlinkInterfaceTest : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        sim::ModuleLoader::Install(kInstalled, BesideTest("libPartialParamlink.so"));
    }
    void TearDown() override
    {
        sim::ModuleLoader::Uninstall(kInstalled);
        MachineFixture::TearDown();
    }

    static std::unique_ptr<ParamlinkInterface> Bind(const char16_t* path)
    {
        return std::make_unique<ParamlinkInterfaceT<WCHAR>>(path);
    }
    template <class T> static T Export(const char* name)
    {
        // GetModuleHandleW takes no reference, so looking up an export leaves the load count
        // alone; it answers null when the library is not loaded.
        HMODULE module = GetModuleHandleW(reinterpret_cast<LPCWSTR>(u"Paramlink.dll"));
        return module == nullptr ? nullptr : reinterpret_cast<T>(GetProcAddress(module, name));
    }
};

// The library stays loaded while any binding holds it; only the last one releases it, once, and
// each gives back its own load. The test holds a load of its own to read the library afterwards.
TEST_F(ParamlinkInterfaceTest, LastBindingReleasesAndUnloadsOnce)
{
    HMODULE own = LoadLibraryW(reinterpret_cast<LPCWSTR>(kInstalled));
    ASSERT_NE(own, nullptr);
    auto calls = reinterpret_cast<int (*)()>(GetProcAddress(own, "PartialReleaseAllCalls"));
    // The counter lives in the library and need not start at 0, so the checks below compare with
    // this value.
    const int before = calls();

    auto first = Bind(kInstalled);
    auto second = Bind(kInstalled);
    ASSERT_TRUE(first->IsLoaded() && second->IsLoaded());
    EXPECT_EQ(ParamlinkInterface::LoadedCount(), 2);
    // Two bindings plus the test's own load.
    EXPECT_EQ(sim::ModuleLoader::LoadCount(u"Paramlink.dll"), 3);

    first.reset();
    EXPECT_EQ(calls(), before);
    EXPECT_EQ(sim::ModuleLoader::LoadCount(u"Paramlink.dll"), 2);

    second.reset();
    EXPECT_EQ(calls(), before + 1);
    EXPECT_EQ(sim::ModuleLoader::LoadCount(u"Paramlink.dll"), 1);
    EXPECT_EQ(ParamlinkInterface::LoadedCount(), 0);
    // Comes last, because calls points into the library and must not be used once it is unloaded.
    FreeLibrary(own);
}

// A binding that failed to load counts for nothing: the last binding that did load still releases.
TEST_F(ParamlinkInterfaceTest, FailedBindingDoesNotKeepTheLibraryOrSkipTheRelease)
{
    auto loaded = Bind(kInstalled);
    auto missing = Bind(u"C:\\Nowhere\\Paramlink.dll");
    EXPECT_FALSE(missing->IsLoaded());
    EXPECT_EQ(ParamlinkInterface::LoadedCount(), 1);
    // The failed binding is still alive here. Had it been counted, this would not be the last one
    // and the library would stay loaded.
    loaded.reset();
    EXPECT_EQ(sim::ModuleLoader::LoadCount(u"Paramlink.dll"), 0);
    // Must not take the count below 0, as this binding never raised it.
    missing.reset();
    EXPECT_EQ(ParamlinkInterface::LoadedCount(), 0);
}

// With no library there are no functions to call, so each request has to answer -1, or false for
// the connection query, by itself.
TEST_F(ParamlinkInterfaceTest, MissingLibraryAnswersTheFailureValues)
{
    auto binding = Bind(u"C:\\Nowhere\\Paramlink.dll");
    OV::Variant id;
    OV::Variant out;
    OV::ParamDescriptor descriptor(4);
    OV::ParamDescriptors descriptors;
    OV::ParamValues values;
    OV::ParamRanges ranges;
    DeviceInfo info{};
    EXPECT_EQ(binding->FindDevices(nullptr, 0, &out), -1);
    EXPECT_EQ(binding->FindRemoteDevices(nullptr, 0, &out, true, 0, 1, 1, 0, 0), -1);
    EXPECT_EQ(binding->ConnectDevice(&id, nullptr, nullptr), -1);
    EXPECT_EQ(binding->RequestParamRanges(&id, &ranges), -1);
    EXPECT_EQ(binding->RequestParamValues(&id, &descriptors), -1);
    EXPECT_EQ(binding->RequestParamValue(&id, &descriptor), -1);
    EXPECT_EQ(binding->GetParamRanges(&id, &descriptors, &ranges), -1);
    EXPECT_EQ(binding->GetParamValues(&id, &descriptors, &values), -1);
    EXPECT_EQ(binding->GetParamValue(&id, &descriptor, &out), -1);
    EXPECT_EQ(binding->SetParamValue(&id, &descriptor, &out), -1);
    EXPECT_EQ(binding->SetParamValues(&id, &values), -1);
    EXPECT_FALSE(binding->IsDeviceConnected(&id, true, 500));
    EXPECT_EQ(binding->DisconnectDevice(&id), -1);
    EXPECT_EQ(binding->GetDeviceInfo(&id, &info, false), -1);
}

// Exports the library lacks answer -1 (false); the present ones are called, with the arguments
// unchanged; a single request goes out as a list of exactly one descriptor.
TEST_F(ParamlinkInterfaceTest, MissingExportsAnswerFailureAndPresentOnesAreCalled)
{
    auto binding = Bind(kInstalled);
    OV::Variant id;
    OV::Variant out;
    // 7 is the library's own answer, distinct from the failure value -1, so it proves that the
    // call arrived.
    EXPECT_EQ(binding->FindDevices(nullptr, 0, &out), 7);
    EXPECT_EQ(binding->ConnectDevice(&id, nullptr, nullptr), -1);
    EXPECT_FALSE(binding->IsDeviceConnected(&id, true, 500));
    DeviceInfo info{};
    EXPECT_EQ(binding->GetDeviceInfo(&id, &info, false), -1);
    OV::ParamDescriptor statusText(-8);
    EXPECT_EQ(binding->RequestParamValue(&id, &statusText), 0);
    // Read from the library itself, which binding still keeps loaded.
    EXPECT_EQ(Export<int (*)()>("PartialLastRequestRecords")(), 1);
}

TEST_F(ParamlinkInterfaceTest, DefaultPathIsBesideTheGivenModule)
{
    sim::ModuleLoader::SetMainModulePath(u"C:\\Program Files\\Panel\\Panel.exe");
    // A null module means the running program: the folder is kept and Panel.exe is replaced.
    EXPECT_EQ(ParamlinkInterfaceT<WCHAR>::DefaultPath(nullptr), u"C:\\Program Files\\Panel\\Paramlink.dll");
    EXPECT_EQ(ParamlinkInterfaceT<char>::DefaultPath(nullptr), "C:\\Program Files\\Panel\\Paramlink.dll");
    sim::ModuleLoader::Install(u"C:\\Program Files\\Panel\\Paramlink.dll", BesideTest("libPartialParamlink.so"));
    ParamlinkInterfaceT<char> narrow(nullptr);
    EXPECT_TRUE(narrow.IsLoaded());
    sim::ModuleLoader::Uninstall(u"C:\\Program Files\\Panel\\Paramlink.dll");

    // A program path longer than the buffer names no library at all, never the bare file name the
    // loader would search for; a library of that name where a search finds it stays unloaded.
    sim::ModuleLoader::SetMainModulePath(u"C:\\" + std::u16string(300, u'p') + u"\\Panel.exe");
    // The program path has 3 + 300 + 10 = 313 characters.
    EXPECT_EQ(ParamlinkInterfaceT<WCHAR>::DefaultPath(nullptr), u"");
    EXPECT_EQ(ParamlinkInterfaceT<char>::DefaultPath(nullptr), "");
    sim::ModuleLoader::Install(u"Paramlink.dll", BesideTest("libPartialParamlink.so"));
    // If the bare file name were passed on, the entry just installed would be found and loaded.
    ParamlinkInterfaceT<char> cutShort(nullptr);
    EXPECT_FALSE(cutShort.IsLoaded());
    sim::ModuleLoader::Uninstall(u"Paramlink.dll");
}

TEST_F(ParamlinkInterfaceTest, LibraryPathAcceptsOnlyAnAbsoluteFolderAndAPlainFileName)
{
    struct Case
    {
        const char* folder;
        const char* file;
        const char* expected;
    };
    // A backslash is added between folder and file only where the folder does not end in one, and
    // a network share counts as absolute. An empty result refuses a relative or empty folder, a
    // drive letter without a backslash, which depends on that drive's current folder, a .. step,
    // and a file name that is empty or holds a separator or a drive.
    const Case cases[] = {
        {"C:\\Program Files\\Orvane", "Paramlink.dll", "C:\\Program Files\\Orvane\\Paramlink.dll"},
        {"C:\\Program Files\\Orvane\\", "Paramlink.dll", "C:\\Program Files\\Orvane\\Paramlink.dll"},
        {"\\\\server\\share", "Paramlink.dll", "\\\\server\\share\\Paramlink.dll"},
        {"Program Files\\Orvane", "Paramlink.dll", ""},
        {"C:Orvane", "Paramlink.dll", ""},
        {"C:\\Orvane\\..\\Windows", "Paramlink.dll", ""},
        {"C:\\Orvane", "..\\Paramlink.dll", ""},
        {"C:\\Orvane", "sub/Paramlink.dll", ""},
        {"C:\\Orvane", "D:Paramlink.dll", ""},
        {"C:\\Orvane", "..", ""},
        {"C:\\Orvane", "", ""},
        {"", "Paramlink.dll", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.folder) + " | " + c.file);
        EXPECT_EQ(ParamlinkInterfaceT<char>::LibraryPath(c.folder, c.file), c.expected);
    }
}

} // namespace
