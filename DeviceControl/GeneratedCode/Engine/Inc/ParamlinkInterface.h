#pragma once

// The one binding to the device-control library Paramlink: loads it by path, resolves its
// fourteen exports and offers one virtual operation per export, answering a fixed failure value
// (-1, false) when the library or the export is missing. Only the loading depends on the text
// width: the control panel constructs ParamlinkInterfaceT<WCHAR> (LoadLibraryW, GetModuleFileNameW);
// the ASIO driver gets the 8-bit build by constructing ParamlinkInterfaceT<char> (LoadLibraryA,
// GetModuleFileNameA), linking the ParamlinkBinding library; both share these operations and Variant.
// Each binding that loaded the library holds one load of it; the last of them calls
// ZUDI_ReleaseAll before its unload. That count and the loads are changed under one
// process-wide lock (hosts create and release drivers on different threads).

#include "ovframework/Utilities/Storage/ParamValues.h"
#include "paramlink/paramlink.h"
#include "win32/windows.h"

#include <string>
#include <string_view>

class ParamlinkInterface
{
public:
    virtual ~ParamlinkInterface();
    ParamlinkInterface(const ParamlinkInterface&) = delete;
    ParamlinkInterface& operator=(const ParamlinkInterface&) = delete;

    virtual int FindDevices(const GUID* filter, UINT filterCount, OV::Variant* devices);
    virtual int FindRemoteDevices(const GUID* filter, UINT filterCount, OV::Variant* devices, bool oneShot,
                                  INT_PTR value, INT a, INT b, INT c, INT d);
    virtual int ConnectDevice(OV::Variant* id, ParamlinkValueCallback callback, void* context);
    virtual int RequestParamRanges(OV::Variant* id, OV::ParamRanges* ranges);
    virtual int RequestParamValues(OV::Variant* id, OV::ParamDescriptors* descriptors);
    // Sends a list of exactly this one descriptor.
    virtual int RequestParamValue(OV::Variant* id, const OV::ParamDescriptor* descriptor);
    virtual int GetParamRanges(OV::Variant* id, OV::ParamDescriptors* descriptors, OV::ParamRanges* ranges);
    virtual int GetParamValues(OV::Variant* id, OV::ParamDescriptors* descriptors, OV::ParamValues* values);
    virtual int GetParamValue(OV::Variant* id, OV::ParamDescriptor* descriptor, OV::Variant* value);
    virtual int SetParamValue(OV::Variant* id, OV::ParamDescriptor* descriptor, OV::Variant* value);
    virtual int SetParamValues(OV::Variant* id, OV::ParamValues* values);
    // True exactly when the export answers 0.
    virtual bool IsDeviceConnected(OV::Variant* id, bool flag, UINT timeoutMs);
    virtual int DisconnectDevice(OV::Variant* id);
    virtual int GetDeviceInfo(OV::Variant* id, DeviceInfo* info, bool flag);

    bool IsLoaded() const { return m_Module != nullptr; }
    // Bindings holding a load of the library in this module.
    static int LoadedCount();

protected:
    ParamlinkInterface() = default;
    // Resolves the exports of a library the caller loaded under the process-wide lock (null: the
    // load failed) and counts it.
    void Attach(HMODULE module);
    static void LockProcess();
    static void UnlockProcess();

private:
    HMODULE m_Module = nullptr;
    ZUDI_FindDevices_t m_FindDevices = nullptr;
    ZUDI_FindRemoteDevices_t m_FindRemoteDevices = nullptr;
    ZUDI_ConnectDevice_t m_ConnectDevice = nullptr;
    ZUDI_RequestParamRanges_t m_RequestParamRanges = nullptr;
    ZUDI_RequestParamValues_t m_RequestParamValues = nullptr;
    ZUDI_GetParamRanges_t m_GetParamRanges = nullptr;
    ZUDI_GetParamValues_t m_GetParamValues = nullptr;
    ZUDI_GetParamValue_t m_GetParamValue = nullptr;
    ZUDI_SetParamValue_t m_SetParamValue = nullptr;
    ZUDI_SetParamValues_t m_SetParamValues = nullptr;
    ZUDI_DisconnectDevice_t m_DisconnectDevice = nullptr;
    ZUDI_IsDeviceConnected_t m_IsDeviceConnected = nullptr;
    ZUDI_GetDeviceInfo_t m_GetDeviceInfo = nullptr;
    ZUDI_ReleaseAll_t m_ReleaseAll = nullptr;
};

template <class CharT> class ParamlinkInterfaceT final : public ParamlinkInterface
{
public:
    using String = std::basic_string<CharT>;

    // path: the library's full path; null or empty: "Paramlink.dll" in the folder of ownModule
    // (null: the program's main module). A library that does not load, or a default path that
    // cannot be made, leaves the object unbound.
    explicit ParamlinkInterfaceT(const CharT* path, HMODULE ownModule = nullptr);

    // The default location: the folder of module, then "Paramlink.dll"; empty when the module's
    // path cannot be read whole.
    static String DefaultPath(HMODULE module);
    // folder + "\" + file when folder is absolute ("X:\..." or "\\server\...") and file a plain
    // file name (no separator, no drive, not "." or ".."); empty otherwise, so that a registry
    // value cannot point the loader at a relative or climbing path.
    static String LibraryPath(std::basic_string_view<CharT> folder, std::basic_string_view<CharT> file);
};

extern template class ParamlinkInterfaceT<WCHAR>;
extern template class ParamlinkInterfaceT<char>;
