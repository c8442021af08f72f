#pragma once

// One bus frame's isochronous packets over one buffer, for calling the simulated device the way the
// host controller does: the packets' descriptors, the room of each IN packet, IN packets cleared.

#include "usb/UsbDevice.h"

#include <optional>
#include <vector>

namespace usbtest
{

class IsoPacketTable
{
public:
    explicit IsoPacketTable(BYTE* buffer) : m_Buffer(buffer) {}

    // An OUT packet of `length` bytes at `offset` into the buffer.
    void AddOut(ULONG offset, ULONG length) { Add(offset, length, 0); }
    // An IN packet with room for `capacity` bytes at `offset` into the buffer.
    void AddIn(ULONG offset, ULONG capacity) { Add(offset, 0, capacity); }

    // The packets as the device takes them (until the next Add).
    sim::UsbIsoPackets& Packets()
    {
        m_Packets.emplace(m_Buffer, m_Descriptors.data(), m_Capacities.data(),
                          static_cast<ULONG>(m_Descriptors.size()));
        return *m_Packets;
    }

    ULONG Count() const { return static_cast<ULONG>(m_Descriptors.size()); }
    const BYTE* Data(ULONG k) const { return m_Buffer + m_Descriptors[k].Offset; }
    ULONG Length(ULONG k) const { return m_Descriptors[k].Length; }
    bool Garbled(ULONG k) const { return m_Descriptors[k].Status == USBD_STATUS_CRC; }

private:
    void Add(ULONG offset, ULONG length, ULONG capacity)
    {
        m_Descriptors.push_back({offset, length, USBD_STATUS_SUCCESS});
        m_Capacities.push_back(capacity);
    }

    BYTE* m_Buffer;
    std::vector<USBD_ISO_PACKET_DESCRIPTOR> m_Descriptors;
    std::vector<ULONG> m_Capacities;
    std::optional<sim::UsbIsoPackets> m_Packets;
};

} // namespace usbtest
