#pragma once

// The simulated Q6M's descriptor set, built once from its settings: device descriptor, the one
// configuration (audio control with its clock entities, OUT and IN audio streaming with a
// zero-bandwidth alternate setting 0, MIDI streaming with bulk pipes in alternate setting 0) and
// the string descriptors.

#include "usb/UsbDescriptors.h"
#include "usb/q6m/Q6MSettings.h"

#include <vector>

namespace sim
{

class Q6MDescriptors
{
public:
    explicit Q6MDescriptors(const Q6MSettings& settings);

    const USB_DEVICE_DESCRIPTOR& Device() const { return m_Device; }
    const std::vector<BYTE>& Configuration() const { return m_Configuration; }
    // String descriptor by index (0 = language list); nullptr when there is none.
    const std::vector<BYTE>* String(UCHAR index) const;

    USHORT OutMaxPacket() const { return m_OutMaxPacket; }
    USHORT InMaxPacket() const { return m_InMaxPacket; }
    USHORT MidiMaxPacket() const { return m_MidiMaxPacket; }

private:
    void BuildConfiguration(const Q6MSettings& settings);
    void AddString(const char16_t* text);

    USB_DEVICE_DESCRIPTOR m_Device = {};
    std::vector<BYTE> m_Configuration;
    std::vector<std::vector<BYTE>> m_Strings;
    USHORT m_OutMaxPacket = 0;
    USHORT m_InMaxPacket = 0;
    USHORT m_MidiMaxPacket = 0;
};

} // namespace sim
