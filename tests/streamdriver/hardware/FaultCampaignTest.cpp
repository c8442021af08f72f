// Seeded fault campaign on the whole driver: a user-mode ASIO host streaming, property traffic, a
// parked ASIO WAIT and a parked MIDI READ, one to four faults of the table at random moments and,
// in half the runs, the device pulled out at a random sub-millisecond point. Every run must end
// without a hang (parked requests come back), without a leak or a verifier finding (the fixture's
// unload check), with the loss signalled when the device went, and otherwise with audio back
// within a bounded silence. A single-fault table measures the longest silence each fault costs.
//
// A few dozen seeds run with the suite; Q6M_CAMPAIGN_SEEDS=N adds N more (LongSeeds/*: the ctest
// case streamdriver.FaultCampaignLong with the label `long`, which CI leaves out).

#include "tests/streamdriver/hardware/UserModeClient.h"

#include "streamdriver/hardware/DeviceControlProperties.h"
#include "streamdriver/hardware/UsbAudioDevice.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace
{

using drivertest::AsioHost;
using drivertest::ControlHandle;
using drivertest::ParkedRequest;

enum class Fault
{
    LateCompletions,
    InsideCallCompletions,
    StallAudioOut,
    StallAudioIn,
    StallFeedback,
    StallMidiOut,
    StallMidiIn,
    EmptyPackets,
    ShortMilliseconds,
    GarbledPackets,
    WrongFeedback,
    RateWriteStall,
    MidiOutHold,
};
constexpr int kFaultKinds = 13;

const char* Name(Fault fault)
{
    static const char* const names[] = {"late completions", "inside-call completions", "stall audio OUT",
                                        "stall audio IN",   "stall feedback",          "stall MIDI OUT",
                                        "stall MIDI IN",    "empty packets",           "short milliseconds",
                                        "garbled packets",  "wrong feedback",          "rate-write stall",
                                        "MIDI OUT hold"};
    return names[static_cast<int>(fault)];
}

// Audio may stop for this long after the last fault ends (feedback found unusable costs its
// restarts once, a restart that fails its retries and the host's reset).
constexpr ULONGLONG kRecoveryMs = 1500;
constexpr ULONGLONG kRunMs = 3000;

struct CampaignRun
{
    bool ExplicitFeedback = false;
    bool Remove = false;
    LONGLONG RemoveAt = 0; // 100-ns units
    struct Event
    {
        Fault Kind;
        ULONGLONG AtMs;
        ULONG Amount;
    };
    std::vector<Event> Faults;
};

CampaignRun Draw(unsigned seed)
{
    std::mt19937 random(seed);
    CampaignRun run;
    run.ExplicitFeedback = (random() & 1) != 0;
    run.Remove = (random() & 1) != 0;
    run.RemoveAt = (100 + static_cast<LONGLONG>(random() % 2400)) * 10000 + static_cast<LONGLONG>(random() % 10000);
    const int count = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < count; ++i)
    {
        run.Faults.push_back({static_cast<Fault>(random() % kFaultKinds), 100 + random() % 1300,
                              static_cast<ULONG>(1 + random() % 40)});
    }
    return run;
}

class CampaignFixture : public drivertest::DriverFixture
{
protected:
    sim::Q6MSettings Settings() const override
    {
        sim::Q6MSettings settings;
        settings.ExplicitFeedback = m_ExplicitFeedback;
        settings.MidiLoopbackCables = 0;
        return settings;
    }

