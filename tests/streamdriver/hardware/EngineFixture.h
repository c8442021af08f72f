#pragma once

// A stream engine on the default record with a stream manager that records what the engine
// tells it; the test fails when driver pool is left allocated.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/AudioEngineClient.h"
#include "streamdriver/hardware/EngineManagerLink.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/RingAllocator.h"
#include "streamdriver/hardware/StreamEngine.h"
#include "tests/streamdriver/hardware/PoolCheckedTest.h"

#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

namespace enginetest
{

constexpr ULONG kFormatId = 7;
constexpr ULONG kRate48k = 1;
constexpr ULONG kInputChannels = 8;

class TestManager final : public EngineManagerLink
{
public:
    bool IsStreaming() override { return streaming; }
    ULONG GetRingGuardFrames() override { return 400; }
    ULONG GetCallbackDelay() override { return callbackDelay; }
    void SetAudioFormat(const AudioFormatRecord& record) override
    {
        appliedFormats.push_back(record.FormatId);
    }
    NTSTATUS SetSampleRate(ULONG formatId, ULONG rateIndex) override
    {
        rateRequests.push_back({formatId, rateIndex});
        return rateStatus;
    }
    void SetStreaming(ULONG mode) override { streamingModes.push_back(mode); }

    bool streaming = false;
    ULONG callbackDelay = 3;
    NTSTATUS rateStatus = 0;
    std::vector<ULONG> appliedFormats;
    std::vector<std::pair<ULONG, ULONG>> rateRequests;
    std::vector<ULONG> streamingModes;
};

// The completions that drive the engine run at dispatch level.
class DispatchLevel
{
public:
    DispatchLevel() { KeRaiseIrql(DISPATCH_LEVEL, &m_Old); }
    ~DispatchLevel() { KeLowerIrql(m_Old); }

private:
    KIRQL m_Old;
};

// A derived fixture deletes its client before this TearDown destroys the engine.
class EngineFixture : public PoolCheckedTest
{
protected:
    void SetUp() override
    {
        PoolCheckedTest::SetUp();
        clientOutputAllocator = std::make_unique<PoolAllocator>(NonPagedPoolNx, kPoolTagClientOutputRing);
        engine = std::make_unique<StreamEngine>(&manager, &outputAllocator, clientOutputAllocator.get());
        FillDefaultAudioFormat(kFormatId, &record);
    }
    void TearDown() override
    {
        engine->Destroy();
        engine.reset();
        clientOutputAllocator.reset();
        PoolCheckedTest::TearDown();
    }

    // The default record at 48 kHz, streaming prepared and the start delay over at once.
    void StartDefault()
    {
        ASSERT_EQ(0, engine->SetFormat(record, kRate48k));
        engine->SetStartDelay(0);
        engine->PrepareStart(false);
    }

    TestManager manager;
    ContiguousAllocator outputAllocator;
    std::unique_ptr<PoolAllocator> clientOutputAllocator;
    std::unique_ptr<StreamEngine> engine;
    AudioFormatRecord record;
    AudioEngineClient* client = nullptr;
};

} // namespace enginetest
