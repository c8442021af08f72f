/*
 * Routes parameter reads and writes through a tree of modules, where a parameter is found by its
 * id's distance from a first id. SetFirstParamID links the tree from the root down and hands out
 * the first ids, so it has to run before lookups. A request goes down by id from the root through
 * the device to a submodule, whose base-class local method sends it back up the parents.
 * Device-direct writes bypass the id ranges and go to the root's device communication.
 */
#include "DeviceControl/GeneratedCode/Engine/Inc/RootModuleInterface.h"

#include "DeviceControl/GeneratedCode/Engine/Inc/RootModule.h"

#include "ovframework/ObjectBase/Exception.h"

#include <string>

namespace OV
{

namespace
{

constexpr const char* kInterfaceSource = "DeviceControl\\GeneratedCode\\Engine\\Inc\\RootModuleInterface";
constexpr const char* kGeneratedSourceFolder = "..\\..\\DeviceControl\\GeneratedCode\\Engine\\Src\\";

// The source name of a generated class's function "OV::LName::Operation": "Name".
std::string GeneratedSourceName(const char* function)
{
    std::string text(function);
    // For "OV::LVersions::SetParamValueLocal", start is 2 and end is 13, so the 8 characters from
    // position 5 give "Versions".
    const size_t start = text.find("::L");
    const size_t end = text.find("::", start + 3);
    // Testing after both searches is fine: if the first fails, start + 3 wraps to 2, still a valid
    // position. A name without the pattern comes back whole.
    if (start == std::string::npos || end == std::string::npos)
    {
        return text;
    }
    return text.substr(start + 3, end - start - 3);
}

} // namespace

LParameterizedModule::LParameterizedModule(unsigned count) : m_Count(count)
{
}

LParameterizedModule::~LParameterizedModule() = default;

void LParameterizedModule::SetFirstParamID(LParameterizedModule* parent, ParamID firstId, int reserved)
{
    m_Parent = parent;
    m_FirstId = firstId;
    m_Reserved = reserved;
}

ConstRCPtr<LParameterizedModule> LParameterizedModule::GetConstModuleForParam(ParamID id) const
{
    return const_cast<LParameterizedModule*>(this)->GetModuleForParam(id);
}

RCPtr<LParameterizedModule> LParameterizedModule::GetModuleForParam(ParamID)
{
    // The descent ends here: a module that does not divide its range answers for itself, without
    // testing the id.
    return RCPtr<LParameterizedModule>(this);
}

// A module with a count of 0 accepts only device-direct ids and throws for others. Otherwise the
// request goes to the parent's SetParamValue; without a parent the result is -1.
int LParameterizedModule::SetParamValueLocal(ParamDescriptor* descriptor, Variant* value, bool fromDevice)
{
    if (m_Count == 0 && !IsDeviceDirectParamID(descriptor->id))
    {
        ThrowException<std::logic_error>("LParameterizedModule::SetParamValueLocal", kInterfaceSource, 109);
    }
    if (m_Parent == nullptr)
    {
        return -1;
    }
    RCPtr<LParameterizedModule> parent(m_Parent);
    return parent->SetParamValue(descriptor, value, fromDevice);
}

Variant LParameterizedModule::GetParamValueLocal(ParamDescriptor* descriptor)
{
    if (m_Count == 0 && !IsDeviceDirectParamID(descriptor->id))
    {
        ThrowException<std::logic_error>("LParameterizedModule::GetParamValueLocal", kInterfaceSource, 123);
    }
    if (m_Parent == nullptr)
    {
        return Variant();
    }
    RCPtr<LParameterizedModule> parent(m_Parent);
    return parent->GetParamValue(descriptor);
}

// Passes the request one step up. An ancestor that keeps this version does the same, so the climb
// ends at an override or at the top, which returns -1.
int LParameterizedModule::SetParamValue(ParamDescriptor* descriptor, Variant* value, bool fromDevice)
{
    if (m_Parent == nullptr)
    {
        return -1;
    }
    RCPtr<LParameterizedModule> parent(m_Parent);
    return parent->SetParamValue(descriptor, value, fromDevice);
}

Variant LParameterizedModule::GetParamValue(ParamDescriptor* descriptor)
{
    if (m_Parent == nullptr)
    {
        return Variant();
    }
    RCPtr<LParameterizedModule> parent(m_Parent);
    return parent->GetParamValue(descriptor);
}

Variant LParameterizedModule::GetParamValueDefault(ParamID)
{
    return Variant();
}

void LParameterizedModule::OnDevicePresent()
{
}

void LParameterizedModule::NotifySubModules()
{
}

int LParameterizedModule::ConstantQuery(int)
{
    return 1;
}

// Works in a pair with ForwardToParent: this calls the parent's ForwardToParent, which by default
// calls that parent's ForwardToParentConst. The arguments climb unchanged and are dropped where
// m_Parent is null.
void LParameterizedModule::ForwardToParentConst(int a, int b, int c, int d) const
{
    if (m_Parent != nullptr)
    {
        m_Parent->ForwardToParent(a, b, c, d);
    }
}

void LParameterizedModule::ForwardToParent(int a, int b, int c, int d)
{
    ForwardToParentConst(a, b, c, d);
}

OVRESULT LParameterizedModule::SetParamValueIfChanged(ParamDescriptor* descriptor, Variant* value)
{
    if (m_Parent == nullptr)
    {
        return E_FAIL;
    }
    RCPtr<LParameterizedModule> parent(m_Parent);
    return parent->SetParamValueIfChanged(descriptor, value);
}

Variant LParameterizedModule::GetCachedParamValue(ParamDescriptor* descriptor)
{
    if (m_Parent == nullptr)
    {
        return Variant();
    }
    RCPtr<LParameterizedModule> parent(m_Parent);
    return parent->GetCachedParamValue(descriptor);
}

// A module not yet linked is its own top. The parent links must not form a cycle, or the loop
// would not end.
LParameterizedModule* LParameterizedModule::GetTopModule()
{
    LParameterizedModule* top = this;
    while (top->m_Parent != nullptr)
    {
        top = top->m_Parent;
    }
    return top;
}

bool LParameterizedModule::OwnsParam(ParamID id) const
{
    // One unsigned comparison checks both bounds. With m_FirstId 10 and m_Count 3, id 12 gives 2
    // and is owned, 13 gives 3 and is not, and 9 wraps to 4294967295 and is not.
    return static_cast<std::uint32_t>(id) - static_cast<std::uint32_t>(m_FirstId) < m_Count;
}

// Compares the assigned first id with the module's fixed place in the tree: if the top starts at
// 100 and offset is 5, m_FirstId must be 105. The links up to the top must already be set.
void LParameterizedModule::CheckFirstParamID(ParamID offset, const char* function)
{
    const ParamID expected =
        static_cast<ParamID>(static_cast<std::uint32_t>(GetTopModule()->m_FirstId) + static_cast<std::uint32_t>(offset));
    if (m_FirstId != expected)
    {
        ThrowException<std::logic_error>("Invalid FirstParamID", function,
                                         kGeneratedSourceFolder + GeneratedSourceName(function), 77);
    }
}

// Owned ids from 0 up go to the parent chain, device-direct ids to the device. An id that is
// neither gives -1; a device-direct id gives 1 even when there is no device to send to.
int LParameterizedModule::SetOwnParamValueLocal(ParamDescriptor* descriptor, Variant* value, bool fromDevice)
{
    const ParamID id = descriptor->id;
    if (id >= 0)
    {
        if (!OwnsParam(id))
        {
            return -1;
        }
        // The parent chain takes non-const pointers, so it gets copies and cannot reassign the
        // caller's descriptor or value.
        ParamDescriptor descriptorCopy = *descriptor;
        Variant valueCopy = *value;
        // The qualified name selects the base version, so an override that delegates to this
        // method is not entered again.
        return LParameterizedModule::SetParamValueLocal(&descriptorCopy, &valueCopy, fromDevice);
    }
    if (!IsDeviceDirectParamID(id))
    {
        return -1;
    }
    // A value that came from the device is not sent back to it.
    if (fromDevice)
    {
        return 1;
    }
    // Only a tree topped by the root module has a device; a mirror tree sends nothing.
    RCPtr<LRootModule> root(dynamic_cast<LRootModule*>(GetTopModule()));
    if (root)
    {
        if (RCPtr<LDeviceCommunicationBase> communication = root->GetDeviceCommunication())
        {
            communication->SetParamValue(descriptor, value);
        }
    }
    return 1;
}

// An id outside the range throws here, whereas SetOwnParamValueLocal returns -1 for it. The
// exception reports the function and line passed in.
Variant LParameterizedModule::GetOwnParamValueLocal(ParamDescriptor* descriptor, const char* function, int line)
{
    if (!OwnsParam(descriptor->id))
    {
        ThrowNotOwned(function, line);
    }
    return LParameterizedModule::GetParamValueLocal(descriptor);
}

void LParameterizedModule::ThrowNotOwned(const char* function, int line)
{
    ThrowException<std::logic_error>(function, kGeneratedSourceFolder + GeneratedSourceName(function), line);
}

void IDevice::SetFirstParamID(LParameterizedModule* parent, ParamID firstId, int reserved)
{
    // Linked before the submodules, so that one climbing to the top in CheckFirstParamID finds the
    // path complete.
    LParameterizedModule::SetFirstParamID(parent, firstId, reserved);
    const auto at = [firstId](ParamID offset) {
        return static_cast<ParamID>(static_cast<std::uint32_t>(firstId) + static_cast<std::uint32_t>(offset));
    };
    if (RCPtr<IVersions> module = GetVersions())
    {
        module->SetFirstParamID(this, at(kVersionsOffset), 0);
    }
    if (RCPtr<IDriverStandardProperties> module = GetDriverStandardProperties())
    {
        module->SetFirstParamID(this, at(kDriverStandardPropertiesOffset), 0);
    }
    if (RCPtr<IAudioStatus> module = GetAudioStatus())
    {
        module->SetFirstParamID(this, at(kAudioStatusOffset), 0);
    }
    if (RCPtr<IHardwareConfig> module = GetHardwareConfig())
    {
        module->SetFirstParamID(this, at(kHardwareConfigOffset), 0);
    }
}

RCPtr<LParameterizedModule> IDevice::GetModuleForParam(ParamID id)
{
    // The offsets must ascend, because each test gives only an upper bound and relies on the
    // earlier ones for the lower. The last module has a single id, hence the equality. Larger
    // offsets find no module, nor do ids below the first, which wrap to large numbers.
    const std::uint32_t offset = static_cast<std::uint32_t>(id) - static_cast<std::uint32_t>(GetFirstParamID());
    RCPtr<LParameterizedModule> module;
    if (offset < kDriverStandardPropertiesOffset)
    {
        module = GetVersions();
    }
    else if (offset < kAudioStatusOffset)
    {
        module = GetDriverStandardProperties();
    }
    else if (offset < kHardwareConfigOffset)
    {
        module = GetAudioStatus();
    }
    else if (offset == kHardwareConfigOffset)
    {
        module = GetHardwareConfig();
    }
    if (!module)
    {
        return RCPtr<LParameterizedModule>();
    }
    return module->GetModuleForParam(id);
}

void IDevice::OnDevicePresent()
{
    if (RCPtr<IVersions> module = GetVersions())
    {
        module->OnDevicePresent();
    }
    if (RCPtr<IDriverStandardProperties> module = GetDriverStandardProperties())
    {
        module->OnDevicePresent();
    }
    if (RCPtr<IAudioStatus> module = GetAudioStatus())
    {
        module->OnDevicePresent();
    }
    if (RCPtr<IHardwareConfig> module = GetHardwareConfig())
    {
        module->OnDevicePresent();
    }
}

void IDevice::NotifySubModules()
{
    if (RCPtr<IVersions> module = GetVersions())
    {
        module->NotifySubModules();
    }
    if (RCPtr<IDriverStandardProperties> module = GetDriverStandardProperties())
    {
        module->NotifySubModules();
    }
    if (RCPtr<IAudioStatus> module = GetAudioStatus())
    {
        module->NotifySubModules();
    }
    if (RCPtr<IHardwareConfig> module = GetHardwareConfig())
    {
        module->NotifySubModules();
    }
}

void IRootModule::SetFirstParamID(LParameterizedModule* parent, ParamID firstId, int reserved)
{
    LParameterizedModule::SetFirstParamID(parent, firstId, reserved);
    if (RCPtr<IDevice> device = GetDeviceModule())
    {
        // The device shares the root's first id, so both measure offsets from the same base.
        device->SetFirstParamID(this, firstId, 0);
    }
}

RCPtr<LParameterizedModule> IRootModule::GetModuleForParam(ParamID id)
{
    const std::uint32_t index = static_cast<std::uint32_t>(id) - static_cast<std::uint32_t>(GetFirstParamID());
    RCPtr<IDevice> device = GetDeviceModule();
    if (index >= ParamIDs::kCount || !device)
    {
        return RCPtr<LParameterizedModule>();
    }
    return device->GetModuleForParam(id);
}

void IRootModule::OnDevicePresent()
{
    if (RCPtr<IDevice> device = GetDeviceModule())
    {
        device->OnDevicePresent();
    }
}

void IRootModule::NotifySubModules()
{
    if (RCPtr<IDevice> device = GetDeviceModule())
    {
        device->NotifySubModules();
    }
}

ConstRCPtr<LParameterizedModule> IRootModule::GetConstParamOwner(ParamDescriptor* descriptor) const
{
    return const_cast<IRootModule*>(this)->GetParamOwner(descriptor);
}

// Names no owner by default, so SetSpecialParamValue fails for device-direct ids unless a derived
// class supplies one.
RCPtr<LParameterizedModule> IRootModule::GetParamOwner(ParamDescriptor*)
{
    return RCPtr<LParameterizedModule>();
}

OVRESULT IRootModule::SetSpecialParamValue(ParamDescriptor* descriptor, Variant* value)
{
    RCPtr<LParameterizedModule> owner;
    if (descriptor->id >= 0)
    {
        owner = GetModuleForParam(descriptor->id);
    }
    else if (IsDeviceDirectParamID(descriptor->id))
    {
        owner = GetParamOwner(descriptor);
    }
    if (!owner)
    {
        return E_FAIL;
    }
    // Passing false marks the value as not coming from the device, which lets
    // SetOwnParamValueLocal send a device-direct one there.
    return owner->SetParamValueLocal(descriptor, value, false);
}

OVRESULT IRootModule::GetSpecialParamValue(ParamDescriptor* descriptor, Variant* out)
{
    // Looks up by id alone, without the setter's device-direct branch. On failure the output is
    // cleared, so an earlier value in it cannot pass for a result.
    ConstRCPtr<LParameterizedModule> owner = GetConstModuleForParam(descriptor->id);
    if (!owner)
    {
        out->Clear();
        return E_FAIL;
    }
    *out = owner.GetMutable()->GetParamValueLocal(descriptor);
    return 0;
}

ConstRCPtr<IDevice> IRootModule::GetConstDeviceModule() const
{
    return const_cast<IRootModule*>(this)->GetDeviceModule();
}

} // namespace OV