    void Inject(const CampaignRun::Event& event)
    {
        switch (event.Kind)
        {
        case Fault::LateCompletions:
            Host().DelayIsoCompletions(1 + event.Amount % 8, event.Amount);
            break;
        case Fault::InsideCallCompletions:
            Host().CompleteIsoInsideCall(1 + event.Amount % 6);
            break;
        case Fault::StallAudioOut:
            Q6M().StallEndpoint(0x01);
            break;
        case Fault::StallAudioIn:
            Q6M().StallEndpoint(0x82);
            break;
        case Fault::StallFeedback:
            Q6M().StallEndpoint(0x81);
            break;
        case Fault::StallMidiOut:
            Q6M().StallEndpoint(0x03);
            break;
        case Fault::StallMidiIn:
            Q6M().StallEndpoint(0x83);
            break;
        case Fault::EmptyPackets:
            Q6M().Audio().InjectInFault(sim::Q6MInFault::EmptyPacket, event.Amount);
            break;
        case Fault::ShortMilliseconds:
            Q6M().Audio().InjectInFault(sim::Q6MInFault::ShortMillisecond, event.Amount);
            break;
        case Fault::GarbledPackets:
            Q6M().Audio().InjectInFault(sim::Q6MInFault::PacketError, event.Amount);
            break;
        case Fault::WrongFeedback:
            Q6M().Audio().SetFeedbackFault(sim::Q6MFeedbackFault::WrongFormat);
            break;
        case Fault::RateWriteStall:
            Q6M().SetRateWritesStall(true);
            m_RateStallEndMs = event.AtMs + 10 * event.Amount;
            // A rate switch under the stall: the write fails, the stream must not.
            RequestRate(NowMs() % 2 == 0 ? 96000 : 48000);
            break;
        case Fault::MidiOutHold:
            Q6M().HoldMidiOut(true);
            m_MidiHoldEndMs = event.AtMs + 10 * event.Amount;
            break;
        }
    }

