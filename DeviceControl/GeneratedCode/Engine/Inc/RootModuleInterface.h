#pragma once

// The device's parameters and the generated module tree that owns them. Every module knows its
// id range, the defaults of its parameters and how to route an operation; values themselves live
// only in the root module's cache, so reads and writes travel up the tree to the root. The same
// interfaces are implemented by the control panel's views, which mirror this tree.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/RefCountedObject.h"
#include "ovframework/Utilities/Storage/ParamValues.h"

#include <cstdint>

namespace OV
{

using ParamID = std::int32_t;

// The twelve parameters, as offsets from the root module's first id, and the pseudo-parameters
// (negative ids that no module owns).
namespace ParamIDs
{
constexpr ParamID VersionValue0 = 0;
constexpr ParamID VersionValue1 = 1;
constexpr ParamID BufferSize = 2;
constexpr ParamID BufferSizeRange = 3;
constexpr ParamID SampleRate = 4;
constexpr ParamID SampleRateList = 5;
constexpr ParamID ClockSource = 6;
constexpr ParamID ClockSourceList = 7;
constexpr ParamID ClockStatus = 8;
constexpr ParamID Streaming = 9;
constexpr ParamID AudioStatusValue1 = 10;
constexpr ParamID HardwareConfigValue0 = 11;
constexpr unsigned kCount = 12;

constexpr ParamID DevicePresent = -2;
constexpr ParamID ConnectionStatePush = -4;
constexpr ParamID StatusText = -8;
constexpr ParamID ManufacturerName = -9;
constexpr ParamID ProductName = -10;
constexpr ParamID Latencies = -244;
} // namespace ParamIDs

// Ids -256 to -129 go straight to the device; no module stores them.
constexpr bool IsDeviceDirectParamID(ParamID id)
{
    return static_cast<std::uint32_t>(id) + 256u <= 127u;
}

struct DeviceValue
{
    // Four letters in the code's big-endian bytes; the kernel driver uses the same codes.
    enum ClockSourceType : std::int32_t
    {
        Internal = 0x00000000,
        SPDIF = 0x73706466,        // 'spdf'
        SPDIFOptical = 0x7370646F, // 'spdo'
        WordClock = 0x76697274,    // 'virt'
        ADAT = 0x6164746F,         // 'adto'
        ADAT9 = 0x61647439,        // 'adt9'
        AES = 0x61736275,          // 'asbu'
    };
};

// Base of every parameter module. The parent pointer is plain (the parent owns its children);
// an operation passed to the parent holds a counted reference to it for the call.
class LParameterizedModule : public virtual LRefCountedObject
{
public:
    ~LParameterizedModule() override;

    virtual void SetFirstParamID(LParameterizedModule* parent, ParamID firstId, int reserved);
    virtual ConstRCPtr<LParameterizedModule> GetConstModuleForParam(ParamID id) const;
    // The base answers itself.
    virtual RCPtr<LParameterizedModule> GetModuleForParam(ParamID id);
    // Throws when the module owns no parameters and the id is not device-direct; otherwise
    // the parent's SetParamValue (-1 without parent).
    virtual int SetParamValueLocal(ParamDescriptor* descriptor, Variant* value, bool fromDevice);
    // Throws as SetParamValueLocal; otherwise the parent's GetParamValue (empty without parent).
    virtual Variant GetParamValueLocal(ParamDescriptor* descriptor);
    // -1 without parent.
    virtual int SetParamValue(ParamDescriptor* descriptor, Variant* value, bool fromDevice);
    virtual Variant GetParamValue(ParamDescriptor* descriptor);
    virtual Variant GetParamValueDefault(ParamID id);
    virtual void OnDevicePresent();
    virtual void NotifySubModules();
    virtual int ConstantQuery(int);
    virtual void ForwardToParentConst(int a, int b, int c, int d) const;
    virtual void ForwardToParent(int a, int b, int c, int d);
    // E_FAIL without parent.
    virtual OVRESULT SetParamValueIfChanged(ParamDescriptor* descriptor, Variant* value);
    virtual Variant GetCachedParamValue(ParamDescriptor* descriptor);

    LParameterizedModule* GetParent() const { return m_Parent; }
    ParamID GetFirstParamID() const { return m_FirstId; }
    unsigned GetParamCount() const { return m_Count; }
    int GetReserved() const { return m_Reserved; }
    // The topmost module above this one (this one without parent).
    LParameterizedModule* GetTopModule();
    // id - first id, taken as unsigned, is below the count.
    bool OwnsParam(ParamID id) const;

protected:
    explicit LParameterizedModule(unsigned count);

