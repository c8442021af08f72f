// Feeds arbitrary bytes as a value list the device reports to the root module's receive path,
// on a fresh module tree for every input. Every value the root publishes must be one the cache
// now holds (for the root's own ids) or one it passed on untouched; an empty value of an own id
// is never published.

#include "DeviceControl/GeneratedCode/Engine/Inc/RootModule.h"
#include "machine/Machine.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{

constexpr OV::ParamID kFirst = 0;

class NoDevice : public OV::LDeviceCommunicationBase
{
public:
    int GetInterfaceKind() const override { return 0; }
};

OV::LRootModule* g_Root = nullptr;

bool IsNaN(const OV::Variant& value)
{
    return (value.GetType() == OV::Variant::kDouble || value.GetType() == OV::Variant::kFloat) &&
           std::isnan(value.GetDouble());
}

// What the cache holds: equal, or a NaN on both sides (which never equals itself).
bool IsHeld(const OV::Variant& sent, const OV::Variant& held)
{
    return sent == held || (IsNaN(sent) && IsNaN(held));
}

int CheckSent(void*, OV::IArray<OV::ParamValue>* values, int mode)
{
    if (values == nullptr || values->GetCount() != 1 || mode != OV::LRootModule::kSendChanged)
    {
        std::abort();
    }
    OV::ParamValue& sent = values->ElementAt(0);
    const std::uint32_t index = static_cast<std::uint32_t>(sent.id) - static_cast<std::uint32_t>(kFirst);
    if (index < OV::ParamIDs::kCount)
    {
        if (sent.value.GetType() == OV::Variant::kEmpty || !IsHeld(sent.value, g_Root->GetCachedParamValue(&sent)))
        {
            std::abort();
        }
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static OV::RCPtr<NoDevice> communication = [] {
        sim::Machine::Boot();
        return OV::RCPtr<NoDevice>(new NoDevice);
    }();
    OV::RCPtr<OV::LRootModule> root = OV::LRootModule::Create(false);
    g_Root = root.Get();
    root->Bind(&CheckSent, nullptr, OV::LParamCache::Create(OV::ParamIDs::kCount), communication, kFirst);
    OV::ParamValues received;
    received.Set(OV::Variant::kList, data, static_cast<unsigned>(size));
    root->OnParamValuesReceived(&received);
    g_Root = nullptr;
    return 0;
}
