/*
 * Exercises the Win32 module calls against the simulated loader, using a shared test library and
 * the built-in kernel32 and avrt modules. Each test follows a handle from load through export
 * lookup to release, and checks the loader's own count beside what the API answers. Load counts,
 * installed paths, built-in presence and the process word size live outside the test bodies. The
 * tests therefore free what they load and put changed settings back before they end, because a
 * leftover load or a removed built-in would alter the counts and lookups that follow.
 */
#include "win32/Avrt.h"
#include "win32/ModuleLoader.h"
#include "win32/PathMap.h"
#include "win32/Win32Process.h"
#include "win32/windows.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace
{

using CallFn = int (*)(int);
using CountFn = int (*)();

TEST(Modules, LoadsSharedLibraryByWindowsNameAndCountsLoads)
{
    HMODULE first = LoadLibraryA("TestModule.dll");
    ASSERT_NE(first, nullptr);
    // Module names match without regard to case, and a missing extension stands for .dll, so this
    // second load answers the same handle and raises the count to 2.
    HMODULE second = LoadLibraryW(u"testmodule");
    EXPECT_EQ(second, first);
    EXPECT_EQ(sim::ModuleLoader::LoadCount(u"TestModule.dll"), 2);
    EXPECT_EQ(GetModuleHandleW(u"TESTMODULE.DLL"), first);

    auto call = reinterpret_cast<CallFn>(GetProcAddress(first, "TestModuleCall"));
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call(21), 42);
    // Export names, unlike module names, are case-sensitive.
    EXPECT_EQ(GetProcAddress(first, "testmodulecall"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));

    // A bare name reports the main module's folder.
    WCHAR path[MAX_PATH];
    const std::u16string main = sim::ModuleLoader::MainModulePath();
    // The +1 keeps the backslash: a main module at C:\Dir\Main.exe would give
    // C:\Dir\TestModule.dll.
    const std::u16string expected = main.substr(0, main.find_last_of(u'\\') + 1) + u"TestModule.dll";
    EXPECT_EQ(GetModuleFileNameW(first, path, MAX_PATH), expected.size());
    EXPECT_EQ(std::u16string(path), expected);

    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(sim::ModuleLoader::LoadCount(u"TestModule.dll"), 1);
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(sim::ModuleLoader::LoadCount(u"TestModule.dll"), 0);
    EXPECT_EQ(GetModuleHandleW(u"TestModule.dll"), nullptr);
    // The count reached zero above, so the handle no longer names a loaded module and a further
    // free is refused.
    EXPECT_FALSE(FreeLibrary(second));
}

// A module finds itself from an address in its own image (so it can look beside its own file);
// an address in the program answers the main module, one in no image fails.
TEST(Modules, HandleFromAnAddressInTheImage)
{
    HMODULE loaded = LoadLibraryA("TestModule.dll");
    ASSERT_NE(loaded, nullptr);
    const auto inModule = reinterpret_cast<LPCWSTR>(GetProcAddress(loaded, "TestModuleCall"));
    const DWORD fromAddress = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    HMODULE found = nullptr;
    // With the FROM_ADDRESS flag the second argument is an address, not a name, hence the cast of
    // a function pointer to a string type. UNCHANGED_REFCOUNT means no FreeLibrary is owed for
    // this handle.
    ASSERT_TRUE(GetModuleHandleExW(fromAddress, inModule, &found));
    EXPECT_EQ(found, loaded);
    EXPECT_EQ(sim::ModuleLoader::LoadCount(u"TestModule.dll"), 1);
    // Without UNCHANGED_REFCOUNT the caller holds a load of its own.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, inModule, &found));
    EXPECT_EQ(sim::ModuleLoader::LoadCount(u"TestModule.dll"), 2);
    EXPECT_TRUE(FreeLibrary(found));

    // Static storage places the variable in the program's own image; the plain local below lives
    // on the stack, outside every image.
    static const int inProgram = 0;
    ASSERT_TRUE(GetModuleHandleExW(fromAddress, reinterpret_cast<LPCWSTR>(&inProgram), &found));
    EXPECT_EQ(found, GetModuleHandleW(nullptr));
    const int onStack = 0;
    EXPECT_FALSE(GetModuleHandleExW(fromAddress, reinterpret_cast<LPCWSTR>(&onStack), &found));
    // The previous call left the main module in found, so a null here shows that the failing call
    // clears the output.
    EXPECT_EQ(found, nullptr);
    EXPECT_TRUE(FreeLibrary(loaded));
    EXPECT_EQ(sim::ModuleLoader::LoadCount(u"TestModule.dll"), 0);
}

