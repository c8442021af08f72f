/*
 * Negotiates the audio formats of the streaming pins. An intersection turns two data ranges into
 * one concrete format, a proposal is judged without changing anything, and a set request is
 * checked against the pin's range and the device's state. Proposals and set requests find their
 * wave format through one bounds-checked parser, which also feeds the copy a pin keeps in its
 * object bag. The answers depend on the device's current rate and on which clients are active, so
 * the same request can succeed at one time and fail at another.
 */
#include "streamdriver/hardware/AudioPinFormat.h"

#include "streamdriver/hardware/AudioEngineClient.h"
#include "streamdriver/hardware/AudioFilter.h"
#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/UsbAudioDevice.h"

#include <algorithm>
#include <cstring>

namespace
{

constexpr USHORT kTagAc3Spdif = 0x0092;
constexpr USHORT kTagWmaSpdif = 0x0164;
constexpr ULONG kNtddiWin8 = 0x06020000;
constexpr ULONG kExtensibleBytes = sizeof(WAVEFORMATEXTENSIBLE);
// The cbSize an extensible format must declare: 40 - 18 = 22 bytes.
constexpr ULONG kExtensibleExtra = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
// The part of a DirectSound descriptor that precedes its wave format: two ULONGs, 8 bytes.
constexpr ULONG kBufferDescBytes = offsetof(KSDSOUND_BUFFERDESC, WaveFormatEx);
// A format read that keeps meeting a new format id gives up.
constexpr int kConsistentReadAttempts = 8;

// Takes a filter or a pin, since KsGetDevice accepts either; the result is null when no device or
// context is found.
DeviceContext* ContextOf(PVOID object)
{
    PKSDEVICE device = KsGetDevice(object);
    return device == nullptr ? nullptr : DeviceContext::FromDevice(device);
}

bool IsSpdifSubFormat(const GUID& subFormat)
{
    return subFormat == KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF || subFormat == KSDATAFORMAT_SUBTYPE_WMA_SPDIF;
}

bool IsWaveSpecifier(const GUID& specifier)
{
    return specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX || specifier == KSDATAFORMAT_SPECIFIER_DSOUND;
}

// The current rate, read so that the rate index belongs to the engine client's format.
bool ReadCurrentRate(DeviceContext& context, ULONG* rate)
{
    UsbAudioDevice* device = context.GetDevice();
    AudioEngineClient* client = context.GetAudioClient();
    if (device == nullptr || client == nullptr)
    {
        return false;
    }
    // The record and the rate index come from two separate calls, and a format change between them
    // could pair a new index with an old table. Equal format ids show that both belong together;
    // otherwise both are read again.
    for (int attempt = 0; attempt < kConsistentReadAttempts; ++attempt)
    {
        AudioFormatRecord record;
        client->GetFormat(&record);
        ULONG formatId = 0;
        const ULONG index = device->GetSampleRateIndex(&formatId);
        if (formatId == record.FormatId)
        {
            if (record.Rates == nullptr || index >= record.RateCount || index >= kMaxSampleRates)
            {
                return false;
            }
            *rate = record.Rates[index];
            return true;
        }
    }
    return false;
}

// The rate both ranges allow at the device's current state; STATUS_NO_MATCH when none.
NTSTATUS IntersectRate(DeviceContext* context, const KSDATARANGE_AUDIO& caller, const KSDATARANGE_AUDIO& pin,
                       ULONG* rate)
{
    if (context == nullptr || context->GetDevice() == nullptr)
    {
        return STATUS_NO_MATCH;
    }
    UsbAudioDevice* device = context->GetDevice();
    ULONG chosen = 0;
    // With no active client the rate may still be chosen, and the current one is preferred if both
    // ranges allow it. With an active client the running rate is the sole candidate.
    if (!context->IsAnyClientActive())
    {
        const ULONG lo = std::max(caller.MinimumSampleFrequency, pin.MinimumSampleFrequency);
        const ULONG hi = std::min(caller.MaximumSampleFrequency, pin.MaximumSampleFrequency);
        ULONG current = 0;
        if (!ReadCurrentRate(*context, &current))
        {
            return STATUS_NO_MATCH;
        }
        // Moves the current rate to the nearest end of the common range: with 44100 to 96000
        // allowed, 192000 becomes 96000 and 48000 stays.
        chosen = std::max(lo, std::min(current, hi));
        // The end of a range need not be a device rate: a minimum of 50000 would raise 48000 to
        // 50000.
        if (!device->IsSampleRateSupported(chosen))
        {
            return STATUS_NO_MATCH;
        }
    }
    else
    {
        chosen = device->GetCurrentSampleRate();
        if (chosen < caller.MinimumSampleFrequency || chosen > caller.MaximumSampleFrequency)
        {
            return STATUS_NO_MATCH;
        }
    }
    // Ranges that do not overlap make lo greater than hi, and the clamp above then yields lo. This
    // test turns such a result into a mismatch.
    if (caller.MinimumSampleFrequency > pin.MaximumSampleFrequency ||
        pin.MinimumSampleFrequency > caller.MaximumSampleFrequency)
    {
        return STATUS_NO_MATCH;
    }
    *rate = chosen;
    return STATUS_SUCCESS;
}

void WriteHeader(KSDATAFORMAT* format, ULONG size, const GUID& subFormat, const GUID& specifier)
{
    // The fields not set below, such as Flags and SampleSize, stay zero.
    std::memset(format, 0, sizeof *format);
    format->FormatSize = size;
    format->MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    format->SubFormat = subFormat;
    format->Specifier = specifier;
}

// Works in a fixed order: match the caller's range, settle the result's size, answer a size query,
// then choose the rate and write the format. The output buffer is written only after every check
// has passed.
NTSTATUS Intersect(PVOID context, PKSDATARANGE callerRange, PKSDATARANGE pinRange, ULONG bufferSize,
                   PVOID data, PULONG dataSize)
{
    if (callerRange == nullptr || pinRange == nullptr || dataSize == nullptr)
    {
        return STATUS_INVALID_PARAMETER;
    }
    const bool anySpecifier = callerRange->Specifier == KSDATAFORMAT_SPECIFIER_NONE;
    const bool spdif = IsSpdifSubFormat(pinRange->SubFormat);
    const bool dsound = callerRange->Specifier == KSDATAFORMAT_SPECIFIER_DSOUND;
    ULONG size = sizeof(KSDATAFORMAT);
    if (!anySpecifier)
    {
        // An S/PDIF pin range matches only its own coded subtype; other pin ranges are treated as
        // PCM.
        const GUID& wanted = spdif ? pinRange->SubFormat : KSDATAFORMAT_SUBTYPE_PCM;
        // The caller's audio limits are read only from a whole audio range.
        if (callerRange->MajorFormat != KSDATAFORMAT_TYPE_AUDIO || callerRange->SubFormat != wanted ||
            callerRange->FormatSize < sizeof(KSDATARANGE_AUDIO))
        {
            return STATUS_INVALID_PARAMETER;
        }
        // S/PDIF needs 64 + 18 = 82 bytes and PCM 64 + 40 = 104; a DirectSound caller adds 8 to
        // either.
        const ULONG wave = spdif ? sizeof(WAVEFORMATEX) : kExtensibleBytes;
        size = sizeof(KSDATAFORMAT) + (dsound ? kBufferDescBytes : 0) + wave;
    }
    // Kernel streaming's size query: STATUS_BUFFER_OVERFLOW together with the needed size. It is
    // answered before the device is consulted, so a rate mismatch shows up only in the call that
    // supplies a buffer.
    if (bufferSize == 0)
    {
        *dataSize = size;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (bufferSize < size || data == nullptr)
    {
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (anySpecifier)
    {
        // A data range and a data format share one header layout, so a caller without a specifier
        // gets its own header back.
        std::memcpy(data, callerRange, sizeof(KSDATAFORMAT));
        *dataSize = sizeof(KSDATAFORMAT);
        return STATUS_SUCCESS;
    }
    const auto& caller = *reinterpret_cast<const KSDATARANGE_AUDIO*>(callerRange);
    const auto& pin = *reinterpret_cast<const KSDATARANGE_AUDIO*>(pinRange);
    ULONG rate = 0;
    const NTSTATUS status = IntersectRate(ContextOf(context), caller, pin, &rate);
    if (!NT_SUCCESS(status))
    {
        return status;
    }
    WAVEFORMATEXTENSIBLE wave = {};
    if (spdif)
    {
        // These subtype GUIDs carry the wave format tag in their first field.
        wave.Format.wFormatTag = static_cast<WORD>(pinRange->SubFormat.Data1);
        wave.Format.nChannels = 2;
        wave.Format.wBitsPerSample = 16;
    }
    else
    {
        // A caller's maximum of 0xFFFFFFFF is cut to 65535, so the pin's own maximum still wins.
        const USHORT channels =
            std::min(static_cast<USHORT>(caller.MaximumChannels), static_cast<USHORT>(pin.MaximumChannels));
        // Offers 16-bit or 32-bit containers only. A caller limited to 24 bits gets 32 here and
        // fails the test below, because the container exceeds its maximum.
        const ULONG bits = std::min(caller.MaximumBitsPerSample, pin.MaximumBitsPerSample) > 16 ? 32 : 16;
        if (bits < caller.MinimumBitsPerSample || bits > caller.MaximumBitsPerSample ||
            bits < pin.MinimumBitsPerSample || bits > pin.MaximumBitsPerSample)
        {
            return STATUS_NO_MATCH;
        }
        wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        // Offers stereo or the pin's full channel count, the two counts SetDataFormat accepts for
        // PCM.
        wave.Format.nChannels = channels == 2 ? 2 : static_cast<WORD>(pin.MaximumChannels);
        wave.Format.wBitsPerSample = static_cast<WORD>(bits);
        wave.Format.cbSize = kExtensibleExtra;
        // The wide container declares 24 valid bits.
        wave.Samples.wValidBitsPerSample = bits == 32 ? 24 : 16;
        // Formats that are not stereo assign no speaker positions.
        wave.dwChannelMask = channels == 2 ? KSAUDIO_SPEAKER_STEREO : 0;
        wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    }
    wave.Format.nSamplesPerSec = rate;
    // Both values follow from the fields above: 32 bits in 2 channels give 8 bytes per frame, and
    // at 48000 Hz 384000 bytes per second.
    wave.Format.nBlockAlign = static_cast<WORD>(wave.Format.wBitsPerSample * wave.Format.nChannels / 8);
    wave.Format.nAvgBytesPerSec = wave.Format.nBlockAlign * rate;

    auto* out = static_cast<unsigned char*>(data);
    WriteHeader(reinterpret_cast<KSDATAFORMAT*>(out), size, pinRange->SubFormat,
                dsound ? KSDATAFORMAT_SPECIFIER_DSOUND : KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
    ULONG offset = sizeof(KSDATAFORMAT);
    if (dsound)
    {
        // The descriptor's leading fields lie between the header and the wave format and are left
        // zero.
        std::memset(out + offset, 0, kBufferDescBytes);
        offset += kBufferDescBytes;
    }
    // The remaining size selects how much of the structure goes out: 40 bytes for PCM, but for
    // S/PDIF just the leading 18, which form a plain WAVEFORMATEX.
    std::memcpy(out + offset, &wave, size - offset);
    *dataSize = size;
    return STATUS_SUCCESS;
}

// Bytes per sample of a PCM client format: 2 or 4, filling the block exactly and holding the bits.
bool IsSupportedPcmLayout(const WAVEFORMATEX& wave)
{
    // Guards the division below.
    if (wave.nChannels == 0)
    {
        return false;
    }
    const ULONG bytes = wave.nBlockAlign / wave.nChannels;
    // The product test catches remainders lost by the division: a 5-byte frame of 2 channels
    // yields 2 bytes per sample but 2 * 2 is not 5. Packed 24-bit samples (6-byte stereo frames)
    // are refused, while 24 bits in 4 bytes pass.
    return (bytes == 2 || bytes == 4) && wave.nBlockAlign == wave.nChannels * bytes &&
           wave.wBitsPerSample <= 8 * bytes;
}

// Judges the format found in pin->ConnectionFormat; oldFormat merely tells a first setting from a
// change. The device's state is tested first, then the header, the wave format, the sample layout
// and the rate, so each step can rely on fields the earlier ones have verified.
NTSTATUS SetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, const KSDATARANGE* range, bool capture)
{
    DeviceContext* context = ContextOf(pin);
    if (context == nullptr || !context->IsDeviceReady() || context->IsRebuildQueued() ||
        context->GetPnpState() != PnpState::Started)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    UsbAudioDevice* device = context->GetDevice();
    if (device->IsDataFormatLocked())
    {
        return STATUS_NO_MATCH;
    }
    const KSDATAFORMAT* format = pin->ConnectionFormat;
    // The range's size is tested here because it is read as a KSDATARANGE_AUDIO further down.
    if (format == nullptr || range == nullptr || range->FormatSize < sizeof(KSDATARANGE_AUDIO))
    {
        return STATUS_NO_MATCH;
    }
    const bool pcm = format->SubFormat == KSDATAFORMAT_SUBTYPE_PCM;
    // Coded S/PDIF is possible only on render pins, which also accept the DirectSound specifier;
    // capture pins take WAVEFORMATEX alone.
    const bool spdif = !capture && IsSpdifSubFormat(format->SubFormat);
    const bool specifierOk = capture ? format->Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX
                                     : IsWaveSpecifier(format->Specifier);
    if (format->MajorFormat != KSDATAFORMAT_TYPE_AUDIO || !specifierOk || !(pcm || spdif))
    {
        return STATUS_NO_MATCH;
    }
    // A coded stream must wait until no ASIO session runs and no pin streams; PCM is not bound by
    // this.
    if (spdif && (context->IsAnyAsioSessionRunning() || context->IsAnyPinStreaming()))
    {
        return STATUS_NO_MATCH;
    }
    const WAVEFORMATEX* wave = FindWaveFormat(format, format->FormatSize);
    if (wave == nullptr)
    {
        return STATUS_NO_MATCH;
    }
    const auto& audioRange = *reinterpret_cast<const KSDATARANGE_AUDIO*>(range);
    if (wave->wBitsPerSample < audioRange.MinimumBitsPerSample ||
        wave->wBitsPerSample > audioRange.MaximumBitsPerSample ||
        wave->nSamplesPerSec < audioRange.MinimumSampleFrequency ||
        wave->nSamplesPerSec > audioRange.MaximumSampleFrequency)
    {
        return STATUS_NO_MATCH;
    }
    if (pcm)
    {
        // PCM must use the pin's full channel count or stereo. Render also demands at least 16
        // bits per sample, whatever minimum the range gives.
        if (!IsSupportedPcmLayout(*wave) ||
            (wave->nChannels != audioRange.MaximumChannels && wave->nChannels != 2) ||
            (!capture && wave->wBitsPerSample < 16))
        {
            return STATUS_NO_MATCH;
        }
    }
    else if (wave->nBlockAlign != 4 || wave->wBitsPerSample != 16 || wave->nChannels != 2)
    {
        // A coded stream travels as 16-bit stereo, so its frame is 2 * 2 = 4 bytes.
        return STATUS_NO_MATCH;
    }
    if (!device->IsSampleRateSupported(wave->nSamplesPerSec))
    {
        return STATUS_NO_MATCH;
    }
    // A null old format marks the first setting, made while the pin is being created. No copy is
    // made then, since AudioPin::Attach makes one.
    if (oldFormat == nullptr)
    {
        return STATUS_SUCCESS;
    }
    // The format of an existing pin may change only while it is stopped.
    if (pin->DeviceState != KSSTATE_STOP)
    {
        return STATUS_INVALID_DEVICE_STATE;
    }
    WAVEFORMATEXTENSIBLE* copy = nullptr;
    return NT_SUCCESS(CopyPinWaveFormat(pin, &copy)) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

bool IsRenderPin(const KSFILTER_DESCRIPTOR& descriptor, ULONG pinId)
{
    // Indexes the descriptor without a bounds check, so the caller must first compare the id with
    // PinDescriptorsCount.
    return descriptor.PinDescriptors[pinId].PinDescriptor.Communication == KSPIN_COMMUNICATION_SINK &&
           descriptor.PinDescriptors[pinId].PinDescriptor.DataFlow == KSPIN_DATAFLOW_IN;
}

NTSTATUS CheckProposedPcm(DeviceContext* context, const KSFILTER_DESCRIPTOR& descriptor, ULONG pinId,
                          const WAVEFORMATEX* wave)
{
    // A proposal that consists of a header alone has nothing more to check and passes without
    // asking the device.
    if (wave == nullptr)
    {
        return STATUS_SUCCESS;
    }
    if (context == nullptr || context->GetDevice() == nullptr)
    {
        return STATUS_NO_MATCH;
    }
    // Stays 0 when the pin has no readable audio range, so a count above 2 then finds no match
    // below.
    ULONG pinChannels = 0;
    if (pinId < descriptor.PinDescriptorsCount &&
        descriptor.PinDescriptors[pinId].PinDescriptor.DataRangesCount != 0)
    {
        const PKSDATARANGE first = descriptor.PinDescriptors[pinId].PinDescriptor.DataRanges[0];
        if (first->FormatSize >= sizeof(KSDATARANGE_AUDIO))
        {
            pinChannels = reinterpret_cast<const KSDATARANGE_AUDIO*>(first)->MaximumChannels;
        }
    }
    ULONG current = 0;
    if (!ReadCurrentRate(*context, &current))
    {
        return STATUS_NO_MATCH;
    }
    // From Windows 8 on, a proposal may name a rate the device would have to switch to; earlier
    // systems must propose the current one.
    const bool rateMatches = context->GetOsVersion() >= kNtddiWin8
                                 ? context->GetDevice()->IsSampleRateSupported(wave->nSamplesPerSec)
                                 : wave->nSamplesPerSec == current;
    if ((wave->wBitsPerSample != 16 && wave->wBitsPerSample != 32) || !rateMatches ||
        wave->nAvgBytesPerSec != ULONG(wave->nBlockAlign) * wave->nSamplesPerSec)
    {
        return STATUS_NO_MATCH;
    }
    // The plain PCM tag is accepted for stereo only; wider formats must arrive as
    // WAVE_FORMAT_EXTENSIBLE.
    if (wave->wFormatTag == WAVE_FORMAT_PCM && wave->cbSize == 0)
    {
        return wave->nChannels == 2 ? STATUS_SUCCESS : STATUS_NO_MATCH;
    }
    // Here cbSize must be exactly 22, stricter than FindWaveFormat, which also lets larger values
    // through.
    if (wave->wFormatTag != WAVE_FORMAT_EXTENSIBLE || wave->cbSize != kExtensibleExtra ||
        (wave->nChannels != 2 && wave->nChannels != pinChannels))
    {
        return STATUS_NO_MATCH;
    }
    return STATUS_SUCCESS;
}

} // namespace

// Capture and render share one intersection: whether PCM or S/PDIF applies is read from the pin's
// range, so no direction is passed on.
NTSTATUS AudioCaptureIntersect(PVOID context, PIRP, PKSP_PIN, PKSDATARANGE callerRange, PKSDATARANGE pinRange,
                               ULONG bufferSize, PVOID data, PULONG dataSize)
{
    return Intersect(context, callerRange, pinRange, bufferSize, data, dataSize);
}

NTSTATUS AudioRenderIntersect(PVOID context, PIRP, PKSP_PIN, PKSDATARANGE callerRange, PKSDATARANGE pinRange,
                              ULONG bufferSize, PVOID data, PULONG dataSize)
{
    return Intersect(context, callerRange, pinRange, bufferSize, data, dataSize);
}

NTSTATUS AudioCaptureSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM,
                                   const KSDATARANGE* range, const KSATTRIBUTE_LIST*)
{
    return SetDataFormat(pin, oldFormat, range, true);
}

NTSTATUS AudioRenderSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM,
                                  const KSDATARANGE* range, const KSATTRIBUTE_LIST*)
{
    return SetDataFormat(pin, oldFormat, range, false);
}

// Returns a pointer into the given format, not a copy, so it is valid only as long as that buffer.
// Null means that the wave format is missing or cut short.
const WAVEFORMATEX* FindWaveFormat(const KSDATAFORMAT* format, ULONG bytes)
{
    // The header must be complete before its FormatSize can be read.
    if (format == nullptr || bytes < sizeof(KSDATAFORMAT))
    {
        return nullptr;
    }
    // The buffer and the declared size can each be the shorter one; the smaller bounds every later
    // test.
    bytes = std::min(bytes, format->FormatSize);
    // The wave format starts at byte 64, or at 72 behind a DirectSound descriptor, so at least 82
    // or 90 bytes are needed.
    const ULONG offset =
        sizeof(KSDATAFORMAT) + (format->Specifier == KSDATAFORMAT_SPECIFIER_DSOUND ? kBufferDescBytes : 0);
    if (bytes < offset + sizeof(WAVEFORMATEX))
    {
        return nullptr;
    }
    const auto* wave =
        reinterpret_cast<const WAVEFORMATEX*>(reinterpret_cast<const unsigned char*>(format) + offset);
    // The extensible tag promises 40 bytes. Both the available bytes and cbSize must confirm them
    // before a caller may read the longer structure.
    if (wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
        (bytes < offset + kExtensibleBytes || wave->cbSize < kExtensibleExtra))
    {
        return nullptr;
    }
    return wave;
}

// Expects proposed to hold a complete KSDATAFORMAT, whose fields are read before proposedBytes is
// considered. Nothing is stored on the pin or the device; the status is the whole answer.
NTSTATUS CheckProposedFormat(PKSFILTER filter, const KSP_PIN& request, const KSDATAFORMAT* proposed,
                             ULONG proposedBytes)
{
    if (proposed->MajorFormat != KSDATAFORMAT_TYPE_AUDIO)
    {
        return STATUS_NO_MATCH;
    }
    DeviceContext* context = ContextOf(filter);
    const KSFILTER_DESCRIPTOR& descriptor = *filter->Descriptor;
    const WAVEFORMATEX* wave = proposed->FormatSize >= sizeof(KSDATAFORMAT_WAVEFORMATEX)
                                   ? FindWaveFormat(proposed, proposedBytes)
                                   : nullptr;
    const bool hasWave = proposed->FormatSize >= sizeof(KSDATAFORMAT_WAVEFORMATEX);
    // A short FormatSize is a valid header-only proposal and leaves wave null. A format that
    // claims a wave part which cannot be read is refused here, so a null wave further down means
    // header only.
    if (hasWave && wave == nullptr)
    {
        return STATUS_NO_MATCH;
    }
    if (proposed->SubFormat == KSDATAFORMAT_SUBTYPE_PCM)
    {
        if (proposed->Specifier != KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)
        {
            return STATUS_NO_MATCH;
        }
        return CheckProposedPcm(context, descriptor, request.PinId, wave);
    }
    if (!IsSpdifSubFormat(proposed->SubFormat) ||
        proposed->Specifier != KSDATAFORMAT_SPECIFIER_WAVEFORMATEX || context == nullptr)
    {
        return STATUS_NO_MATCH;
    }
    // Among the pins in the descriptor, only pin 1 takes S/PDIF, and only if it is a render pin.
    // The first comparison also keeps IsRenderPin within the table.
    if (request.PinId < descriptor.PinDescriptorsCount && (request.PinId != 1 || !IsRenderPin(descriptor, 1)))
    {
        return STATUS_NO_MATCH;
    }
    // The same condition as in SetDataFormat, so a proposal is not accepted while setting the
    // format would fail for this reason.
    if (context->IsAnyAsioSessionRunning() || context->IsAnyPinStreaming())
    {
        return STATUS_NO_MATCH;
    }
    // The byte rate must agree with the frame size: 4 bytes at 48000 Hz require 192000.
    if (wave != nullptr && (wave->wBitsPerSample != 16 || wave->nChannels != 2 ||
                            wave->nAvgBytesPerSec != ULONG(wave->nBlockAlign) * wave->nSamplesPerSec))
    {
        return STATUS_NO_MATCH;
    }
    return STATUS_SUCCESS;
}

NTSTATUS AudioPinProposeDataFormat(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    if (filter == nullptr || AudioFilter::FromFilter(filter) == nullptr)
    {
        return STATUS_INVALID_PARAMETER_1;
    }
    // For a property request the output buffer carries the value, so its length bounds the
    // proposed format.
    const ULONG bytes = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    // The request goes to the filter, so the pin is named by the KSP_PIN's id and need not be
    // open.
    return CheckProposedFormat(filter, *reinterpret_cast<const KSP_PIN*>(request),
                               static_cast<const KSDATAFORMAT*>(data), bytes);
}

NTSTATUS CopyPinWaveFormat(PKSPIN pin, WAVEFORMATEXTENSIBLE** copy)
{
    const KSDATAFORMAT* format = pin->ConnectionFormat;
    const WAVEFORMATEX* wave = format == nullptr ? nullptr : FindWaveFormat(format, format->FormatSize);
    if (wave == nullptr)
    {
        return STATUS_UNSUCCESSFUL;
    }
    ULONG bytes = 0;
    // The tag decides how many bytes are copied: 18 for plain PCM and the two S/PDIF tags, 40 for
    // extensible. Other tags are refused.
    switch (wave->wFormatTag)
    {
    case WAVE_FORMAT_PCM:
    case kTagAc3Spdif:
    case kTagWmaSpdif:
        bytes = sizeof(WAVEFORMATEX);
        break;
    case WAVE_FORMAT_EXTENSIBLE:
        bytes = kExtensibleBytes;
        break;
    default:
        return STATUS_UNSUCCESSFUL;
    }
    // The block has the full extensible size for every tag, so holders can treat it as
    // WAVEFORMATEXTENSIBLE; for the shorter formats the tail stays zero.
    auto* block = static_cast<WAVEFORMATEXTENSIBLE*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, kExtensibleBytes, kPoolTagWaveFormat));
    if (block == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(block, 0, kExtensibleBytes);
    std::memcpy(block, wave, bytes);
    // On success the bag owns the block and, given no free routine, releases it with the default
    // pool free when the pin goes away. On failure it still belongs to this function and is freed
    // here.
    if (!NT_SUCCESS(KsAddItemToObjectBag(pin->Bag, block, nullptr)))
    {
        ExFreePoolWithTag(block, kPoolTagWaveFormat);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *copy = block;
    return STATUS_SUCCESS;
}
