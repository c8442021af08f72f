/*
 * Defines records that are read and written as raw memory, so field order, widths and packing are
 * the contract. The wave records are packed to single bytes and the DirectMusic header to four,
 * while the others keep natural alignment. The assertions at the end stop the build when the size
 * of a checked record changes.
 */
#pragma once

// Audio and music records of kernel streaming: wave formats, audio and music data ranges,
// positions, allocator framing and the synthesizer records. Sizes as clients lay them out.

#include "ks/KsRecords.h"

#define WAVE_FORMAT_PCM 0x0001
#define WAVE_FORMAT_IEEE_FLOAT 0x0003
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

#pragma pack(push, 1)
// Packed it takes 18 bytes; natural alignment would round it up to 20 and shift whatever follows
// it. cbSize counts the bytes after this record: the extensible form adds 40 - 18 = 22.
struct WAVEFORMATEX
{
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};

struct WAVEFORMATEXTENSIBLE
{
    WAVEFORMATEX Format;
    // Three names for the same two bytes; which one applies depends on the format, so writing one
    // overwrites the others.
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    // One bit per speaker position; KSAUDIO_SPEAKER_STEREO sets the two lowest bits.
    DWORD dwChannelMask;
    GUID SubFormat;
};

// A data format followed directly by its wave format (64 + 18 bytes).
struct KSDATAFORMAT_WAVEFORMATEX
{
    KSDATAFORMAT DataFormat;
    WAVEFORMATEX WaveFormatEx;
};

// Its 8 bytes of flags and control put the wave format at offset 64 + 8 = 72 of
// KSDATAFORMAT_DSOUND, against 64 in the plain form.
struct KSDSOUND_BUFFERDESC
{
    ULONG Flags;
    ULONG Control;
    WAVEFORMATEX WaveFormatEx;
};

// The DirectSound form: a buffer description (flags, control) ahead of the wave format.
struct KSDATAFORMAT_DSOUND
{
    KSDATAFORMAT DataFormat;
    KSDSOUND_BUFFERDESC BufferDesc;
};
#pragma pack(pop)
using PWAVEFORMATEX = WAVEFORMATEX*;
using PWAVEFORMATEXTENSIBLE = WAVEFORMATEXTENSIBLE*;
using PKSDATAFORMAT_WAVEFORMATEX = KSDATAFORMAT_WAVEFORMATEX*;

// The fields end at 64 + 5 * 4 = 84 bytes, and alignment to 8 rounds the record to 88. Code that
// checks a client's size against sizeof counts those 4 padding bytes too.
struct KSDATARANGE_AUDIO
{
    KSDATARANGE DataRange;
    ULONG MaximumChannels;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
};
using PKSDATARANGE_AUDIO = KSDATARANGE_AUDIO*;

struct KSDATARANGE_MUSIC
{
    KSDATARANGE DataRange;
    GUID Technology;
    ULONG Channels;
    ULONG Notes;
    ULONG ChannelMask;
};
using PKSDATARANGE_MUSIC = KSDATARANGE_MUSIC*;

struct KSAUDIO_POSITION
{
    ULONGLONG PlayOffset;
    ULONGLONG WriteOffset;
};
using PKSAUDIO_POSITION = KSAUDIO_POSITION*;

#define KSAUDIO_SPEAKER_STEREO 0x00000003

// One raw MIDI record of a music frame; the bytes follow.
struct KSMUSICFORMAT
{
    ULONG TimeDeltaMs;
    ULONG ByteCount;
};
using PKSMUSICFORMAT = KSMUSICFORMAT*;

#pragma pack(push, 4)
// One DirectMusic event of a music frame; cbEvent bytes follow, the record padded to 8.
struct DMUS_EVENTHEADER
{
    DWORD cbEvent;
    DWORD dwChannelGroup;
    // Packing to 4 keeps this 8-byte field from rounding the header up to 24 bytes. With the
    // 20-byte header, a 3-byte event makes 23 bytes and takes 24 in the frame.
    LONGLONG rtDelta;
    DWORD dwFlags;
};
#pragma pack(pop)
using PDMUS_EVENTHEADER = DMUS_EVENTHEADER*;

#define DMUS_EVENT_STRUCTURED 0x00000001

