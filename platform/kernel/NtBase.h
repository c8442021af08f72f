/*
 * Supplies the constants, macros and plain records that the kernel routines' signatures are built
 * from, plus inline helpers for intrusive lists. Links live inside the caller's own structures:
 * the helpers join and detach them, and CONTAINING_RECORD leads from a link back to its owner. The
 * helpers neither allocate nor lock, so callers own the entries and must serialise access. The
 * page macros split addresses into base and offset, as the MDL routines need. Access rights are
 * guarded by #ifndef, so a definition made earlier wins.
 */
#pragma once

// Base records of the kernel stand-in: lists, counted strings, object attributes, modes and the
// small enumerations the routines take.

#include "common/WinTypes.h"

using CSHORT = std::int16_t;
using KIRQL = UCHAR;
using PKIRQL = KIRQL*;
using KPRIORITY = LONG;
using ACCESS_MASK = ULONG;
using PACCESS_MASK = ACCESS_MASK*;
using PSIZE_T = SIZE_T*;
using PHYSICAL_ADDRESS = LARGE_INTEGER;
using PPHYSICAL_ADDRESS = PHYSICAL_ADDRESS*;
using PCHAR = CHAR*;
using PVOID64 = void*;
using PCCH = const CHAR*;
using PLONGLONG = LONGLONG*;
using PULONGLONG = ULONGLONG*;
using PULONG_PTR = ULONG_PTR*;

// The levels are ordered numbers, and routines state the highest one they accept.
#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define HIGH_LEVEL 15

#define PAGE_SIZE 4096
// Must stay the base-2 logarithm of PAGE_SIZE (1 << 12 = 4096); the masks below also need a power
// of two.
#define PAGE_SHIFT 12
#define BYTE_OFFSET(va) (static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(va) & (PAGE_SIZE - 1)))
// Clears the low 12 bits, which are what BYTE_OFFSET keeps.
#define PAGE_ALIGN(va)                                                                                       \
    (reinterpret_cast<PVOID>(reinterpret_cast<ULONG_PTR>(va) & ~static_cast<ULONG_PTR>(PAGE_SIZE - 1)))
// Rounds up: 1 gives 4096, 4096 stays 4096, 4097 gives 8192, and 0 stays 0.
#define ROUND_TO_PAGES(size)                                                                                 \
    ((static_cast<ULONG_PTR>(size) + PAGE_SIZE - 1) & ~static_cast<ULONG_PTR>(PAGE_SIZE - 1))
// Counts pages touched, not pages' worth of bytes: 2 bytes at offset 4095 give (4095 + 2 + 4095)
// >> 12 = 2. A size of 0 gives 0 at a page start but 1 at any other offset.
#define ADDRESS_AND_SIZE_TO_SPAN_PAGES(va, size)                                                             \
    (static_cast<ULONG>((BYTE_OFFSET(va) + static_cast<ULONG_PTR>(size) + PAGE_SIZE - 1) >> PAGE_SHIFT))

// Steps back in bytes, hence the PCHAR cast. The address must really be that of the named field
// inside such a record; nothing checks it.
#define CONTAINING_RECORD(address, type, field)                                                              \
    (reinterpret_cast<type*>(reinterpret_cast<PCHAR>(address) - offsetof(type, field)))

#define ANYSIZE_ARRAY 1

// The fixed underlying type keeps the mode one byte wide in records that store it.
enum KPROCESSOR_MODE : CCHAR
{
    KernelMode = 0,
    UserMode = 1,
};
using MODE = KPROCESSOR_MODE;

enum KWAIT_REASON
{
    Executive = 0,
    UserRequest = 6,
    Suspended = 5,
};

enum WAIT_TYPE
{
    WaitAll = 0,
    WaitAny = 1,
};

enum EVENT_TYPE
{
    NotificationEvent = 0,
    SynchronizationEvent = 1,
};

enum TIMER_TYPE
{
    NotificationTimer = 0,
    SynchronizationTimer = 1,
};

// Values combine as bits: 1 is paged and 4 is cache aligned, so PagedPoolCacheAligned is 5.
// Memory.cpp tests bit 0, so a new paged type must be odd.
enum POOL_TYPE
{
    NonPagedPool = 0,
    PagedPool = 1,
    NonPagedPoolMustSucceed = 2,
    NonPagedPoolCacheAligned = 4,
    PagedPoolCacheAligned = 5,
    NonPagedPoolNx = 512,
};

enum MEMORY_CACHING_TYPE
{
    MmNonCached = 0,
    MmCached = 1,
    MmWriteCombined = 2,
};

enum MM_PAGE_PRIORITY
{
    LowPagePriority = 0,
    NormalPagePriority = 16,
    HighPagePriority = 32,
};

// MmProbeAndLockPages treats everything except IoReadAccess as a write.
enum LOCK_OPERATION
{
    IoReadAccess = 0,
    IoWriteAccess = 1,
    IoModifyAccess = 2,
};

enum WORK_QUEUE_TYPE
{
    CriticalWorkQueue = 0,
    DelayedWorkQueue = 1,
    HyperCriticalWorkQueue = 2,
};

