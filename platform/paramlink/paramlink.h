#pragma once

// The device-control client library's function interface, as its callers use it: fourteen C
// exports resolved by name at run time. Every result is a signed 32-bit integer, negative on
// failure (ZUDI_IsDeviceConnected answers 0 when connected). Device ids and lists cross as the
// framework's Variant in its binary list encoding; outputs are filled only through the caller's
// own Variant operations. Callbacks come on the library's own thread.

#include "common/WinTypes.h"

namespace OV
{
class Variant;
struct ParamDescriptor;
} // namespace OV

// The library's device record: the caller's buffer of exactly 256 bytes.
struct DeviceInfo
{
    static constexpr unsigned kDeviceIdOffset = 0;
    static constexpr unsigned kInstanceIdOffset = 152;
    static constexpr unsigned kIdBytes = 16;
    static constexpr unsigned kRemoteFlagOffset = 252;

    BYTE Bytes[256];
};
static_assert(sizeof(DeviceInfo) == 256);

extern "C"
{
    // Called on the library's thread with the reporting device's id and a ParamValues list.
    using ParamlinkValueCallback = void (*)(void* context, OV::Variant* deviceId, OV::Variant* values);

    using ZUDI_FindDevices_t = int (*)(const GUID* filter, UINT filterCount, OV::Variant* devices);
    using ZUDI_FindRemoteDevices_t = int (*)(const GUID* filter, UINT filterCount, OV::Variant* devices,
                                             BYTE oneShot, INT_PTR value, INT a, INT b, INT c, INT d);
    using ZUDI_ConnectDevice_t = int (*)(OV::Variant* id, ParamlinkValueCallback callback, void* context);
    using ZUDI_RequestParamRanges_t = int (*)(OV::Variant* id, OV::Variant* ranges);
    using ZUDI_RequestParamValues_t = int (*)(OV::Variant* id, OV::Variant* descriptors);
    using ZUDI_GetParamRanges_t = int (*)(OV::Variant* id, OV::Variant* descriptors, OV::Variant* ranges);
    using ZUDI_GetParamValues_t = int (*)(OV::Variant* id, OV::Variant* descriptors, OV::Variant* values);
    using ZUDI_GetParamValue_t = int (*)(OV::Variant* id, OV::ParamDescriptor* descriptor, OV::Variant* value);
    using ZUDI_SetParamValue_t = int (*)(OV::Variant* id, OV::ParamDescriptor* descriptor, OV::Variant* value);
    using ZUDI_SetParamValues_t = int (*)(OV::Variant* id, OV::Variant* values);
    using ZUDI_DisconnectDevice_t = int (*)(OV::Variant* id);
    using ZUDI_IsDeviceConnected_t = int (*)(OV::Variant* id, BYTE flag, UINT timeoutMs);
    using ZUDI_GetDeviceInfo_t = int (*)(OV::Variant* id, DeviceInfo* info, BYTE flag);
    using ZUDI_ReleaseAll_t = void (*)();
}
