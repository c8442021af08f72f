#pragma once

// One kernel-streaming filter factory per device MIDI port (or per pair of an output and an input
// port on the same device port number), so that the system's MIDI stacks see the port with its
// render and capture pins. The record owns the factory's descriptors and lives in the factory's
// object bag, so it goes with the factory.

#include "streamdriver/hardware/KsObject.h"

class DeviceContext;

class MidiFilterFactory final : public KsObject
{
public:
    // What the factory's filter carries.
    static constexpr ULONG kKindInput = 0;
    static constexpr ULONG kKindOutput = 1;
    static constexpr ULONG kKindBoth = 2;
    static constexpr ULONG kNoPort = 0xFFFFFFFF;
    // Characters of a port name that make up the reference string, plus the kind letter and NUL.
    static constexpr ULONG kReferenceExamined = 31;
    static constexpr ULONG kReferenceChars = kReferenceExamined + 2;

    // Creates and publishes the factory of one port (indexes into the MidiFormat's input and
    // output lists; kNoPort for the missing direction). Null when both are kNoPort or nothing could
    // be created; a record that came back belongs to its factory. PASSIVE_LEVEL, no lock held.
    static MidiFilterFactory* Create(DeviceContext* context, ULONG kind, ULONG inputIndex, ULONG outputIndex);

    ~MidiFilterFactory() override;

    // 0 or kMidiResultFail; the record joins the factory's bag whenever the factory was created.
    NTSTATUS Initialize(DeviceContext* context, ULONG kind);

    // The reference string of a port name: letters upper-cased, U+00A0 as an underscore, digits and
    // underscores kept, everything else left out, then I (input), O (output) or nothing (both).
    static void MakeReferenceString(const WCHAR* name, ULONG kind, WCHAR (&reference)[kReferenceChars]);
    // The record of the factory a filter was opened on, or null.
    static MidiFilterFactory* FromFilter(PKSFILTER filter);

    PKSFILTERFACTORY GetFactory() const { return m_Factory; }
    ULONG GetInputIndex() const { return m_InputIndex; }
    ULONG GetOutputIndex() const { return m_OutputIndex; }
    const KSFILTER_DESCRIPTOR* GetDescriptor() const { return m_FilterDescriptor; }

private:
    MidiFilterFactory(ULONG inputIndex, ULONG outputIndex);
    bool BuildDescriptors(ULONG kind);

    PKSFILTERFACTORY m_Factory = nullptr;
    ULONG m_InputIndex;
    ULONG m_OutputIndex;
    KSFILTER_DESCRIPTOR* m_FilterDescriptor = nullptr;
    KSPIN_DESCRIPTOR_EX* m_PinDescriptors = nullptr;
    ULONG m_PinCount = 0;
    // Set once the factory's bag owns the record.
    bool m_InBag = false;
};