struct SYNTHCAPS
{
    GUID Guid;
    DWORD Flags;
    DWORD MemorySize;
    DWORD MaxChannelGroups;
    DWORD MaxVoices;
    DWORD MaxAudioChannels;
    DWORD EffectFlags;
    // A fixed array of 128 two-byte characters, 256 of the record's 296 bytes; a longer name has
    // to be cut to fit.
    WCHAR Description[128];
};
using PSYNTHCAPS = SYNTHCAPS*;

#define SYNTH_PC_EXTERNAL 0x00000002

struct SYNTH_PORTPARAMS
{
    // Holds the SYNTH_PORTPARAMS_ bits of the fields that carry a value: voices and sample rate
    // together give 0x01 | 0x08 = 0x09.
    DWORD ValidParams;
    DWORD Voices;
    DWORD ChannelGroups;
    DWORD AudioChannels;
    DWORD SampleRate;
    DWORD EffectsFlags;
    DWORD Share;
};
using PSYNTH_PORTPARAMS = SYNTH_PORTPARAMS*;

#define SYNTH_PORTPARAMS_VOICES 0x00000001
#define SYNTH_PORTPARAMS_CHANNELGROUPS 0x00000002
#define SYNTH_PORTPARAMS_AUDIOCHANNELS 0x00000004
#define SYNTH_PORTPARAMS_SAMPLERATE 0x00000008
// The bits skip 0x10, so a field's bit cannot be worked out by shifting from its position in the
// record.
#define SYNTH_PORTPARAMS_EFFECTS 0x00000020
#define SYNTH_PORTPARAMS_SHARE 0x00000040

#define KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER 0x00000001
#define KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY 0x00000002
#define KSALLOCATOR_REQUIREMENTF_FRAME_INTEGRITY 0x00000004
#define KSALLOCATOR_REQUIREMENTF_MUST_ALLOCATE 0x00000008
#define KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY 0x80000000
#define KSALLOCATOR_FLAG_PARTIAL_READ_SUPPORT 0x00000010

struct KS_COMPRESSION
{
    ULONG RatioNumerator;
    ULONG RatioDenominator;
    ULONG RatioConstantMargin;
};

struct KS_FRAMING_RANGE
{
    ULONG MinFrameSize;
    ULONG MaxFrameSize;
    ULONG Stepping;
};

struct KS_FRAMING_RANGE_WEIGHTED
{
    KS_FRAMING_RANGE Range;
    ULONG InPlaceWeight;
    ULONG NotInPlaceWeight;
};

struct KS_FRAMING_ITEM
{
    GUID MemoryType;
    GUID BusType;
    ULONG MemoryFlags;
    ULONG BusFlags;
    ULONG Flags;
    ULONG Frames;
    ULONG FileAlignment;
    ULONG MemoryTypeWeight;
    KS_FRAMING_RANGE PhysicalRange;
    KS_FRAMING_RANGE_WEIGHTED FramingRange;
};

struct KSALLOCATOR_FRAMING_EX
{
    ULONG CountItems;
    ULONG PinFlags;
    KS_COMPRESSION OutputCompression;
    ULONG PinWeight;
    // Declared with one element but meant to hold CountItems of them in a row. An item is 88 bytes
    // and the record with one item 112, so two items need 112 + 88 = 200 bytes, which sizeof does
    // not show.
    KS_FRAMING_ITEM FramingItem[1];
};
using PKSALLOCATOR_FRAMING_EX = KSALLOCATOR_FRAMING_EX*;

#define FILE_BYTE_ALIGNMENT 0x00000000

// These check total sizes only: swapping two fields of equal width would still pass.
static_assert(sizeof(WAVEFORMATEX) == 18 && sizeof(WAVEFORMATEXTENSIBLE) == 40);
static_assert(sizeof(KSDATAFORMAT_WAVEFORMATEX) == 82 && sizeof(KSDATAFORMAT_DSOUND) == 90);
static_assert(sizeof(KSDATARANGE_AUDIO) == 88 && sizeof(KSDATARANGE_MUSIC) == 96);
static_assert(sizeof(KSAUDIO_POSITION) == 16 && sizeof(KSMUSICFORMAT) == 8);
static_assert(sizeof(DMUS_EVENTHEADER) == 20);
static_assert(sizeof(SYNTHCAPS) == 296 && sizeof(SYNTH_PORTPARAMS) == 28);
