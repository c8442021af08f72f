#pragma once

// One audio endpoint of the device as the audio stack sees it: a stereo pair, a named group or
// the multichannel set of one direction. Built from the current audio format and copied into
// the endpoint's filter-factory record.

#include "ks/ks.h"

// Channel types of an endpoint.
constexpr ULONG kEndpointChannelLine = 0;
constexpr ULONG kEndpointChannelSpdif = 1;
constexpr ULONG kEndpointChannelMixed = 3;
constexpr ULONG kEndpointChannelNone = 0xFFFFFFFF;
// Characters of an endpoint name with its terminator.
constexpr ULONG kEndpointNameChars = 32;

struct AudioEndpointDescription
{
    ULONG OsVersion;
    WCHAR Name[kEndpointNameChars];
    ULONG FirstChannel;
    ULONG ChannelCount;
    ULONG ChannelType;
    UCHAR Speaker;
    UCHAR Input;
    UCHAR SpdifOutput;
    const GUID* PinName;
    ULONG LowestRate;
    ULONG HighestRate;
    UCHAR Enable;
};

// The filter and pin layout an endpoint gets.
enum class EndpointKind : ULONG
{
    Capture = 1,
    Render = 2,
    SpdifCapture = 4,
    SpdifRender = 5,
};

EndpointKind GetEndpointKind(const AudioEndpointDescription& description);

// Pin-name GUIDs (the names registered under MediaCategories).
extern const GUID kPinNameMultichannel;
extern const GUID kPinNameSpdif;
// The k-th line pair; wide: the direction has more than 10 channels.
const GUID* GetLinePairPinName(ULONG pair, bool wide);