    void RequestRate(ULONG rate)
    {
        (void)m_Handle->Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, rate);
    }

    // One millisecond of everything the clients do: host service, a reset when the driver asks for
    // one, some property traffic and MIDI output.
    void ClientMillisecond(ULONGLONG nowMs, std::mt19937& random)
    {
        m_Host->Service(nowMs);
        if ((m_Host->FlagsSeen & kAsioRestarted) != 0)
        {
            m_Host->FlagsSeen &= ~kAsioRestarted;
            ++m_Resets;
            (void)m_Host->Set(KSPROPERTY_ASIOCLIENT_STOP);
            (void)m_Host->Start(nowMs);
        }
        if (random() % 4 == 0)
        {
            ULONG value = 0;
            (void)m_Handle->Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, value);
            (void)m_Host->Get(KSPROPERTY_ASIOCLIENT_IS_RUNNING);
        }
        if (random() % 8 == 0)
        {
            UCHAR record[24] = {};
            const ULONG slot = 0;
            std::memcpy(record, &slot, 4);
            const auto bytes = reinterpret_cast<ULONGLONG>(m_Note);
            std::memcpy(record + 8, &bytes, 8);
            const ULONG count = sizeof m_Note;
            std::memcpy(record + 16, &count, 4);
            (void)m_Handle->Property(KSPROPSETID_MidiClient, KSPROPERTY_MIDICLIENT_WRITE, KSPROPERTY_TYPE_SET, record,
                                     sizeof record);
        }
        if (m_RateStallEndMs != 0 && nowMs >= m_RateStallEndMs)
        {
            Q6M().SetRateWritesStall(false);
            m_RateStallEndMs = 0;
        }
        if (m_MidiHoldEndMs != 0 && nowMs >= m_MidiHoldEndMs)
        {
            Q6M().HoldMidiOut(false);
            m_MidiHoldEndMs = 0;
        }
    }

    struct Outcome
    {
        ULONGLONG SilenceAfterFaultsMs = 0;
        ULONGLONG Halves = 0;
    };

    // Runs one campaign run on the fixture's device; false when a check failed.
    Outcome Run(const CampaignRun& run, unsigned seed)
    {
        Outcome outcome;
        std::mt19937 random(seed ^ 0x9E3779B9u);
        m_Handle = std::make_unique<ControlHandle>();
        EXPECT_TRUE(m_Handle->IsOpen());
        m_Handle->AttachLossEvent(KsDevice());
        EXPECT_EQ(Context()->GetDevice()->SetMidiFormat(drivertest::kHiddenPortFormat), STATUS_SUCCESS);
        EXPECT_EQ(m_Handle->Set(KSPROPSETID_MidiClient, KSPROPERTY_MIDICLIENT_OPEN_IN, ULONG{0}), STATUS_SUCCESS);
        EXPECT_EQ(m_Handle->Set(KSPROPSETID_MidiClient, KSPROPERTY_MIDICLIENT_OPEN_OUT, ULONG{0}), STATUS_SUCCESS);
        m_Host = std::make_unique<AsioHost>(*m_Handle, 128 + 64 * (random() % 6));
        EXPECT_EQ(m_Host->Setup(), STATUS_SUCCESS);
        EXPECT_EQ(m_Host->Start(static_cast<ULONGLONG>(NowMs())), STATUS_SUCCESS);
        ParkedRequest wait(*m_Handle, ParkedRequest::Kind::AsioWait);
        ParkedRequest read(*m_Handle, ParkedRequest::Kind::MidiRead);

        const LONGLONG start = TheMachine().Now();
        const LONGLONG end = start + static_cast<LONGLONG>(kRunMs) * 10000;
        size_t next = 0;
        bool removed = false;
        ULONGLONG lastFaultMs = 0;
        while (TheMachine().Now() < end)
        {
            const ULONGLONG elapsedMs = static_cast<ULONGLONG>((TheMachine().Now() - start) / 10000);
            while (next < run.Faults.size() && run.Faults[next].AtMs <= elapsedMs)
            {
                Inject(run.Faults[next]);
                lastFaultMs = elapsedMs;
                ++next;
            }
            LONGLONG step = 10000;
            if (run.Remove && !removed && TheMachine().Now() + step > start + run.RemoveAt)
            {
                step = start + run.RemoveAt - TheMachine().Now();
                if (step > 0)
                {
                    TheMachine().RunFor(step);
                }
                UnplugDevice();
                removed = true;
                RunForMs(5);
                EXPECT_TRUE(m_Handle->LossSignalled());
                EXPECT_TRUE(wait.Done());
                EXPECT_TRUE(read.Done());
                continue;
            }
            TheMachine().RunFor(step);
            const auto nowMs = static_cast<ULONGLONG>(NowMs());
            if (elapsedMs == lastFaultMs + 1 || next < run.Faults.size())
            {
                // Silence is measured only once every fault has been injected.
                m_Host->ResetSilence(nowMs);
            }
            ClientMillisecond(nowMs, random);
        }
        outcome.Halves = m_Host->Halves;
        outcome.SilenceAfterFaultsMs = m_Host->LongestSilenceMs;
        if (!removed)
        {
            EXPECT_LT(m_Host->SilenceSince(static_cast<ULONGLONG>(NowMs())), 50u) << "audio did not come back";
            EXPECT_LT(m_Host->LongestSilenceMs, kRecoveryMs);
        }
        // Releasing what is held ends the faults that would otherwise outlive the run.
        if (!removed)
        {
            Q6M().HoldMidiOut(false);
        }
        m_Host.reset();
        m_Handle->Close();
        RunForMs(5);
        EXPECT_TRUE(wait.Done()) << "parked WAIT never came back";
        EXPECT_TRUE(read.Done()) << "parked READ never came back";
        m_Handle.reset();
        RunUntilIdle();
        return outcome;
    }

    bool m_ExplicitFeedback = false;
    std::unique_ptr<ControlHandle> m_Handle;
    std::unique_ptr<AsioHost> m_Host;
    ULONGLONG m_RateStallEndMs = 0;
    ULONGLONG m_MidiHoldEndMs = 0;
    ULONG m_Resets = 0;
    UCHAR m_Note[3] = {0x90, 0x40, 0x7F};
};

// The fixture plugs the device itself, so that the variant (explicit feedback or not) follows the
// seed.
class FaultCampaign : public CampaignFixture, public ::testing::WithParamInterface<unsigned>
{
protected:
    bool AutoPlug() const override { return false; }
};

std::string Describe(const CampaignRun& run, unsigned seed)
{
    std::string text = "seed " + std::to_string(seed) + (run.ExplicitFeedback ? ", explicit feedback" : "") +
                       (run.Remove ? ", removal at " + std::to_string(run.RemoveAt) + " x 100 ns" : "") + "; faults:";
    for (const auto& event : run.Faults)
    {
        text += std::string(" ") + Name(event.Kind) + " @" + std::to_string(event.AtMs) + "ms/" +
                std::to_string(event.Amount);
    }
    return text;
}

