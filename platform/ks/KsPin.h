#pragma once

// One pin of an open filter: its state, its queue of client frames with the leading edge and
// the clones that hold frames, and its processing (Process dispatch, one call at a time, at
// DISPATCH_LEVEL for dispatch-level pins). A frame completes to its client, in queue order,
// once the leading edge has left it and no clone refers to it.

#include "ks/KsNode.h"

#include <deque>
#include <memory>

namespace sim
{

class KsFilter;
class KsPin;

// How a frame's client learns it is done: the header carries what the pin wrote back.
using KsFrameDone = void (*)(void* context, const KSSTREAM_HEADER& header, NTSTATUS status);

struct KsFrame
{
    KSSTREAM_HEADER Header;
    KsFrameDone Done;
    void* Context;
    LONG References; // clones on it
    bool Passed;     // the leading edge left it
    NTSTATUS Status;
};

struct KsStreamPointer
{
    KSSTREAM_POINTER Public; // first: the public pointer is this record's address
    KsPin* Pin;
    KsFrame* Frame; // null: past the last queued frame
    bool Locked;
    bool LeadingEdge;
    std::unique_ptr<unsigned char[]> ContextSpace;
};

class KsPin : public KsNode
{
public:
    KsPin(KsFilter& filter, ULONG pinId, const KSPIN_CONNECT& connect, const KSDATAFORMAT& format,
          const KSPIN_DESCRIPTOR_EX& descriptor);
    ~KsPin() override;

    // Matches the format against the descriptor's data ranges (major format, subformat, specifier;
    // STATUS_NO_MATCH when none fits), then SetDataFormat and Create of the minidriver. The
    // filter's control mutex is taken here. file is the pin's own file object, or null.
    static NTSTATUS Create(KsFilter& filter, ULONG pinId, const KSDATAFORMAT& format, PIRP irp,
                           PFILE_OBJECT file, KsPin** pin);
    // Takes the pin to KSSTATE_STOP, calls Close and frees the pin.
    void Close(PIRP irp);

    KSPIN& Object() { return m_Pin; }
    static KsPin& FromObject(PKSPIN pin, const char* routine);
    static KsStreamPointer& FromPointer(PKSSTREAM_POINTER pointer, const char* routine);
    KsFilter& Filter();
    PFILE_OBJECT File() { return m_UserFile != nullptr ? m_UserFile : &m_File; }

    // Steps the state one transition at a time through SetDeviceState; stops at a failure.
    NTSTATUS SetState(KSSTATE target);
    void AttemptProcessing(bool asynchronous);

    // Queues a client frame (the header's Data, FrameExtent and DataUsed).
    NTSTATUS Submit(const KSSTREAM_HEADER& header, KsFrameDone done, void* context);
    ULONG QueuedFrames() const;

    PKSSTREAM_POINTER LeadingEdge(KSSTREAM_POINTER_STATE state);
    PKSSTREAM_POINTER FirstClone();
    PKSSTREAM_POINTER NextClone(KsStreamPointer& pointer);
    NTSTATUS Clone(KsStreamPointer& source, ULONG contextSize, PKSSTREAM_POINTER* clone);
    NTSTATUS Advance(KsStreamPointer& pointer, ULONG inUsed, ULONG outUsed, bool eject);
    NTSTATUS Lock(KsStreamPointer& pointer);
    void Unlock(KsStreamPointer& pointer, bool eject);
    void Delete(KsStreamPointer& pointer);

    void SetClock(PIKSREFERENCECLOCK clock) { m_Clock = clock; }
    PIKSREFERENCECLOCK Clock() const { return m_Clock; }

private:
    static void ProcessDpc(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2);
    static void ProcessWorkItem(PDEVICE_OBJECT deviceObject, PVOID context);
    void ProcessNow();
    bool MayProcess() const;
    void Land(KsStreamPointer& pointer, KsFrame* frame);
    KsFrame* After(const KsFrame* frame) const;
    // Completes the frames at the head that are done; call without m_Lock.
    void CompleteDone();
    void CancelAll();

    KSPIN m_Pin = {};
    FILE_OBJECT m_File = {};
    PFILE_OBJECT m_UserFile = nullptr;
    std::unique_ptr<unsigned char[]> m_Format;
    mutable std::recursive_mutex m_Lock; // queue and stream pointers
    std::deque<KsFrame*> m_Frames;
    KsStreamPointer m_Leading = {};
    std::vector<KsStreamPointer*> m_Clones; // creation order
    PIKSREFERENCECLOCK m_Clock = nullptr;
    KDPC m_Dpc = {};
    PIO_WORKITEM m_WorkItem = nullptr;
    bool m_Processing = false;
    bool m_ProcessAgain = false;
};

} // namespace sim
