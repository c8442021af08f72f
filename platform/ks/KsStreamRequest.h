#pragma once

// A read or write stream request from a pin handle: one frame per KSSTREAM_HEADER of the
// caller's buffer (the 32-bit layout for 32-bit callers). Each completed frame's header is
// written back; the request completes when its last frame does, with the first failure seen.

#include "ks/KsPin.h"

namespace sim
{

class KsStreamRequest
{
public:
    // Always answers STATUS_PENDING (or completes at once on bad input).
    static NTSTATUS Start(PIRP irp, KsPin& pin);

private:
    static void FrameDone(void* context, const KSSTREAM_HEADER& header, NTSTATUS status);
    void Release();

    PIRP m_Irp = nullptr;
    unsigned char* m_Headers = nullptr; // the caller's
    bool m_Narrow = false;
    LONG m_Pending = 0;
    NTSTATUS m_Status = STATUS_SUCCESS;
    ULONG m_Length = 0;
};

} // namespace sim
