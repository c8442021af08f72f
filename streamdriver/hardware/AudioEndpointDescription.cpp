/*
 * Picks the pin-name GUID for a line pair and the filter and pin layout for an endpoint, both by
 * plain lookup without state.
 */
#include "streamdriver/hardware/AudioEndpointDescription.h"

namespace
{

// The names share everything after the second field, so the tables list only the parts passed
// here.
constexpr GUID PinNameGuid(ULONG first, USHORT second)
{
    return GUID{first, second, 0x4B73, {0x9E, 0x15, 0x2C, 0x8D, 0x30, 0xA7, 0xF6, 0xB4}};
}

const GUID kNarrowPairs[] = {PinNameGuid(0xB4D09FE1, 0x055C), PinNameGuid(0xB4D09FE2, 0x055C),
                             PinNameGuid(0xB4D09FE3, 0x055C), PinNameGuid(0xB4D09FE4, 0x055C),
                             PinNameGuid(0xB4D09FEC, 0x055C)};
const GUID kWidePairs[] = {PinNameGuid(0xB4D09FF0, 0x055C), PinNameGuid(0xB4D09FF1, 0x055C),
                           PinNameGuid(0xB4D09FF2, 0x055C), PinNameGuid(0xB4D09FF3, 0x055C),
                           PinNameGuid(0xB4D09FF4, 0x055C)};
// Pairs 6, 7 and 8 onwards, whatever the direction's width.
const GUID kHighPairs[] = {PinNameGuid(0xB4D09FED, 0x055C), PinNameGuid(0xB4D09FEE, 0x055C),
                           PinNameGuid(0xB4D09FEF, 0x055C)};

} // namespace

const GUID kPinNameMultichannel = PinNameGuid(0xB4D09FE0, 0x055C);
const GUID kPinNameSpdif = PinNameGuid(0xB4D09FE6, 0x055C);

const GUID* GetLinePairPinName(ULONG pair, bool wide)
{
    if (pair < 5)
    {
        return wide ? &kWidePairs[pair] : &kNarrowPairs[pair];
    }
    // Pairs count from 0 here: pair 5 takes entry 0, pair 6 entry 1, and pair 7 or higher shares
    // entry 2, which keeps the index inside the table.
    return &kHighPairs[pair - 5 < 2 ? pair - 5 : 2];
}

EndpointKind GetEndpointKind(const AudioEndpointDescription& description)
{
    const bool input = description.Input != 0;
    switch (description.ChannelType)
    {
    case kEndpointChannelLine:
    case kEndpointChannelMixed:
        return input ? EndpointKind::Capture : EndpointKind::Render;
    case kEndpointChannelSpdif:
        return input ? EndpointKind::SpdifCapture : EndpointKind::SpdifRender;
    // An unknown type, kEndpointChannelNone included, counts as capture whatever the direction.
    default:
        return EndpointKind::Capture;
    }
}