TEST_P(FaultCampaign, EndsWithoutHangLeakOrLostAudio)
{
    const CampaignRun run = Draw(GetParam());
    SCOPED_TRACE(Describe(run, GetParam()));
    m_ExplicitFeedback = run.ExplicitFeedback;
    ASSERT_EQ(PlugDevice(), STATUS_SUCCESS);
    Run(run, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Seeds, FaultCampaign, ::testing::Range(0u, 32u));

// The long campaign: as many seeds as Q6M_CAMPAIGN_SEEDS asks for (none without it), from 1000 on.
unsigned LongSeeds()
{
    const char* count = std::getenv("Q6M_CAMPAIGN_SEEDS");
    return count == nullptr ? 0u : static_cast<unsigned>(std::strtoul(count, nullptr, 10));
}

class FaultCampaignLong : public FaultCampaign
{
};

TEST_P(FaultCampaignLong, EndsWithoutHangLeakOrLostAudio)
{
    const CampaignRun run = Draw(GetParam());
    SCOPED_TRACE(Describe(run, GetParam()));
    m_ExplicitFeedback = run.ExplicitFeedback;
    ASSERT_EQ(PlugDevice(), STATUS_SUCCESS);
    const Outcome outcome = Run(run, GetParam());
    std::printf("campaign seed %u: %s, %zu faults, longest silence %llu ms\n", GetParam(),
                run.Remove ? "removed" : "kept", run.Faults.size(),
                static_cast<unsigned long long>(outcome.SilenceAfterFaultsMs));
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FaultCampaignLong);
INSTANTIATE_TEST_SUITE_P(LongSeeds, FaultCampaignLong, ::testing::Range(1000u, 1000u + LongSeeds()));

// Each fault alone on a streaming device, with the longest silence it may cost.
struct SingleFault
{
    Fault Kind;
    bool ExplicitFeedback;
    ULONG Amount;
    ULONGLONG BoundMs;
};

class SingleFaultTable : public CampaignFixture, public ::testing::WithParamInterface<SingleFault>
{
protected:
    bool AutoPlug() const override { return false; }
};

TEST_P(SingleFaultTable, CostsABoundedSilence)
{
    const SingleFault& c = GetParam();
    m_ExplicitFeedback = c.ExplicitFeedback;
    ASSERT_EQ(PlugDevice(), STATUS_SUCCESS);
    CampaignRun run;
    run.ExplicitFeedback = c.ExplicitFeedback;
    run.Faults.push_back({c.Kind, 500, c.Amount});
    const Outcome outcome = Run(run, 7);
    std::printf("single fault %-24s%s: longest silence %llu ms (bound %llu)\n", Name(c.Kind),
                c.ExplicitFeedback ? " (feedback)" : "", static_cast<unsigned long long>(outcome.SilenceAfterFaultsMs),
                static_cast<unsigned long long>(c.BoundMs));
    EXPECT_LE(outcome.SilenceAfterFaultsMs, c.BoundMs) << Name(c.Kind);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SingleFaultTable,
    ::testing::Values(SingleFault{Fault::LateCompletions, false, 20, 100},
                      SingleFault{Fault::InsideCallCompletions, false, 5, 200},
                      SingleFault{Fault::StallAudioOut, false, 1, 100}, SingleFault{Fault::StallAudioIn, false, 1, 100},
                      SingleFault{Fault::StallFeedback, true, 1, 100}, SingleFault{Fault::StallMidiOut, false, 1, 20},
                      SingleFault{Fault::StallMidiIn, false, 1, 20}, SingleFault{Fault::EmptyPackets, false, 40, 20},
                      SingleFault{Fault::ShortMilliseconds, false, 40, 20},
                      SingleFault{Fault::GarbledPackets, false, 40, 20},
                      SingleFault{Fault::WrongFeedback, true, 1, 1000},
                      SingleFault{Fault::RateWriteStall, false, 20, 100},
                      SingleFault{Fault::MidiOutHold, false, 20, 20}));

} // namespace
