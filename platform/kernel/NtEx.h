#pragma once

// Executive services: tagged pool, object references, system threads, registry, strings and
// version checks.

#include "common/RegistryDefs.h"
#include "kernel/NtIo.h"

#include <exception>

namespace sim
{
struct ObjectType;
}

using OBJECT_TYPE = sim::ObjectType;
using POBJECT_TYPE = OBJECT_TYPE*;

// Raised (thrown) where Windows raises a structured exception: MmProbeAndLockPages on a bad
// range, ExRaiseStatus. Callers catch it where they would have an exception handler.
struct RaisedStatus : std::exception
{
    explicit RaisedStatus(NTSTATUS status) : Status(status) {}
    const char* what() const noexcept override { return "raised NTSTATUS"; }
    NTSTATUS Status;
};

using PKSTART_ROUTINE = void (*)(PVOID startContext);

enum KEY_VALUE_INFORMATION_CLASS
{
    KeyValueBasicInformation = 0,
    KeyValueFullInformation = 1,
    KeyValuePartialInformation = 2,
};

struct KEY_VALUE_BASIC_INFORMATION
{
    ULONG TitleIndex;
    ULONG Type;
    ULONG NameLength; // bytes
    WCHAR Name[1];
};
using PKEY_VALUE_BASIC_INFORMATION = KEY_VALUE_BASIC_INFORMATION*;

// The data follows the name at DataOffset from the start of the record.
struct KEY_VALUE_FULL_INFORMATION
{
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataOffset;
    ULONG DataLength;
    ULONG NameLength; // bytes
    WCHAR Name[1];
};
using PKEY_VALUE_FULL_INFORMATION = KEY_VALUE_FULL_INFORMATION*;

struct KEY_VALUE_PARTIAL_INFORMATION
{
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
};
using PKEY_VALUE_PARTIAL_INFORMATION = KEY_VALUE_PARTIAL_INFORMATION*;

// RtlWriteRegistryValue relative roots.
#define RTL_REGISTRY_ABSOLUTE 0
#define RTL_REGISTRY_SERVICES 1
#define RTL_REGISTRY_CONTROL 2
#define RTL_REGISTRY_WINDOWS_NT 3
#define RTL_REGISTRY_DEVICEMAP 4
#define RTL_REGISTRY_USER 5

extern "C"
{

    extern POBJECT_TYPE* ExEventObjectType;
    extern POBJECT_TYPE* ExSemaphoreObjectType;
    extern POBJECT_TYPE* PsThreadType;
    extern POBJECT_TYPE* IoFileObjectType;
    extern POBJECT_TYPE* IoDeviceObjectType;

    // Pool. Nonpaged pool at IRQL <= DISPATCH_LEVEL, paged pool at <= APC_LEVEL. Blocks are not
    // zeroed. Every block left when the driver unloads is reported by tag.
    PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
    PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes);
    void ExFreePoolWithTag(PVOID p, ULONG tag);
    void ExFreePool(PVOID p);
    [[noreturn]] void ExRaiseStatus(NTSTATUS status);
    // Raise STATUS_ACCESS_VIOLATION unless the range is memory of the user process (see UserMemory).
    void ProbeForRead(const volatile void* address, SIZE_T length, ULONG alignment);
    void ProbeForWrite(volatile void* address, SIZE_T length, ULONG alignment);

    // Object references (PASSIVE_LEVEL for handles). Type and, for user mode, access are checked;
    // a kernel handle is invalid from user mode.
    NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                       KPROCESSOR_MODE accessMode, PVOID* object, PVOID handleInformation);
    LONG_PTR ObfReferenceObject(PVOID object);
    LONG_PTR ObfDereferenceObject(PVOID object);
    NTSTATUS ObCloseHandle(HANDLE handle, KPROCESSOR_MODE previousMode);
    NTSTATUS ZwClose(HANDLE handle);

    // System threads start at PASSIVE_LEVEL; the handle is a kernel handle to the thread object.
    NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess,
                                  POBJECT_ATTRIBUTES objectAttributes, HANDLE processHandle,
                                  PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine, PVOID startContext);
    NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus);

    // Registry (PASSIVE_LEVEL), on the machine's hive. Paths start at "\Registry".
    NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes);
    NTSTATUS ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                         ULONG titleIndex, PUNICODE_STRING className, ULONG createOptions,
                         PULONG disposition);
    NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                             KEY_VALUE_INFORMATION_CLASS keyValueInformationClass, PVOID keyValueInformation,
                             ULONG length, PULONG resultLength);
    NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG titleIndex, ULONG type,
                           PVOID data, ULONG dataSize);
    NTSTATUS ZwDeleteValueKey(HANDLE keyHandle, PUNICODE_STRING valueName);
    NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName, ULONG valueType,
                                   PVOID valueData, ULONG valueLength);

    // Strings. Bounded copies and formats always NUL-terminate and answer STATUS_BUFFER_OVERFLOW
    // when they truncated. Formats: %d %i %u %x %X %c %s (8-bit) %ws %ls %S (16-bit) %%, with
    // flags '-' '0', width, precision and the l, ll, h, I64 sizes.
    void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
    void RtlInitAnsiString(PANSI_STRING destination, PCSTR source);
    BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING string1, PCUNICODE_STRING string2,
                                  BOOLEAN caseInsensitive);
    NTSTATUS RtlStringCchCopyW(PWSTR destination, SIZE_T cchDestination, PCWSTR source);
    NTSTATUS RtlStringCbCopyW(PWSTR destination, SIZE_T cbDestination, PCWSTR source);
    NTSTATUS RtlStringCchCatW(PWSTR destination, SIZE_T cchDestination, PCWSTR source);
    NTSTATUS RtlStringCbCatW(PWSTR destination, SIZE_T cbDestination, PCWSTR source);
    NTSTATUS RtlStringCchLengthW(PCWSTR string, SIZE_T cchMax, SIZE_T* cchLength);
    NTSTATUS RtlStringCbLengthW(PCWSTR string, SIZE_T cbMax, SIZE_T* cbLength);
    NTSTATUS RtlStringCchPrintfW(PWSTR destination, SIZE_T cchDestination, PCWSTR format, ...);
    NTSTATUS RtlStringCbPrintfW(PWSTR destination, SIZE_T cbDestination, PCWSTR format, ...);
    NTSTATUS RtlStringCchCopyA(PSTR destination, SIZE_T cchDestination, PCSTR source);
    NTSTATUS RtlStringCbCopyA(PSTR destination, SIZE_T cbDestination, PCSTR source);
    NTSTATUS RtlStringCbPrintfA(PSTR destination, SIZE_T cbDestination, PCSTR format, ...);

    // TRUE when the machine's configured OS version is at least the given NTDDI version.
    BOOLEAN RtlIsNtDdiVersionAvailable(ULONG version);
}

inline LONG_PTR ObReferenceObject(PVOID object)
{
    return ObfReferenceObject(object);
}
inline LONG_PTR ObDereferenceObject(PVOID object)
{
    return ObfDereferenceObject(object);
}
