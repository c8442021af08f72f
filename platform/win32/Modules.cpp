/*
 * Serves the Windows module functions from the host's dynamic linker and a small table of built-in
 * modules. Loading turns a Windows name into a built-in or a host file opened with dlopen and
 * files it under an invented handle; symbol, path and address queries start from that handle, and
 * FreeLibrary counts it down again. The handle table, search folders and installed paths sit in
 * one Loader behind a plain std::mutex, so a function that holds the lock must not call another
 * that takes it.
 */
#include "win32/Avrt.h"
#include "win32/ModuleLoader.h"
#include "win32/PathMap.h"
#include "win32/TextConvert.h"
#include "win32/Win32Process.h"
#include "win32/WinBase.h"

#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace
{

// Handles are plain numbers, not host addresses. Loaded modules start at kFirstModule and step by
// kModuleStride, so the first is 0x10000000 and the second 0x10010000. The next number only grows,
// so freeing a module does not make its handle available again.
constexpr ULONG_PTR kMainModule = 0x00400000;
constexpr ULONG_PTR kFirstModule = 0x10000000;
constexpr ULONG_PTR kModuleStride = 0x10000;

struct Export
{
    const char* name;
    FARPROC proc;
};

template <class F> FARPROC Proc(F* function)
{
    return reinterpret_cast<FARPROC>(function);
}

struct Builtin
{
    // Must have the form BaseOf produces, upper case without extension, or FindBuiltin cannot
    // match it.
    std::u16string_view base; // folded, without ".dll"
    std::u16string_view fileName;
    bool alwaysLoaded; // part of every process, so GetModuleHandle finds it unloaded
    std::vector<Export> exports;
};

const std::vector<Builtin>& Builtins()
{
    // Built once and never changed: FixedHandle derives handles from an entry's position, modules
    // keep pointers to entries, and GetProcAddress reads the exports after releasing the lock.
    static const std::vector<Builtin> builtins = {
        {u"KERNEL32",
         u"kernel32.dll",
         true,
         {{"IsWow64Process", Proc(&IsWow64Process)},
          {"GetCurrentProcess", Proc(&GetCurrentProcess)},
          {"GetLastError", Proc(&GetLastError)}}},
        {u"AVRT",
         u"avrt.dll",
         false,
         {{"AvSetMmThreadCharacteristicsA", Proc(&AvSetMmThreadCharacteristicsA)},
          {"AvSetMmThreadPriority", Proc(&AvSetMmThreadPriority)},
          {"AvRevertMmThreadCharacteristics", Proc(&AvRevertMmThreadCharacteristics)}}},
    };
    return builtins;
}

struct Module
{
    std::u16string path;     // Windows path GetModuleFileName answers
    std::u16string fileName; // folded, for GetModuleHandle and LoadCount
    // Exactly one of builtin and library is set: a built-in has no dlopen handle, and a host
    // module has no export table.
    const Builtin* builtin = nullptr;
    void* library = nullptr;
    int count = 0;
};

struct Loader
{
    std::mutex lock;
    std::u16string mainPath;
    std::vector<std::string> folders;
    std::map<std::u16string, std::string> installed; // folded Windows path -> host file
    std::map<std::u16string, bool> removed;          // folded builtin base -> removed
    std::map<ULONG_PTR, Module> modules;
    ULONG_PTR next = kFirstModule;

    Loader()
    {
        // Derives the defaults from the running executable: /opt/app/host gives the search folder
        // /opt/app and the main path C:\Program\host.exe. If the link cannot be read, no folder is
        // added, and bare names of host modules resolve only through installed entries until
        // AddSearchFolder is called.
        std::error_code error;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error)
        {
            folders.push_back(exe.parent_path().string());
            mainPath = u"C:\\Program\\" + sim::Utf8ToUtf16(exe.stem().string()) + u".exe";
        }
        else
        {
            mainPath = u"C:\\Program\\program.exe";
        }
    }
};

Loader& State()
{
    static Loader loader;
    return loader;
}