TEST(Modules, FullPathResolvesOnlyThroughInstallOrTheDrives)
{
    EXPECT_EQ(LoadLibraryW(u"C:\\Program Files\\Vendor\\TestModule.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(LoadLibraryW(u"Missing.dll"), nullptr);

    const std::u16string installed = u"C:\\Program Files\\Vendor\\Paramlink.dll";
    // The host library is looked up beside the running test executable, so it has to be built into
    // the same directory.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    sim::ModuleLoader::Install(installed, program + "/libTestModule.so");
    HMODULE module = LoadLibraryA("C:\\Program Files\\Vendor\\Paramlink.dll");
    ASSERT_NE(module, nullptr);
    char path[MAX_PATH];
    EXPECT_EQ(GetModuleFileNameA(module, path, MAX_PATH), installed.size());
    EXPECT_STREQ(path, "C:\\Program Files\\Vendor\\Paramlink.dll");
    // Too small a buffer: cut, terminated, size answered.
    EXPECT_EQ(GetModuleFileNameA(module, path, 4), 4u);
    // A buffer of 4 holds three characters and the terminator, yet the answer is the buffer size
    // 4, not the copied length 3.
    EXPECT_STREQ(path, "C:\\");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(FreeLibrary(module));
    sim::ModuleLoader::Uninstall(installed);

    // A module copied onto the simulated drive loads from there.
    std::string host;
    ASSERT_TRUE(sim::PathMap::ToHost(u"C:\\Apps\\Copy\\Other.dll", host));
    // copy_file does not create missing directories, so the parent has to exist first.
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::filesystem::copy_file(program + "/libTestModule.so", host,
                               std::filesystem::copy_options::overwrite_existing);
    module = LoadLibraryW(u"C:\\Apps\\Copy\\Other.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "TestModuleCalls"), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(Modules, BuiltinsCanBeRemoved)
{
    HMODULE kernel = GetModuleHandleA("kernel32");
    ASSERT_NE(kernel, nullptr);
    auto isWow64 = reinterpret_cast<BOOL (*)(HANDLE, PBOOL)>(GetProcAddress(kernel, "IsWow64Process"));
    ASSERT_NE(isWow64, nullptr);
    // Starts as TRUE so that a call which never writes the result fails the 64-bit check.
    BOOL wow64 = TRUE;
    sim::Win32Process::Current().SetWordSizeBits(64);
    ASSERT_TRUE(isWow64(GetCurrentProcess(), &wow64));
    EXPECT_FALSE(wow64);
    sim::Win32Process::Current().SetWordSizeBits(32);
    ASSERT_TRUE(isWow64(GetCurrentProcess(), &wow64));
    EXPECT_TRUE(wow64);
    // Back to 64 bits, since the word size belongs to the process object and outlasts this block.
    sim::Win32Process::Current().SetWordSizeBits(64);

    HMODULE avrt = LoadLibraryA("avrt.dll");
    ASSERT_NE(avrt, nullptr);
    // Taking the type from the header's declaration keeps the pointer's signature in step with the
    // function it is cast to.
    auto set = reinterpret_cast<decltype(&AvSetMmThreadCharacteristicsA)>(
        GetProcAddress(avrt, "AvSetMmThreadCharacteristicsA"));
    auto revert = reinterpret_cast<decltype(&AvRevertMmThreadCharacteristics)>(
        GetProcAddress(avrt, "AvRevertMmThreadCharacteristics"));
    ASSERT_NE(set, nullptr);
    ASSERT_NE(revert, nullptr);
    DWORD index = 0;
    HANDLE task = set("Pro Audio", &index);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(sim::ActiveMmcssTasks(), 1);
    EXPECT_TRUE(revert(task));
    // A task handle is used up by its first revert; the second is refused and the active count
    // stays at 0.
    EXPECT_FALSE(revert(task));
    EXPECT_EQ(sim::ActiveMmcssTasks(), 0);
    EXPECT_TRUE(FreeLibrary(avrt));
    EXPECT_EQ(GetModuleHandleA("avrt.dll"), nullptr);

    // The avrt load was released above, so the failed load below tests its absence and not an old
    // handle. Both built-ins must be restored afterwards, because the switch is static loader
    // state.
    sim::ModuleLoader::SetBuiltinPresent(u"avrt.dll", false);
    sim::ModuleLoader::SetBuiltinPresent(u"kernel32", false);
    EXPECT_EQ(LoadLibraryA("avrt.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleA("kernel32"), nullptr);
    sim::ModuleLoader::SetBuiltinPresent(u"avrt.dll", true);
    sim::ModuleLoader::SetBuiltinPresent(u"kernel32", true);
    EXPECT_NE(GetModuleHandleA("kernel32.dll"), nullptr);
}

} // namespace
