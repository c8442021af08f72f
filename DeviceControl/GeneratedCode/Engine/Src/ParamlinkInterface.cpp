#include "DeviceControl/GeneratedCode/Engine/Inc/ParamlinkInterface.h"

namespace
{

// The process-wide lock, made on first use. It goes with the module that holds it: the ASIO
// driver's copy is deleted when a host unloads the driver, after its last binding is gone.
CRITICAL_SECTION& ProcessLock()
{
    struct Lock
    {
        Lock() { InitializeCriticalSection(&Section); }
        ~Lock() { DeleteCriticalSection(&Section); }
        CRITICAL_SECTION Section;
    };
    static Lock lock;
    return lock.Section;
}

int g_LoadedBindings = 0;

template <class T> T Resolve(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(GetProcAddress(module, name));
}

constexpr char kLibraryName[] = "Paramlink.dll";
constexpr DWORD kModulePathChars = 261;

template <class CharT> DWORD ModuleFileName(HMODULE module, CharT* buffer, DWORD size)
{
    if constexpr (sizeof(CharT) == 1)
    {
        return GetModuleFileNameA(module, buffer, size);
    }
    else
    {
        return GetModuleFileNameW(module, buffer, size);
    }
}

template <class CharT> HMODULE LoadByPath(const CharT* path)
{
    if constexpr (sizeof(CharT) == 1)
    {
        return LoadLibraryA(path);
    }
    else
    {
        return LoadLibraryW(path);
    }
}

template <class CharT> bool IsSeparator(CharT c)
{
    return c == CharT('\\') || c == CharT('/');
}

} // namespace

ParamlinkInterface::~ParamlinkInterface()
{
    if (m_Module == nullptr)
    {
        return;
    }
    LockProcess();
    if (--g_LoadedBindings == 0 && m_ReleaseAll != nullptr)
    {
        m_ReleaseAll();
    }
    FreeLibrary(m_Module);
    m_Module = nullptr;
    UnlockProcess();
}

void ParamlinkInterface::LockProcess()
{
    EnterCriticalSection(&ProcessLock());
}

void ParamlinkInterface::UnlockProcess()
{
    LeaveCriticalSection(&ProcessLock());
}

int ParamlinkInterface::LoadedCount()
{
    LockProcess();
    const int count = g_LoadedBindings;
    UnlockProcess();
    return count;
}

void ParamlinkInterface::Attach(HMODULE module)
{
    m_Module = module;
    if (module == nullptr)
    {
        return;
    }
    ++g_LoadedBindings;
    m_FindDevices = Resolve<ZUDI_FindDevices_t>(module, "ZUDI_FindDevices");
    m_FindRemoteDevices = Resolve<ZUDI_FindRemoteDevices_t>(module, "ZUDI_FindRemoteDevices");
    m_ConnectDevice = Resolve<ZUDI_ConnectDevice_t>(module, "ZUDI_ConnectDevice");
    m_RequestParamRanges = Resolve<ZUDI_RequestParamRanges_t>(module, "ZUDI_RequestParamRanges");
    m_RequestParamValues = Resolve<ZUDI_RequestParamValues_t>(module, "ZUDI_RequestParamValues");
    m_GetParamRanges = Resolve<ZUDI_GetParamRanges_t>(module, "ZUDI_GetParamRanges");
    m_GetParamValues = Resolve<ZUDI_GetParamValues_t>(module, "ZUDI_GetParamValues");
    m_GetParamValue = Resolve<ZUDI_GetParamValue_t>(module, "ZUDI_GetParamValue");
    m_SetParamValue = Resolve<ZUDI_SetParamValue_t>(module, "ZUDI_SetParamValue");
    m_SetParamValues = Resolve<ZUDI_SetParamValues_t>(module, "ZUDI_SetParamValues");
    m_DisconnectDevice = Resolve<ZUDI_DisconnectDevice_t>(module, "ZUDI_DisconnectDevice");
    m_IsDeviceConnected = Resolve<ZUDI_IsDeviceConnected_t>(module, "ZUDI_IsDeviceConnected");
    m_GetDeviceInfo = Resolve<ZUDI_GetDeviceInfo_t>(module, "ZUDI_GetDeviceInfo");
    m_ReleaseAll = Resolve<ZUDI_ReleaseAll_t>(module, "ZUDI_ReleaseAll");
}

int ParamlinkInterface::FindDevices(const GUID* filter, UINT filterCount, OV::Variant* devices)
{
    return m_FindDevices == nullptr ? -1 : m_FindDevices(filter, filterCount, devices);
}

int ParamlinkInterface::FindRemoteDevices(const GUID* filter, UINT filterCount, OV::Variant* devices,
                                          bool oneShot, INT_PTR value, INT a, INT b, INT c, INT d)
{
    return m_FindRemoteDevices == nullptr
               ? -1
               : m_FindRemoteDevices(filter, filterCount, devices, oneShot ? 1 : 0, value, a, b, c, d);
}

int ParamlinkInterface::ConnectDevice(OV::Variant* id, ParamlinkValueCallback callback, void* context)
{
    return m_ConnectDevice == nullptr ? -1 : m_ConnectDevice(id, callback, context);
}

int ParamlinkInterface::RequestParamRanges(OV::Variant* id, OV::ParamRanges* ranges)
{
    return m_RequestParamRanges == nullptr ? -1 : m_RequestParamRanges(id, ranges);
}