    // Throws "Invalid FirstParamID" unless the first id is the topmost module's plus offset.
    void CheckFirstParamID(ParamID offset, const char* function);
    // The write of a leaf module: its own ids go up to the root, device-direct ids not from the
    // device go to the root's device communication (1 either way), other ids answer -1.
    int SetOwnParamValueLocal(ParamDescriptor* descriptor, Variant* value, bool fromDevice);
    // The read of a leaf module: its own ids from the root; throws for any other.
    Variant GetOwnParamValueLocal(ParamDescriptor* descriptor, const char* function, int line);
    // The logic error of a generated class's function about an id it does not own.
    [[noreturn]] static void ThrowNotOwned(const char* function, int line);

private:
    LParameterizedModule* m_Parent = nullptr;
    unsigned m_Count;
    ParamID m_FirstId = 0;
    int m_Reserved = 0;
};

// Takes a newly allocated module (null when the allocation failed) and lets it create its
// sub-modules.
template <class Module> RCPtr<Module> AdoptNewModule(Module* allocated)
{
    RCPtr<Module> module(allocated);
    if (module)
    {
        module->CreateSubModules();
    }
    return module;
}

class IVersions : public LParameterizedModule
{
protected:
    IVersions() : LParameterizedModule(2) {}
};

class IDriverStandardProperties : public LParameterizedModule
{
protected:
    IDriverStandardProperties() : LParameterizedModule(7) {}
};

class IAudioStatus : public LParameterizedModule
{
protected:
    IAudioStatus() : LParameterizedModule(2) {}
};

class IHardwareConfig : public LParameterizedModule
{
protected:
    IHardwareConfig() : LParameterizedModule(1) {}
};

// The device module: owns no parameters itself, numbers and routes to its four sub-modules.
class IDevice : public LParameterizedModule
{
public:
    // Offsets of the sub-modules' first ids from the device module's.
    static constexpr ParamID kVersionsOffset = 0;
    static constexpr ParamID kDriverStandardPropertiesOffset = 2;
    static constexpr ParamID kAudioStatusOffset = 9;
    static constexpr ParamID kHardwareConfigOffset = 11;

    // Stores, then numbers the sub-modules in their order.
    void SetFirstParamID(LParameterizedModule* parent, ParamID firstId, int reserved) override;
    RCPtr<LParameterizedModule> GetModuleForParam(ParamID id) override;
    void OnDevicePresent() override;
    void NotifySubModules() override;

    // A const getter answers the same module as its non-const partner.
    virtual ConstRCPtr<IVersions> GetConstVersions() const = 0;
    virtual RCPtr<IVersions> GetVersions() = 0;
    virtual ConstRCPtr<IDriverStandardProperties> GetConstDriverStandardProperties() const = 0;
    virtual RCPtr<IDriverStandardProperties> GetDriverStandardProperties() = 0;
    virtual ConstRCPtr<IAudioStatus> GetConstAudioStatus() const = 0;
    virtual RCPtr<IAudioStatus> GetAudioStatus() = 0;
    virtual ConstRCPtr<IHardwareConfig> GetConstHardwareConfig() const = 0;
    virtual RCPtr<IHardwareConfig> GetHardwareConfig() = 0;

protected:
    IDevice() : LParameterizedModule(0) {}
};

// The top of a module tree: routes the whole id range to the device module and takes the user's
// writes and reads.
class IRootModule : public LParameterizedModule
{
public:
    // Stores, then numbers the device module (and through it the tree) from the same first id.
    void SetFirstParamID(LParameterizedModule* parent, ParamID firstId, int reserved) override;
    // Ids first to first + 11 go to the device module's routing; others to nothing.
    RCPtr<LParameterizedModule> GetModuleForParam(ParamID id) override;
    void OnDevicePresent() override;
    void NotifySubModules() override;

    virtual int SendParamValue(ParamDescriptor* descriptor, Variant* value, int mode) = 0;
    virtual ConstRCPtr<LParameterizedModule> GetConstParamOwner(ParamDescriptor* descriptor) const;
    // No module owns a device-direct id here: null.
    virtual RCPtr<LParameterizedModule> GetParamOwner(ParamDescriptor* descriptor);
    // Routes a user write to the owner (E_FAIL without one): a negative id's owner is
    // GetParamOwner's for a device-direct id, none otherwise.
    virtual OVRESULT SetSpecialParamValue(ParamDescriptor* descriptor, Variant* value);
    // The owner's local value; without owner out is emptied and the answer is E_FAIL.
    virtual OVRESULT GetSpecialParamValue(ParamDescriptor* descriptor, Variant* out);
    virtual ConstRCPtr<IDevice> GetConstDeviceModule() const;
    virtual RCPtr<IDevice> GetDeviceModule() = 0;

protected:
    IRootModule() : LParameterizedModule(0) {}
};

} // namespace OV
