// Restarts that fail: streaming that stopped for a stream error and could not start again is tried
// again a few times, each after a longer pause, before the ring streams' clients are told.

#include "streamdriver/hardware/AudioEngineClient.h"
#include "streamdriver/hardware/DeferredWorkItem.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/UsbStreamManager.h"

namespace
{

// 10, 20, 40 and 80 ms: a device that needs longer than about 150 ms to take a restart is not
// coming back by itself, and the clients decide.
constexpr ULONG kRestartRetries = 4;
constexpr LONGLONG kFirstRetryPauseMs = 10;

} // namespace

void UsbStreamManager::RetryRestart(ULONG attempt)
{
    AudioEngineClient* client = m_Engine.GetClient();
    if (attempt > kRestartRetries)
    {
        if (client != nullptr)
        {
            client->ReportStreamFailure();
        }
        return;
    }
    // Nobody listens any more, or a retry is already waiting.
    if (!ClientStreams() || InterlockedExchange8(reinterpret_cast<volatile char*>(&m_RetryQueued), 1) != 0)
    {
        return;
    }
    if (!NT_SUCCESS(DeferredWorkItem::Queue(m_Binding, kPoolTagManagerWork, DeferredWorkItem::RunWhen::Always,
                                            &UsbStreamManager::RestartRetryWorkItem, this, attempt, 0)))
    {
        m_RetryQueued = 0;
        if (client != nullptr)
        {
            client->ReportStreamFailure();
        }
    }
}

// Runs whatever the PnP state, so that the queued mark is always cleared.
void UsbStreamManager::RestartRetryWorkItem(PVOID context, ULONG attempt, ULONG)
{
    auto* self = static_cast<UsbStreamManager*>(context);
    LARGE_INTEGER pause;
    pause.QuadPart = -(kFirstRetryPauseMs << (attempt - 1)) * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
    self->m_RetryQueued = 0;
    if (!self->m_Binding->IsStarted() || !self->ClientStreams())
    {
        return;
    }
    bool failed = false;
    self->AcquireMutex();
    // A client's start or another restart may have taken over meanwhile.
    if (self->m_UsbStarted && !self->m_Streaming && !self->m_StartQueued && !self->m_RestartQueued)
    {
        failed = !NT_SUCCESS(self->StartHalf(true));
    }
    self->ReleaseMutex();
    if (failed)
    {
        self->RetryRestart(attempt + 1);
    }
}
