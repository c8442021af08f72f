#pragma once

// The ASIO driver as hosts meet it, on the simulated machine: the product installed, the kernel
// driver loaded with the simulated Q6M plugged in loop-back, and the driver library installed where
// a host finds it. The test's host loads it through LoadLibrary and the class factory. At the end
// the host lets go, the kernel driver is unloaded, and the verifier and the open user handles are
// checked.

#include "machine/Machine.h"
#include "rig/DriverRig.h"
#include "rig/ProductInstall.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/asio/AsioHost.h"
#include "tests/support/asio/HostSequence.h"
#include "win32/ModuleLoader.h"
#include "win32/Win32Process.h"

#include <gtest/gtest.h>
#include <memory>

namespace asiotest
{

inline constexpr char kLibraryPath[] = "C:\\Program Files\\Orvane\\Pexlo Q6M\\Wavebridge.dll";

class WavebridgeFixture : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        if (ProcessBits() == 32)
        {
            sim::Win32Process::Current().SetWordSizeBits(32);
        }
        if (Installed())
        {
            Prepare(m_Install);
            m_Install.Apply();
        }
        sim::ModuleLoader::Install(u"C:\\Program Files\\Orvane\\Pexlo Q6M\\Wavebridge.dll",
                                   sim::ProductInstall::BuiltModuleFile(ModuleName()));
        m_Rig = std::make_unique<sim::DriverRig>(Settings(), Plugged());
        if (Plugged())
        {
            ASSERT_TRUE(m_Rig->WaitForControlFilter());
        }
    }

    void TearDown() override
    {
        m_Host.reset();
        if (m_Rig != nullptr && sim::Machine::IsRunning())
        {
            const std::string leaks = m_Rig->Unload();
            EXPECT_TRUE(leaks.empty()) << leaks;
            const std::string handles = sim::DriverRig::OpenUserHandles();
            EXPECT_TRUE(handles.empty()) << "user handles left open: " << handles;
        }
        m_Rig.reset();
        MachineFixture::TearDown();
    }

    virtual sim::Q6MSettings Settings() const
    {
        sim::Q6MSettings settings;
        settings.InputMode = sim::Q6MInputMode::Loopback;
        return settings;
    }
    virtual bool Plugged() const { return true; }
    virtual bool Installed() const { return true; }
    // Changes what the install step writes.
    virtual void Prepare(sim::ProductInstall&) const {}
    virtual unsigned ProcessBits() const { return 64; }
    // The built module installed as the driver.
    virtual const char* ModuleName() const { return "Wavebridge"; }

    // A host with the driver loaded (not initialised).
    asiohost::AsioHost& LoadedHost(const asiohost::HostOptions& options = {})
    {
        m_Host = std::make_unique<asiohost::AsioHost>(options);
        EXPECT_EQ(m_Host->Load(kLibraryPath), S_OK);
        return *m_Host;
    }
    // Loaded, initialised, buffers for every channel at frames (0: preferred) and started.
    asiohost::AsioHost& StreamingHost(asiohost::HalfProcessor* processor, LONG frames = 0,
                                      const asiohost::HostOptions& options = {})
    {
        asiohost::AsioHost& host = LoadedHost(options);
        EXPECT_TRUE(host.Init()) << host.Error();
        if (frames == 0)
        {
            frames = host.Describe().PreferredSize;
        }
        host.SetProcessor(processor);
        EXPECT_EQ(host.CreateAllBuffers(frames), ASE_OK);
        EXPECT_EQ(host.Start(), ASE_OK);
        return host;
    }

    // Releases the host and its driver (before anything the driver shares is let go).
    void ReleaseHost() { m_Host.reset(); }
    sim::DriverRig& Rig() { return *m_Rig; }
    sim::ProductInstall& Install() { return m_Install; }

private:
    sim::ProductInstall m_Install;
    std::unique_ptr<sim::DriverRig> m_Rig;
    std::unique_ptr<asiohost::AsioHost> m_Host;
};

} // namespace asiotest
