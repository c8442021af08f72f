#pragma once

// What the system's audio stack does with a pin handle: it queues client frames with asynchronous
// read or write stream requests (one frame per request) and takes them back as they complete, in
// queue order. The frames' memory belongs to the user process for as long as they are queued.
// PASSIVE_LEVEL, on the caller's thread; completions are seen after the machine ran.

#include "ks/KsObjects.h"

#include <deque>
#include <memory>
#include <vector>

namespace sim
{

class UserBuffer;

class KsUserStream
{
public:
    struct Frame
    {
        KSSTREAM_HEADER Header;         // as the driver wrote it back
        std::vector<unsigned char> Data; // the frame's bytes
        NTSTATUS Status;
    };

    // write: IOCTL_KS_WRITE_STREAM (render), else IOCTL_KS_READ_STREAM (capture).
    KsUserStream(HANDLE pin, bool write);
    // Every queued frame must have completed (the pin stopped or closed).
    ~KsUserStream();
    KsUserStream(const KsUserStream&) = delete;
    KsUserStream& operator=(const KsUserStream&) = delete;

    // Queues a frame of `extent` bytes; a write frame carries `data` (DataUsed = data's size). The
    // request's first answer: STATUS_PENDING while it is queued.
    NTSTATUS Queue(ULONG extent, const std::vector<unsigned char>& data = {});
    // The frames completed since the last call, oldest first.
    std::vector<Frame> TakeCompleted();
    ULONG Queued() const { return static_cast<ULONG>(m_Requests.size()); }

private:
    struct Request;

    HANDLE m_Pin;
    bool m_Write;
    std::deque<std::unique_ptr<Request>> m_Requests;
};

} // namespace sim
