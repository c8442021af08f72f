#pragma once

// A fresh machine with the host controller and a simulated Q6M for each test, plus a test-side
// client on the device's physical device object.

#include "machine/Machine.h"
#include "usb/UsbClient.h"
#include "usb/UsbHostController.h"
#include "usb/q6m/Q6MDevice.h"

#include <gtest/gtest.h>
#include <memory>

namespace usbtest
{

class UsbFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim::Machine::Boot();
        m_Host = std::make_unique<sim::UsbHostController>();
    }

    void TearDown() override
    {
        m_Client.reset();
        m_Host.reset();
        m_Device.reset();
        sim::Machine::Shutdown();
    }

    void Plug(const sim::Q6MSettings& settings = {})
    {
        m_Device = std::make_unique<sim::Q6MDevice>(settings);
        m_Client = std::make_unique<sim::UsbClient>(m_Host->Plug(*m_Device));
        // Every synchronous request must pend and complete in a scheduler event, never inside the call.
        m_Client->SetSendCheck([](const sim::UsbTransfer& t, NTSTATUS sent) {
            EXPECT_EQ(sent, STATUS_PENDING);
            EXPECT_FALSE(t.CompletedInsideCall);
            EXPECT_TRUE(t.Done);
        });
    }

    // Plugs, selects the configuration and both streaming interfaces' alternate setting 1.
    void PlugStreaming(const sim::Q6MSettings& settings = {})
    {
        Plug(settings);
        ASSERT_EQ(m_Client->SelectConfiguration(), STATUS_SUCCESS);
        ASSERT_EQ(m_Client->SelectInterface(sim::kQ6MOutInterface, 1), STATUS_SUCCESS);
        ASSERT_EQ(m_Client->SelectInterface(sim::kQ6MInInterface, 1), STATUS_SUCCESS);
    }

    sim::Machine& Machine() { return sim::Machine::Current(); }

    std::unique_ptr<sim::UsbHostController> m_Host;
    std::unique_ptr<sim::Q6MDevice> m_Device;
    std::unique_ptr<sim::UsbClient> m_Client;
};

} // namespace usbtest
