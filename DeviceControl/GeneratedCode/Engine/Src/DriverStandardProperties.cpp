#include "DeviceControl/GeneratedCode/Engine/Inc/DriverStandardProperties.h"

namespace OV
{

Variant LDriverStandardProperties::DefaultValue(unsigned index)
{
    Variant value;
    // The parameter's name: its offset within the module from the module's first parameter.
    switch (ParamIDs::BufferSize + static_cast<ParamID>(index))
    {
    case ParamIDs::BufferSize:
        value.SetInt32(256);
        break;
    case ParamIDs::BufferSizeRange: {
        Variant range[3];
        range[0].SetInt32(64);
        range[1].SetInt32(4096);
        range[2].SetInt32(32);
        value.SetList(range, 3);
        break;
    }
    case ParamIDs::SampleRate:
        value.SetDouble(44100.0);
        break;
    case ParamIDs::SampleRateList: {
        // Position of the current rate, position of a locked rate (none), then the rates.
        Variant list[3];
        list[0].SetInt32(0);
        list[1].SetBool(false);
        list[2].SetDouble(44100.0);
        value.SetList(list, 3);
        break;
    }
    case ParamIDs::ClockSource:
        value.SetInt32(0);
        break;
    case ParamIDs::ClockSourceList: {
        // The one entry [0, 'spdf'] as it stands; the model passes entries on without reading them.
        Variant entry[2];
        entry[0].SetInt32(0);
        entry[1].SetInt32(DeviceValue::SPDIF);
        Variant list;
        list.SetList(entry, 2);
        value.SetList(&list, 1);
        break;
    }
    default:
        // ClockStatus: the device later reports it as an int32.
        value.SetBool(true);
        break;
    }
    return value;
}

} // namespace OV
