/*
 * Answers false as the default of both audio status parameters, whatever the index.
 */
#include "DeviceControl/GeneratedCode/Engine/Inc/AudioStatus.h"

namespace OV
{

Variant LAudioStatus::DefaultValue(unsigned)
{
    Variant value;
    value.SetBool(false);
    return value;
}

} // namespace OV