int ParamlinkInterface::RequestParamValues(OV::Variant* id, OV::ParamDescriptors* descriptors)
{
    return m_RequestParamValues == nullptr ? -1 : m_RequestParamValues(id, descriptors);
}

int ParamlinkInterface::RequestParamValue(OV::Variant* id, const OV::ParamDescriptor* descriptor)
{
    if (m_RequestParamValues == nullptr)
    {
        return -1;
    }
    OV::ParamDescriptors one;
    one.SetDescriptors(descriptor, 1);
    return m_RequestParamValues(id, &one);
}

int ParamlinkInterface::GetParamRanges(OV::Variant* id, OV::ParamDescriptors* descriptors, OV::ParamRanges* ranges)
{
    return m_GetParamRanges == nullptr ? -1 : m_GetParamRanges(id, descriptors, ranges);
}

int ParamlinkInterface::GetParamValues(OV::Variant* id, OV::ParamDescriptors* descriptors, OV::ParamValues* values)
{
    return m_GetParamValues == nullptr ? -1 : m_GetParamValues(id, descriptors, values);
}

int ParamlinkInterface::GetParamValue(OV::Variant* id, OV::ParamDescriptor* descriptor, OV::Variant* value)
{
    return m_GetParamValue == nullptr ? -1 : m_GetParamValue(id, descriptor, value);
}

int ParamlinkInterface::SetParamValue(OV::Variant* id, OV::ParamDescriptor* descriptor, OV::Variant* value)
{
    return m_SetParamValue == nullptr ? -1 : m_SetParamValue(id, descriptor, value);
}

int ParamlinkInterface::SetParamValues(OV::Variant* id, OV::ParamValues* values)
{
    return m_SetParamValues == nullptr ? -1 : m_SetParamValues(id, values);
}

bool ParamlinkInterface::IsDeviceConnected(OV::Variant* id, bool flag, UINT timeoutMs)
{
    return m_IsDeviceConnected != nullptr && m_IsDeviceConnected(id, flag ? 1 : 0, timeoutMs) == 0;
}

int ParamlinkInterface::DisconnectDevice(OV::Variant* id)
{
    return m_DisconnectDevice == nullptr ? -1 : m_DisconnectDevice(id);
}

int ParamlinkInterface::GetDeviceInfo(OV::Variant* id, DeviceInfo* info, bool flag)
{
    return m_Module == nullptr || m_GetDeviceInfo == nullptr ? -1 : m_GetDeviceInfo(id, info, flag ? 1 : 0);
}

template <class CharT> ParamlinkInterfaceT<CharT>::ParamlinkInterfaceT(const CharT* path, HMODULE ownModule)
{
    const String full = path != nullptr && path[0] != 0 ? String(path) : DefaultPath(ownModule);
    if (full.empty())
    {
        return;
    }
    LockProcess();
    Attach(LoadByPath(full.c_str()));
    UnlockProcess();
}

template <class CharT> typename ParamlinkInterfaceT<CharT>::String ParamlinkInterfaceT<CharT>::DefaultPath(HMODULE module)
{
    CharT buffer[kModulePathChars] = {};
    const DWORD length = ModuleFileName(module, buffer, kModulePathChars);
    // A module path cut short or without a folder would leave the bare file name, which hands the
    // search to the loader: nothing is named then.
    String path(buffer, length < kModulePathChars ? length : 0);
    const auto cut = path.find_last_of(CharT('\\'));
    if (cut == String::npos)
    {
        return {};
    }
    path.erase(cut + 1);
    for (const char* c = kLibraryName; *c != 0; ++c)
    {
        path.push_back(CharT(*c));
    }
    return path;
}

template <class CharT>
typename ParamlinkInterfaceT<CharT>::String ParamlinkInterfaceT<CharT>::LibraryPath(std::basic_string_view<CharT> folder,
                                                                                   std::basic_string_view<CharT> file)
{
    const bool drive = folder.size() >= 3 && folder[1] == CharT(':') && IsSeparator(folder[2]) &&
                       ((folder[0] >= CharT('A') && folder[0] <= CharT('Z')) ||
                        (folder[0] >= CharT('a') && folder[0] <= CharT('z')));
    const bool unc = folder.size() > 2 && IsSeparator(folder[0]) && IsSeparator(folder[1]);
    if (!drive && !unc)
    {
        return {};
    }
    // No component of the folder may climb out of it.
    for (size_t start = 0; start <= folder.size();)
    {
        size_t end = start;
        while (end < folder.size() && !IsSeparator(folder[end]))
        {
            ++end;
        }
        const auto part = folder.substr(start, end - start);
        if (part.size() == 2 && part[0] == CharT('.') && part[1] == CharT('.'))
        {
            return {};
        }
        start = end + 1;
    }
    bool onlyDots = true;
    for (CharT c : file)
    {
        if (IsSeparator(c) || c == CharT(':'))
        {
            return {};
        }
        onlyDots = onlyDots && c == CharT('.');
    }
    if (file.empty() || onlyDots)
    {
        return {};
    }
    String path(folder);
    if (!IsSeparator(path.back()))
    {
        path.push_back(CharT('\\'));
    }
    path.append(file);
    return path;
}

template class ParamlinkInterfaceT<WCHAR>;
template class ParamlinkInterfaceT<char>;