// Access rights.
#ifndef DELETE
#define DELETE 0x00010000UL
#endif
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000UL
#endif
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000UL
#endif
#ifndef STANDARD_RIGHTS_REQUIRED
#define STANDARD_RIGHTS_REQUIRED 0x000F0000UL
#endif
#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000UL
#endif
#ifndef GENERIC_WRITE
#define GENERIC_WRITE 0x40000000UL
#endif
#ifndef GENERIC_EXECUTE
#define GENERIC_EXECUTE 0x20000000UL
#endif
#ifndef GENERIC_ALL
#define GENERIC_ALL 0x10000000UL
#endif
#ifndef EVENT_QUERY_STATE
#define EVENT_QUERY_STATE 0x0001UL
#endif
#ifndef EVENT_MODIFY_STATE
#define EVENT_MODIFY_STATE 0x0002UL
#endif
#ifndef EVENT_ALL_ACCESS
// Works out to 0x001F0003.
#define EVENT_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3UL)
#endif
#ifndef THREAD_ALL_ACCESS
#define THREAD_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFFUL)
#endif

// Serves both as list head and as link. The list is circular, so no pointer in it is ever null.
struct LIST_ENTRY
{
    LIST_ENTRY* Flink;
    LIST_ENTRY* Blink;
};
using PLIST_ENTRY = LIST_ENTRY*;

struct SINGLE_LIST_ENTRY
{
    SINGLE_LIST_ENTRY* Next;
};
using PSINGLE_LIST_ENTRY = SINGLE_LIST_ENTRY*;

// Must run before any other use of a head: an empty list is one whose head points to itself, and
// zeroed memory does not look empty.
inline void InitializeListHead(PLIST_ENTRY head)
{
    head->Flink = head->Blink = head;
}
inline BOOLEAN IsListEmpty(const LIST_ENTRY* head)
{
    return head->Flink == head;
}
// Returns TRUE when the list is now empty, since both neighbours are then the head. The entry's
// own links are left stale, so removing it twice would corrupt the list.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY entry)
{
    PLIST_ENTRY next = entry->Flink;
    PLIST_ENTRY previous = entry->Blink;
    previous->Flink = next;
    next->Blink = previous;
    return next == previous;
}
// On an empty list this returns the head itself, not null, so callers test IsListEmpty first.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head)
{
    PLIST_ENTRY entry = head->Flink;
    RemoveEntryList(entry);
    return entry;
}
// Takes the newest entry of a list filled by InsertTailList; on an empty list it too returns the
// head.
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY head)
{
    PLIST_ENTRY entry = head->Blink;
    RemoveEntryList(entry);
    return entry;
}
// Together with RemoveHeadList this gives first-in, first-out order.
inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry)
{
    PLIST_ENTRY last = head->Blink;
    entry->Flink = head;
    entry->Blink = last;
    last->Flink = entry;
    head->Blink = entry;
}
inline void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry)
{
    // The old first entry is saved before head->Flink is overwritten, or the rest of the list
    // would be lost.
    PLIST_ENTRY first = head->Flink;
    entry->Flink = first;
    entry->Blink = head;
    first->Blink = entry;
    head->Flink = entry;
}
// The head is a dummy whose Next is the newest entry; it must start as null, which ends the list.
inline void PushEntryList(PSINGLE_LIST_ENTRY head, PSINGLE_LIST_ENTRY entry)
{
    entry->Next = head->Next;
    head->Next = entry;
}
// Last in, first out. Returns null when empty, unlike RemoveHeadList.
inline PSINGLE_LIST_ENTRY PopEntryList(PSINGLE_LIST_ENTRY head)
{
    PSINGLE_LIST_ENTRY first = head->Next;
    if (first != nullptr)
    {
        head->Next = first->Next;
    }
    return first;
}

// Counted UTF-16 string; lengths in bytes, Buffer need not be NUL-terminated.
struct UNICODE_STRING
{
    // Excludes any terminator: "abc" has Length 6, and its buffer needs 8 bytes with the NUL.
    // USHORT caps a string at 32767 characters.
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

struct ANSI_STRING
{
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
};
using PANSI_STRING = ANSI_STRING*;

#define OBJ_INHERIT 0x00000002L
#define OBJ_CASE_INSENSITIVE 0x00000040L
#define OBJ_OPENIF 0x00000080L
#define OBJ_KERNEL_HANDLE 0x00000200L

struct OBJECT_ATTRIBUTES
{
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;

// Stores the pointers without copying, so the name and security descriptor must outlive the use of
// the attributes.
inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES attributes, PUNICODE_STRING name, ULONG flags,
                                       HANDLE root, PVOID security)
{
    attributes->Length = sizeof(OBJECT_ATTRIBUTES);
    attributes->RootDirectory = root;
    attributes->ObjectName = name;
    attributes->Attributes = flags;
    attributes->SecurityDescriptor = security;
    attributes->SecurityQualityOfService = nullptr;
}

struct CLIENT_ID
{
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
};
using PCLIENT_ID = CLIENT_ID*;
