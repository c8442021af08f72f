/*
 * Keeps activation and a session's output writes apart with one busy flag: activation spins until
 * it gets the flag, while a write that finds it taken fails at once instead of waiting.
 */
#include "streamdriver/hardware/ClientRingAudioStream.h"

#include "streamdriver/hardware/AudioBlockWriter.h"
#include "streamdriver/hardware/ResultCodes.h"

ClientRingAudioStream::ClientRingAudioStream(RingStreamCallback* session) : RingAudioStream(session)
{
    m_WaitsForStart = true;
}

void ClientRingAudioStream::SetActive(bool active)
{
    while (!TryAcquireBusy())
    {
    }
    RingAudioStream::SetActive(active);
    ReleaseBusy();
}

LONG ClientRingAudioStream::WriteOutputBlock(const void* const* buffers)
{
    if (m_Writer == nullptr || !TryAcquireBusy())
    {
        return kUnsuccessful;
    }
    LONG result = 0;
    if (IsActive())
    {
        // WriteBlock takes the position by address; whatever it leaves there becomes the next
        // block's start, whether or not the result is a success.
        LONG position = m_StartPosition;
        result = m_Writer->WriteBlock(&position, buffers, m_BlockFrames, m_SampleFormat,
                                      GetInterleavedChannels(), m_FirstChannel);
        m_StartPosition = position;
    }
    ReleaseBusy();
    return result;
}
