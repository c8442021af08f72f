/*
 * Keeps isochronous transfers in flight by sending each one again from its own completion. Start
 * allocates the transfers and submits them for consecutive frames; Submit fills OUT data and
 * builds the request anew; the completion counts the result, hands successful ones over and
 * submits again, until Stop or a failure takes that transfer out of the ring.
 */
#include "IsoRing.h"

namespace usbtest
{

IsoRing::IsoRing(sim::UsbClient& client, UCHAR endpointAddress, ULONG ring, ULONG packetsPerMs)
    : m_Client(client), m_Pipe(client.Pipe(endpointAddress)), m_In((endpointAddress & 0x80) != 0),
      m_Ring(ring), m_Packets(packetsPerMs), m_MaxPacket(client.MaxPacket(endpointAddress))
{
}

void IsoRing::Start(ULONG firstFrame, FillFn fill, TakeFn take)
{
    m_Fill = std::move(fill);
    m_Take = std::move(take);
    m_Running = true;
    for (ULONG i = 0; i < m_Ring; ++i)
    {
        sim::UsbTransfer& t =
            m_Client.NewTransfer(sim::UsbClient::IsoUrbBytes(m_Packets), m_Packets * m_MaxPacket);
        t.OnDone = [this](sim::UsbTransfer& done) {
            const auto& urb = done.Urb()->UrbIsochronousTransfer;
            m_LastStatus = done.Status;
            m_LastUrbStatus = urb.Hdr.Status;
            if (NT_SUCCESS(done.Status))
            {
                ++m_Completed;
                if (m_Take)
                {
                    m_Take(urb);
                }
            }
            else
            {
                ++m_Failed;
            }
            if (m_Running && NT_SUCCESS(done.Status))
            {
                // With a ring of 10, the transfer for frame 104 goes out again for 114, right
                // after 113, the last frame already submitted.
                Submit(done, urb.StartFrame + m_Ring);
            }
        };
        m_Transfers.push_back(&t);
        Submit(t, firstFrame + i);
    }
}

void IsoRing::Submit(sim::UsbTransfer& t, ULONG frame)
{
    ULONG bytes[8] = {};
    if (!m_In && m_Fill)
    {
        m_Fill(frame, t.Buffer.data(), bytes);
    }
    sim::UsbClient::BuildIso(t, m_Pipe, m_In, frame, false, m_Packets, m_MaxPacket, bytes);
    m_Client.Send(t);
}

} // namespace usbtest
