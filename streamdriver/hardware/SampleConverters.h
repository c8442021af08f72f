#pragma once

// The per-channel sample converters and peak routines. Every member moves one channel over a
// number of frames (strides in bytes), working on left-aligned signed 32-bit values that wrap
// around instead of saturating. Members are picked from tables once per format change; the
// inner loops make no per-sample format decisions.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/SampleFormat.h"

// 32.32 fixed point: unity is 0x100000000, negative gains invert.
constexpr LONGLONG kUnityGain = 0x100000000LL;

using SampleConverter = NTSTATUS (*)(const void* source, ULONG sourceStride, void* destination,
                                     ULONG destinationStride, ULONG frames);
using GainSampleConverter = NTSTATUS (*)(const void* source, ULONG sourceStride, void* destination,
                                         ULONG destinationStride, ULONG frames, LONGLONG gain);
// Raises *peak to the largest magnitude among the frames (complemented for negative values,
// compared unsigned).
using PeakRoutine = void (*)(const void* source, ULONG stride, ULONG frames, ULONG* peak);

// The three selectors bug-check with kBugCheckUnknownSampleFormat for a code outside the
// seven known ones: codes are validated where they enter the driver, so reaching one here
// is a broken invariant.
SampleConverter SelectConverter(SampleFormatCode source, SampleFormatCode destination, bool add);
GainSampleConverter SelectGainConverter(SampleFormatCode source, SampleFormatCode destination, bool add);
PeakRoutine SelectPeakRoutine(SampleFormatCode format);

// The selectors above hand out the members of the widest kernel set the processor runs. Every
// set's members match the scalar ones bit for bit; tests pick a set with these.
enum class ConverterKernels
{
    kScalar,
    kAvx2,
    kAvx512,
};
SampleConverter SelectConverterFor(ConverterKernels kernels, SampleFormatCode source,
                                   SampleFormatCode destination, bool add);
GainSampleConverter SelectGainConverterFor(ConverterKernels kernels, SampleFormatCode source,
                                           SampleFormatCode destination, bool add);
// True when the processor runs the set (the scalar one always).
bool ConverterKernelsAvailable(ConverterKernels kernels);
