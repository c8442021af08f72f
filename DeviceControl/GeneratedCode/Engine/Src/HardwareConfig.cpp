#include "DeviceControl/GeneratedCode/Engine/Inc/HardwareConfig.h"

namespace OV
{

Variant LHardwareConfig::DefaultValue(unsigned)
{
    Variant value;
    value.SetInt32(0);
    return value;
}

} // namespace OV
