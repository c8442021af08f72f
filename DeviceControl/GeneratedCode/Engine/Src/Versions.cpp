#include "DeviceControl/GeneratedCode/Engine/Inc/Versions.h"

namespace OV
{

Variant LVersions::DefaultValue(unsigned)
{
    // The device supplies both; until then they are empty.
    return Variant();
}

} // namespace OV
