#pragma once

// What the four leaf modules share: creation, the first-id check, routing of writes and reads up
// to the root, and the owner check before a default. A leaf names its functions for the logic
// errors it throws and supplies the default of each of its parameters.

#include "DeviceControl/GeneratedCode/Engine/Inc/RootModuleInterface.h"

#include <new>

namespace OV
{

// Where a leaf sits under the device module, and the function names and source lines its logic
// errors carry.
struct LeafModuleNames
{
    ParamID offset;
    const char* setFirstParamID;
    const char* getParamValueLocal;
    int getParamValueLocalLine;
    const char* getParamValueDefault;
    int getParamValueDefaultLine;
};

// Leaf provides `static constexpr LeafModuleNames kNames` and `Variant DefaultValue(unsigned index)`
// (index: the parameter's position within the module), and befriends this base for Create.
template <class Interface, class Leaf> class LLeafModule : public Interface
{
public:
    // Null when the allocation fails.
    static RCPtr<Leaf> Create() { return AdoptNewModule(new (std::nothrow) Leaf); }

    // Stores, then checks the first id against the root's.
    void SetFirstParamID(LParameterizedModule* parent, ParamID firstId, int reserved) override
    {
        LParameterizedModule::SetFirstParamID(parent, firstId, reserved);
        this->CheckFirstParamID(Leaf::kNames.offset, Leaf::kNames.setFirstParamID);
    }

    // Own ids go up to the root (-1 for other ids >= 0); device-direct ids answer 1.
    int SetParamValueLocal(ParamDescriptor* descriptor, Variant* value, bool fromDevice) override
    {
        return this->SetOwnParamValueLocal(descriptor, value, fromDevice);
    }

    // Throws for an id the module does not own.
    Variant GetParamValueLocal(ParamDescriptor* descriptor) override
    {
        return this->GetOwnParamValueLocal(descriptor, Leaf::kNames.getParamValueLocal,
                                           Leaf::kNames.getParamValueLocalLine);
    }

    int SetParamValue(ParamDescriptor* descriptor, Variant* value, bool fromDevice) override
    {
        return LParameterizedModule::SetParamValue(descriptor, value, fromDevice);
    }

    Variant GetParamValue(ParamDescriptor* descriptor) override
    {
        return LParameterizedModule::GetParamValue(descriptor);
    }

    // Throws for an id the module does not own.
    Variant GetParamValueDefault(ParamID id) override
    {
        if (!this->OwnsParam(id))
        {
            LParameterizedModule::ThrowNotOwned(Leaf::kNames.getParamValueDefault,
                                                Leaf::kNames.getParamValueDefaultLine);
        }
        const unsigned index =
            static_cast<std::uint32_t>(id) - static_cast<std::uint32_t>(this->GetFirstParamID());
        return static_cast<Leaf*>(this)->DefaultValue(index);
    }

    // A leaf has none.
    virtual void CreateSubModules() {}

protected:
    LLeafModule() = default;
};

} // namespace OV
