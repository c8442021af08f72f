/*
 * Builds wave-format subtype GUIDs at compile time and declares the other GUIDs as shared
 * constants. The declarations carry no values, so each GUID a program uses needs one definition in
 * a source file. The extern matters: a namespace-scope const in C++ would otherwise be private to
 * each file that includes the header.
 */
#pragma once

// GUIDs of kernel streaming: categories, formats, interface and medium sets, node types, pin
// names and the standard property and event sets. A wave-format subtype is the format tag in
// the first field of the shared base GUID.

#include "common/WinTypes.h"

constexpr GUID KSDATAFORMAT_SUBTYPE_FROM_WAVE_FORMAT(USHORT formatTag)
{
    // Only the first field varies: tag 0x0001 gives 00000001-0000-0010-8000-00AA00389B71, and tag
    // 0x0003 differs from it in that field alone.
    return GUID{formatTag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

extern const GUID KSCATEGORY_AUDIO;
extern const GUID KSCATEGORY_RENDER;
extern const GUID KSCATEGORY_CAPTURE;
extern const GUID KSCATEGORY_TOPOLOGY;
extern const GUID KSDATAFORMAT_TYPE_AUDIO;
extern const GUID KSDATAFORMAT_TYPE_MUSIC;
extern const GUID KSDATAFORMAT_SUBTYPE_ANALOG;
extern const GUID KSDATAFORMAT_SUBTYPE_MIDI;
extern const GUID KSDATAFORMAT_SUBTYPE_DIRECTMUSIC;
extern const GUID KSDATAFORMAT_SUBTYPE_MIDI_BUS;
// The specifier tells a reader which record follows the KSDATAFORMAT header, so it must be checked
// before the bytes behind the header are cast to a wave format or a buffer description.
extern const GUID KSDATAFORMAT_SPECIFIER_NONE;
extern const GUID KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
extern const GUID KSDATAFORMAT_SPECIFIER_DSOUND;
extern const GUID KSINTERFACESETID_Standard;
extern const GUID KSMEDIUMSETID_Standard;
extern const GUID KSNODETYPE_ADC;
extern const GUID KSNODETYPE_DAC;
extern const GUID KSNODETYPE_SYNTHESIZER;
extern const GUID KSAUDFNAME_MIDI;
extern const GUID KSAUDFNAME_DMUSIC_MPU_OUT;
extern const GUID KSAUDFNAME_DMUSIC_MPU_IN;
extern const GUID KSPROPSETID_General;
extern const GUID KSPROPSETID_Pin;
extern const GUID KSPROPSETID_Audio;
extern const GUID KSPROPSETID_Synth;
extern const GUID KSPROPSETID_SynthClock;
extern const GUID KSPROPSETID_Connection;
extern const GUID KSEVENTSETID_PinCapsChange;
extern const GUID KSMUSIC_TECHNOLOGY_PORT;
extern const GUID KSMEMORY_TYPE_KERNEL_NONPAGED;
extern const GUID KSNODETYPE_LINE_CONNECTOR;
extern const GUID KSNODETYPE_SPEAKER;
extern const GUID KSNODETYPE_SPDIF_INTERFACE;
extern const GUID KSAUDFNAME_LINE_IN;
extern const GUID KSAUDFNAME_VOLUME_CONTROL;
extern const GUID KSDATAFORMAT_SUBTYPE_PCM;
extern const GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
extern const GUID KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF;
extern const GUID KSDATAFORMAT_SUBTYPE_WMA_SPDIF;
extern const GUID GUID_NULL;