std::u16string_view FileNameOf(std::u16string_view path)
{
    const std::size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

std::u16string BaseOf(std::u16string_view fileName)
{
    std::u16string base = sim::FoldCase(fileName);
    // The length test keeps a name that is just ".dll" whole; "avrt.dll" folds to AVRT.DLL and
    // loses four characters to give AVRT.
    if (base.size() > 4 && base.compare(base.size() - 4, 4, u".DLL") == 0)
    {
        base.resize(base.size() - 4);
    }
    return base;
}

// Windows adds ".dll" to a name without an extension.
std::u16string WithExtension(std::u16string_view fileName)
{
    std::u16string name(fileName);
    if (name.find(u'.') == std::u16string::npos)
    {
        name += u".dll";
    }
    return name;
}

bool IsFile(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Module names are case-insensitive while the host's files are not.
std::string FindInFolder(const std::string& folder, const std::string& name)
{
    const std::u16string wanted = sim::FoldCase(sim::Utf8ToUtf16(name));
    std::error_code error;
    // A folder that cannot be opened sets error and yields no entries, so the result is empty. If
    // two files differ only in case, the first one the host lists wins.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    {
        if (sim::FoldCase(sim::Utf8ToUtf16(entry.path().filename().string())) == wanted &&
            IsFile(entry.path().string()))
        {
            return entry.path().string();
        }
    }
    return {};
}

const Builtin* FindBuiltin(Loader& loader, std::u16string_view fileName)
{
    const std::u16string base = BaseOf(fileName);
    for (const auto& builtin : Builtins())
    {
        // operator[] may insert an entry into removed, so the lock must be held even though this
        // is a lookup.
        if (builtin.base == base && !loader.removed[base])
        {
            return &builtin;
        }
    }
    return nullptr;
}

// Host file for a name; lock held.
std::string Locate(Loader& loader, std::u16string_view name)
{
    const std::u16string_view fileName = FileNameOf(name);
    // The extension is replaced by host naming: Paramlink.dll gives libParamlink.so, then
    // Paramlink.so. Without a dot find_last_of returns npos and substr keeps the whole name.
    const std::string base = sim::Utf16ToUtf8(fileName.substr(0, fileName.find_last_of(u'.')));
    const std::string candidates[] = {"lib" + base + ".so", base + ".so"};
    // Installed paths win over the searches below and are matched on the whole name as passed,
    // ignoring case, so Install needs the same spelling the caller will load.
    auto installed = loader.installed.find(sim::FoldCase(name));
    if (installed != loader.installed.end())
    {
        return installed->second;
    }
    // The sizes differ only if FileNameOf cut off a folder. Such a name is looked for in its own
    // mapped folder and does not fall back to the search folders.
    if (fileName.size() != name.size())
    {
        std::string host;
        if (!sim::PathMap::ToHost(name, host))
        {
            return {};
        }
        if (IsFile(host))
        {
            return host;
        }
        const std::string folder = std::filesystem::path(host).parent_path().string();
        for (const auto& candidate : candidates)
        {
            if (std::string found = FindInFolder(folder, candidate); !found.empty())
            {
                return found;
            }
        }
        return {};
    }
    // Folder order outranks spelling: both candidates are tried in one folder before the next, so
    // an earlier folder's Paramlink.so beats a later folder's libParamlink.so.
    for (const auto& folder : loader.folders)
    {
        for (const auto& candidate : candidates)
        {
            if (std::string found = FindInFolder(folder, candidate); !found.empty())
            {
                return found;
            }
        }
    }
    return {};
}

HMODULE AsHandle(ULONG_PTR value)
{
    return reinterpret_cast<HMODULE>(value);
}

// The always-loaded builtins have fixed handles below the loaded modules.
ULONG_PTR FixedHandle(const Builtin* builtin)
{
    // The handle comes from the entry's index: KERNEL32 at index 0 gets 0x10000000 - 0x10000 =
    // 0x0FFF0000. The pointer must refer to an element of Builtins(), or the subtraction has no
    // meaning.
    return kFirstModule - kModuleStride * (1 + static_cast<ULONG_PTR>(builtin - Builtins().data()));
}

// Recognises a constant handle by its number alone. A built-in removed through SetBuiltinPresent
// still resolves here, so handles obtained earlier keep working.
const Builtin* FixedBuiltin(ULONG_PTR handle)
{
    for (const auto& builtin : Builtins())
    {
        if (builtin.alwaysLoaded && handle == FixedHandle(&builtin))
        {
            return &builtin;
        }
    }
    return nullptr;
}

HMODULE Load(std::u16string_view name)
{
    if (name.empty())
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Loader& loader = State();
    std::lock_guard lock(loader.lock);
    const std::u16string fileName = WithExtension(FileNameOf(name));
    const bool bare = FileNameOf(name).size() == name.size();
    // Only bare names can mean a built-in; C:\App\avrt.dll is treated as a host module.
    const Builtin* builtin = bare ? FindBuiltin(loader, fileName) : nullptr;
    if (builtin != nullptr && builtin->alwaysLoaded)
    {
        return AsHandle(FixedHandle(builtin));
    }
    void* library = nullptr;
    if (builtin == nullptr)
    {
        const std::string host = Locate(loader, name);
        // RTLD_NOW makes unresolved functions fail here rather than at a later call, and
        // RTLD_LOCAL keeps the module's symbols from satisfying libraries loaded afterwards.
        library = host.empty() ? nullptr : ::dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
        {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
    }
    // dlopen returns the same handle for an object that is already open, so two Windows names for
    // one host file share a module, which keeps the path and file name of its first load.
    for (auto& [handle, module] : loader.modules)
    {
        if ((builtin != nullptr && module.builtin == builtin) ||
            (library != nullptr && module.library == library))
        {
            // dlopen counted this load too; FreeLibrary balances each one.
            ++module.count;
            return AsHandle(handle);
        }
    }
    Module module;
    module.builtin = builtin;
    module.library = library;
    module.count = 1;
    module.fileName = sim::FoldCase(fileName);
    if (bare)
    {
        const std::u16string main = loader.mainPath;
        module.path = main.substr(0, main.size() - FileNameOf(main).size()) + fileName;
    }
    else
    {
        module.path = name;
    }
    const ULONG_PTR handle = loader.next;
    loader.next += kModuleStride;
    loader.modules.emplace(handle, std::move(module));
    return AsHandle(handle);
}

// Looks up by file name only, ignoring any folder, and does not raise the count, so the caller
// must not balance it with FreeLibrary. Table entries are tried before always-loaded built-ins.
HMODULE Find(std::u16string_view name)
{
    Loader& loader = State();
    std::lock_guard lock(loader.lock);
    const std::u16string fileName = sim::FoldCase(WithExtension(FileNameOf(name)));
    for (const auto& [handle, module] : loader.modules)
    {
        if (module.fileName == fileName)
        {
            return AsHandle(handle);
        }
    }
    const Builtin* builtin = FindBuiltin(loader, fileName);
    if (builtin != nullptr && builtin->alwaysLoaded)
    {
        return AsHandle(FixedHandle(builtin));
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

template <class Char> DWORD CopyName(const std::basic_string<Char>& name, Char* buffer, DWORD size)
{
    if (buffer == nullptr || size == 0)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A name as long as the buffer is also cut, since the terminator needs a place: four
    // characters with size 4 copy three plus a zero and return 4. Returning size itself is how the
    // caller learns of the cut.
    if (name.size() >= size)
    {
        std::memcpy(buffer, name.data(), (size - 1) * sizeof(Char));
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(Char));
    return static_cast<DWORD>(name.size());
}

bool ModulePath(HMODULE module, std::u16string& path)
{
    Loader& loader = State();
    std::lock_guard lock(loader.lock);
    const auto handle = reinterpret_cast<ULONG_PTR>(module);
    if (module == nullptr || handle == kMainModule)
    {
        path = loader.mainPath;
        return true;
    }
    if (const Builtin* builtin = FixedBuiltin(handle))
    {
        path = u"C:\\Windows\\System32\\" + std::u16string(builtin->fileName);
        return true;
    }
    auto it = loader.modules.find(handle);
    if (it == loader.modules.end())
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return false;
    }
    path = it->second.path;
    return true;
}

} // namespace

namespace sim
{

std::u16string ModuleLoader::MainModulePath()
{
    Loader& loader = State();
    std::lock_guard lock(loader.lock);
    return loader.mainPath;
}

void ModuleLoader::SetMainModulePath(std::u16string_view path)
{
    Loader& loader = State();
    std::lock_guard lock(loader.lock);
    loader.mainPath = path;
}

void ModuleLoader::AddSearchFolder(const std::string& hostFolder)
{
    Loader& loader = State();
    std::lock_guard lock(loader.lock);
    loader.folders.push_back(hostFolder);
}

// Replaces an earlier entry for the same path. The host file is not checked here, so a wrong one
// shows up as ERROR_MOD_NOT_FOUND from a later load.
void ModuleLoader::Install(std::u16string_view path, const std::string& hostFile)
{
    Loader& loader = State();
    std::lock_guard lock(loader.lock);
    loader.installed[FoldCase(path)] = hostFile;
}

void ModuleLoader::Uninstall(std::u16string_view path)
{
    Loader& loader = State();
    std::lock_guard lock(loader.lock);
    loader.installed.erase(FoldCase(path));
}

// Hides a built-in from lookups by name. While it is hidden, loading its name goes on to the host
// file search; an avrt loaded before stays in the table and usable.
void ModuleLoader::SetBuiltinPresent(std::u16string_view name, bool present)
{
    Loader& loader = State();
    std::lock_guard lock(loader.lock);
    loader.removed[BaseOf(name)] = !present;
}

int ModuleLoader::LoadCount(std::u16string_view fileName)
{
    Loader& loader = State();
    std::lock_guard lock(loader.lock);
    const std::u16string folded = FoldCase(WithExtension(fileName));
    for (const auto& entry : loader.modules)
    {
        if (entry.second.fileName == folded)
        {
            return entry.second.count;
        }
    }
    return 0;
}

} // namespace sim

namespace sim
{

const void* ModuleLoader::HostAddress(HMODULE module)
{
    const auto handle = reinterpret_cast<ULONG_PTR>(module);
    if (handle == kMainModule)
    {
        // The first object the dynamic linker lists is the program.
        const void* address = nullptr;
        ::dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* result) {
                // The first PT_LOAD segment is mapped at the object's load offset plus p_vaddr,
                // which gives an address inside the program.
                for (int i = 0; i < info->dlpi_phnum; ++i)
                {
                    if (info->dlpi_phdr[i].p_type == PT_LOAD)
                    {
                        *static_cast<const void**>(result) =
                            reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
                        break;
                    }
                }
                return 1;
            },
            &address);
        return address;
    }
    Loader& loader = State();
    std::lock_guard lock(loader.lock);
    auto it = loader.modules.find(handle);
    if (it == loader.modules.end() || it->second.library == nullptr)
    {
        return nullptr;
    }
    link_map* map = nullptr;
    if (::dlinfo(it->second.library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
    {
        return nullptr;
    }
    // l_ld points at the object's dynamic section, which lies inside its mapped image, so the
    // address holds only while the module stays loaded.
    return map->l_ld;
}

} // namespace sim

extern "C"
{

    HMODULE WINAPI LoadLibraryA(LPCSTR fileName)
    {
        return Load(fileName == nullptr ? std::u16string() : sim::Utf8ToUtf16(fileName));
    }

    HMODULE WINAPI LoadLibraryW(LPCWSTR fileName)
    {
        return Load(fileName == nullptr ? std::u16string_view()
                                        : std::u16string_view(fileName, sim::Utf16Length(fileName)));
    }

    // Each call undoes one load: dlclose drops the linker's reference, and the entry goes when its
    // count reaches zero. Entries for built-ins have no library and are only counted.
    BOOL WINAPI FreeLibrary(HMODULE module)
    {
        Loader& loader = State();
        std::lock_guard lock(loader.lock);
        const auto handle = reinterpret_cast<ULONG_PTR>(module);
        if (handle == kMainModule || FixedBuiltin(handle) != nullptr)
        {
            return TRUE;
        }
        auto it = loader.modules.find(handle);
        if (it == loader.modules.end())
        {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        if (it->second.library != nullptr)
        {
            ::dlclose(it->second.library);
        }
        if (--it->second.count == 0)
        {
            loader.modules.erase(it);
        }
        return TRUE;
    }

    FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName)
    {
        // Ordinals (values below 64K) are not supported.
        if (procName == nullptr || reinterpret_cast<ULONG_PTR>(procName) < 0x10000)
        {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        Loader& loader = State();
        std::unique_lock lock(loader.lock);
        const auto handle = reinterpret_cast<ULONG_PTR>(module);
        const Builtin* builtin = FixedBuiltin(handle);
        void* library = nullptr;
        if (builtin == nullptr)
        {
            auto it = loader.modules.find(handle);
            if (it == loader.modules.end())
            {
                SetLastError(ERROR_MOD_NOT_FOUND);
                return nullptr;
            }
            builtin = it->second.builtin;
            library = it->second.library;
        }
        // The lookup itself needs no lock, because the built-in tables never change and library is
        // a local copy. The caller must keep the module loaded until dlsym is done.
        lock.unlock();
        if (builtin != nullptr)
        {
            for (const auto& item : builtin->exports)
            {
                if (std::strcmp(item.name, procName) == 0)
                {
                    return item.proc;
                }
            }
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        void* symbol = ::dlsym(library, procName);
        if (symbol == nullptr)
        {
            SetLastError(ERROR_PROC_NOT_FOUND);
        }
        return reinterpret_cast<FARPROC>(symbol);
    }

    HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName)
    {
        return moduleName == nullptr ? AsHandle(kMainModule) : Find(sim::Utf8ToUtf16(moduleName));
    }

    HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName)
    {
        return moduleName == nullptr ? AsHandle(kMainModule)
                                     : Find(std::u16string_view(moduleName, sim::Utf16Length(moduleName)));
    }

    // With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS moduleName is an address, not a string.
    // Otherwise the work goes to GetModuleHandleW, which has to run before the lock is taken
    // because Find takes it itself.
    BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module)
    {
        if (module == nullptr)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *module = nullptr;
        if ((flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0)
        {
            *module = GetModuleHandleW(moduleName);
        }
        else
        {
            // The module whose image holds the address: the program's own, or a loaded library.
            Dl_info info = {};
            link_map* object = nullptr;
            if (::dladdr1(moduleName, &info, reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) == 0 ||
                object == nullptr)
            {
                SetLastError(ERROR_MOD_NOT_FOUND);
                return FALSE;
            }
            Loader& loader = State();
            std::lock_guard lock(loader.lock);
            for (auto& [handle, entry] : loader.modules)
            {
                link_map* loaded = nullptr;
                if (entry.library != nullptr && ::dlinfo(entry.library, RTLD_DI_LINKMAP, &loaded) == 0 &&
                    loaded == object)
                {
                    // RTLD_NOLOAD adds a reference to the already open object without loading it.
                    // The returned handle is not stored because it equals entry.library, through
                    // which FreeLibrary later closes it.
                    if ((flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) == 0 &&
                        ::dlopen(object->l_name, RTLD_NOW | RTLD_NOLOAD) != nullptr)
                    {
                        ++entry.count;
                    }
                    *module = AsHandle(handle);
                    break;
                }
            }
            // The head of the linker's list is the program itself. An address in a library that is
            // not in the table, such as the C library, ends in ERROR_MOD_NOT_FOUND.
            if (*module == nullptr && object->l_prev == nullptr)
            {
                *module = AsHandle(kMainModule);
            }
        }
        if (*module == nullptr)
        {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        return TRUE;
    }

    DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size)
    {
        std::u16string path;
        return ModulePath(module, path) ? CopyName(sim::Utf16ToUtf8(path), fileName, size) : 0;
    }

    DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
    {
        std::u16string path;
        return ModulePath(module, path) ? CopyName(path, fileName, size) : 0;
    }

    HANDLE WINAPI GetCurrentProcess()
    {
        // The Windows pseudo-handle for the current process is -1, the same value as
        // INVALID_HANDLE_VALUE, so this is not an error result.
        return INVALID_HANDLE_VALUE;
    }

    BOOL WINAPI IsWow64Process(HANDLE process, PBOOL wow64)
    {
        if (process != GetCurrentProcess() || wow64 == nullptr)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *wow64 = sim::Win32Process::Current().WordSizeBits() == 32 ? TRUE : FALSE;
        return TRUE;
    }

} // extern "C"
