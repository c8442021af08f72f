/*
 * Runs a whole host session against the driver for a set amount of machine time and gathers the
 * outcome in a SequenceResult. Run opens the driver, advances the machine step by step, and on a
 * reset request closes the stream and, if Replug agrees, opens it again. Open and Close bracket
 * each stretch of streaming, and Close adds one StreamPart for it. The library stays loaded
 * between stretches and is unloaded once at the end, so CanUnload answers for the whole session.
 */
#include "tests/support/asio/HostSequence.h"

#include "machine/Machine.h"
#include "usb/q6m/Q6MSettings.h"

#include <algorithm>

namespace asiohost
{

HostSequence::HostSequence(const SequenceOptions& options)
    : m_Options(options), m_Host(options.Host), m_Signal(options.Rate, sim::kQ6MOutChannels)
{
    m_Host.SetProcessor(&m_Signal);
}

bool HostSequence::Open(SequenceResult& result, bool first)
{
    result.LoadResult = m_Host.Load(m_Options.LibraryPath.c_str());
    if (FAILED(result.LoadResult))
    {
        return false;
    }
    result.Initialised = m_Host.Init();
    result.InitError = m_Host.Error();
    if (!result.Initialised)
    {
        return false;
    }
    IASIO* driver = m_Host.Driver();
    result.CanRate = driver->canSampleRate(m_Options.Rate);
    // A refused rate does not end the sequence: SetRate takes over the refusal, and RateAfter
    // shows the rate the driver reports.
    result.SetRate = result.CanRate == ASE_OK ? driver->setSampleRate(m_Options.Rate) : result.CanRate;
    result.Description = m_Host.Describe();
    result.RateAfter = result.Description.Rate;
    result.BufferFrames =
        m_Options.BufferFrames > 0 ? m_Options.BufferFrames : result.Description.PreferredSize;
    if (first && m_Options.RecordFrames > 0)
    {
        m_Signal.Record(static_cast<ULONG>(result.Description.Inputs), m_Options.RecordFrames);
    }
    m_Signal.Resync(m_Options.Rate);
    result.Create = m_Host.CreateAllBuffers(result.BufferFrames);
    if (result.Create != ASE_OK)
    {
        return false;
    }
    // The latencies follow the buffer size the buffers were made with.
    driver->getLatencies(&result.Description.InputLatency, &result.Description.OutputLatency);
    // Cleared just before Start, so that Run does not take an earlier stretch's reset request for
    // a new one.
    m_Host.ClearMessages();
    m_FramesAtStart = m_Signal.Result().Frames;
    result.Start = m_Host.Start();
    return result.Start == ASE_OK;
}

void HostSequence::Close(SequenceResult& result, ULONG startMs, ULONG endMs)
{
    result.Stop = m_Host.Stop();
    result.Dispose = m_Host.DisposeBuffers();
    result.Stats = m_Host.Stats();
    result.Switches += result.Stats.Switches;
    StreamPart part;
    part.StartMs = startMs;
    part.EndMs = endMs;
    part.InputLatency = result.Description.InputLatency;
    part.OutputLatency = result.Description.OutputLatency;
    part.Stats = result.Stats;
    part.Loop = m_Signal.Result();
    part.Loop.Frames -= m_FramesAtStart;
    part.ExpectedSwitches = ExpectedSwitches(endMs - startMs, result.BufferFrames);
    result.ExpectedSwitches += part.ExpectedSwitches;
    result.Parts.push_back(std::move(part));
    m_Host.ReleaseDriver();
}

ULONGLONG HostSequence::ExpectedSwitches(ULONG ms, LONG bufferFrames) const
{
    // Rounded down for each stretch: 1000 ms at 48000 Hz with 256 frames is 187.5, so 187.
    return static_cast<ULONGLONG>(ms) * m_Options.Rate / 1000 / static_cast<ULONG>(bufferFrames);
}

SequenceResult HostSequence::Run()
{
    SequenceResult result;
    sim::Machine& machine = sim::Machine::Current();
    bool streaming = Open(result, true);
    ULONG doneMs = 0;
    bool unplugged = false;
    ULONG streamStartMs = 0;
    while (streaming && doneMs < m_Options.Milliseconds)
    {
        const ULONG step = std::min(m_Options.StepMs, m_Options.Milliseconds - doneMs);
        ULONG run = step;
        if (!unplugged && m_Options.UnplugAtMs >= 0 && doneMs + step > m_Options.UnplugAtMs)
        {
            // Shortens the step to end on the unplug time: with 200 ms done, a step of 100 and an
            // unplug at 250, it runs 50.
            run = static_cast<ULONG>(m_Options.UnplugAtMs) - doneMs;
        }
        machine.RunForMs(run);
        doneMs += run;
        if (!unplugged && m_Options.UnplugAtMs >= 0 && doneMs >= m_Options.UnplugAtMs && m_Options.Unplug)
        {
            unplugged = true;
            m_Options.Unplug();
            // These 50 ms are not added to doneMs, so the reported times and expected switches
            // leave them out.
            machine.RunForMs(50);
        }
        if (m_Options.Progress)
        {
            m_Options.Progress(doneMs);
        }
        const ULONG resets = m_Host.ResetRequests();
        if (resets == 0)
        {
            continue;
        }
        // The driver asks for a reset: the host lets the driver go and creates it anew.
        result.ResetRequests += resets;
        Close(result, streamStartMs, doneMs);
        if (!m_Options.Replug || !m_Options.Replug())
        {
            // Close has already recorded this stretch; the false value keeps the code after the
            // loop from closing it again.
            streaming = false;
            break;
        }
        streaming = Open(result, false);
        streamStartMs = doneMs;
        result.Restarts += streaming ? 1 : 0;
    }
    if (streaming)
    {
        Close(result, streamStartMs, doneMs);
        result.StreamedMs = doneMs;
        // Stats belong to the last stretch, so switches from before the reset do not count here.
        result.StreamingAfterReset = result.Restarts > 0 && result.Stats.Switches > 0;
    }
    result.CanUnload = m_Host.Unload();
    return result;
}

} // namespace asiohost
