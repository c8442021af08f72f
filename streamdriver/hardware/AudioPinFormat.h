#pragma once

// The formats of the audio filters' streaming pins: data-range intersection, the formats a pin
// accepts, format proposals to the filter, and the pin's own copy of its wave format.

#include "ks/ks.h"

// Intersection handlers; context is the filter.
NTSTATUS AudioCaptureIntersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                               PKSDATARANGE pinRange, ULONG bufferSize, PVOID data, PULONG dataSize);
NTSTATUS AudioRenderIntersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                              PKSDATARANGE pinRange, ULONG bufferSize, PVOID data, PULONG dataSize);

// SetDataFormat dispatch; the pin's ConnectionFormat is the new format.
NTSTATUS AudioCaptureSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributes,
                                   const KSDATARANGE* range, const KSATTRIBUTE_LIST* attributeRange);
NTSTATUS AudioRenderSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributes,
                                  const KSDATARANGE* range, const KSATTRIBUTE_LIST* attributeRange);

// KSPROPERTY_PIN_PROPOSEDATAFORMAT of the audio filter; proposedBytes is what the caller sent.
NTSTATUS CheckProposedFormat(PKSFILTER filter, const KSP_PIN& request, const KSDATAFORMAT* proposed,
                             ULONG proposedBytes);
NTSTATUS AudioPinProposeDataFormat(PIRP irp, PKSIDENTIFIER request, PVOID data);

// The wave format inside a data format of `bytes` bytes (after the buffer description for the
// DirectSound specifier), or null when it does not fit: 18 bytes, or 40 with cbSize >= 22 for
// WAVE_FORMAT_EXTENSIBLE.
const WAVEFORMATEX* FindWaveFormat(const KSDATAFORMAT* format, ULONG bytes);

// Copies the wave format of the pin's connection format into a zeroed 40-byte block in the pin's
// bag. Fails for other tags than PCM, the two S/PDIF tags and WAVE_FORMAT_EXTENSIBLE.
NTSTATUS CopyPinWaveFormat(PKSPIN pin, WAVEFORMATEXTENSIBLE** copy);
