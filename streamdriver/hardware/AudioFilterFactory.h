#pragma once

// The record of one audio endpoint's dynamic filter factory: the endpoint description and the
// filter descriptor, pin descriptors and data ranges built from it. Owned by the factory's
// object bag; the factory itself is freed by kernel streaming when the device stops.

#include "ks/ks.h"
#include "streamdriver/hardware/AudioEndpointDescription.h"
#include "streamdriver/hardware/KsObject.h"

// Recognises the audio factories among the device's factories.
extern const GUID AudioFilterReferenceGuid;

class AudioFilterFactory final : public KsObject
{
public:
    // Data-range sets: capture pins, render pins, the S/PDIF render pin.
    static constexpr ULONG kCaptureRanges = 0;
    static constexpr ULONG kRenderRanges = 1;
    static constexpr ULONG kSpdifRanges = 2;
    static constexpr ULONG kRangeSets = 3;

    struct RangeSet
    {
        ULONG Count;
        KSDATARANGE_AUDIO* Ranges;
        PKSDATARANGE* Pointers;
    };

    AudioFilterFactory() = default;
    ~AudioFilterFactory() override;

    // Creates the factory of an endpoint and publishes it (interfaces, "CLSID", "FriendlyName").
    // Nothing for an endpoint without channels. PASSIVE_LEVEL, under the device mutex.
    static NTSTATUS Create(PKSDEVICE device, const AudioEndpointDescription& description);
    // The record of an audio factory, or null for any other factory.
    static AudioFilterFactory* FromFactory(PKSFILTERFACTORY factory);

    // E_FAIL when the record already has one.
    NTSTATUS BuildFilterDescriptor(const AudioEndpointDescription& description);

    const AudioEndpointDescription& GetDescription() const { return m_Description; }
    bool IsEnabled() const { return m_Enabled != 0; }
    // Through the device-class state; the flag follows only a successful change.
    void SetEnabled(bool enabled);
    // A re-enabled factory takes the new format's first channel, channel count and rates.
    void Retarget(const AudioEndpointDescription& description);
    void SetFirstChannel(ULONG channel) { m_Description.FirstChannel = channel; }
    PKSFILTERFACTORY GetKsFactory() const { return m_KsFactory; }
    const KSFILTER_DESCRIPTOR* GetFilterDescriptor() const { return m_FilterDescriptor; }
    const RangeSet& GetRanges(ULONG set) const { return m_Ranges[set]; }

    // The reference string of a name: its first 32 characters in upper case, only A-Z, 0-9
    // and "_" (the no-break space becomes "_").
    static void MakeReferenceString(const WCHAR* name, WCHAR (&reference)[33]);

private:
    NTSTATUS BuildPinDescriptors(const AudioEndpointDescription& description, KSFILTER_DESCRIPTOR* filter);
    void BuildDataRanges(ULONG set, ULONG count);
    void Publish(PKSFILTERFACTORY factory);

    PKSFILTERFACTORY m_KsFactory = nullptr;
    UCHAR m_Enabled = 0;
    AudioEndpointDescription m_Description = {};
    KSFILTER_DESCRIPTOR* m_FilterDescriptor = nullptr;
    KSPIN_DESCRIPTOR_EX* m_PinDescriptors = nullptr;
    ULONG m_PinCount = 0;
    RangeSet m_Ranges[kRangeSets] = {};
};
