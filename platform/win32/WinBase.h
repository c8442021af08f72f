#pragma once

// kernel32 stand-in: errors, handles, modules, files, synchronisation, threads, time, debug output.
// Waits and sleeps go through the machine's scheduler, so they run in virtual time in tests.

#include "common/WinTypes.h"
#include "win32/WinDef.h"
#include "win32/WinError.h"

#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000UL
#endif
#ifndef GENERIC_WRITE
#define GENERIC_WRITE 0x40000000UL
#endif
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_FLAG_OVERLAPPED 0x40000000
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFF
#define INVALID_FILE_SIZE 0xFFFFFFFF
#define INVALID_SET_FILE_POINTER 0xFFFFFFFF
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED_0 0x00000080L
#define WAIT_TIMEOUT 0x00000102L
#define WAIT_FAILED 0xFFFFFFFF
#define MAXIMUM_WAIT_OBJECTS 64
#define CREATE_SUSPENDED 0x00000004
#define STILL_ACTIVE 259
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF
#define HEAP_ZERO_MEMORY 0x00000008

using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(LPVOID parameter);

// Re-entrant on the owning thread; a contended enter blocks in the machine's scheduler.
struct CRITICAL_SECTION
{
    PVOID DebugInfo;
    LONG LockCount;
    LONG RecursionCount;
    HANDLE OwningThread;
    HANDLE LockSemaphore; // the stand-in's lock object
    ULONG_PTR SpinCount;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

struct WIN32_FIND_DATAW
{
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

extern "C"
{

    DWORD WINAPI GetLastError();
    void WINAPI SetLastError(DWORD error);

    // Modules.
    HMODULE WINAPI LoadLibraryA(LPCSTR fileName);
    HMODULE WINAPI LoadLibraryW(LPCWSTR fileName);
    BOOL WINAPI FreeLibrary(HMODULE module);
    FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
    HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);
    HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName);
    // By name, or with GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS the module whose image holds the
    // address passed as the name; counts a load unless UNCHANGED_REFCOUNT is set.
    BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);
    // Truncates to size - 1 characters plus NUL and fails with ERROR_INSUFFICIENT_BUFFER when too long.
    DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
    DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
    HANDLE WINAPI GetCurrentProcess();
    // TRUE in *wow64 for a 32-bit process (the machine is 64-bit).
    BOOL WINAPI IsWow64Process(HANDLE process, PBOOL wow64);

    // The process heap. A 32-bit process gets memory below 2 GiB, so that its pointers fit the
    // 32-bit fields of the records it hands the kernel.
    HANDLE WINAPI GetProcessHeap();
    LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
    BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID memory);

    // Handles of the machine's object manager (files, devices, events, mutexes, threads).
    BOOL WINAPI CloseHandle(HANDLE object);

    // Files on the machine's drives (see sim::PathMap) and devices by their "\\?\" paths. Sharing
    // modes are accepted but not enforced; overlapped I/O is not supported.
    HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                              LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                              DWORD flagsAndAttributes, HANDLE templateFile);
    HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                              LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                              DWORD flagsAndAttributes, HANDLE templateFile);
    BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                         LPOVERLAPPED overlapped);
    BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                          LPOVERLAPPED overlapped);
    DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod);
    DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh);
    DWORD WINAPI GetFileAttributesW(LPCWSTR fileName);
    BOOL WINAPI CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security);
    BOOL WINAPI DeleteFileW(LPCWSTR fileName);
    // Wildcards '*' and '?' in the last component, matched case-insensitively; "." and ".." are not listed.
    HANDLE WINAPI FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData);
    BOOL WINAPI FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW findData);
    BOOL WINAPI FindClose(HANDLE find);

    // IOCTLs to a device handle, with the process's word size (IoIs32bitProcess). Synchronous only.
    BOOL WINAPI DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                                LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                                LPOVERLAPPED overlapped);

    // Events and mutexes; a name shared with an existing object of the same kind opens it and sets
    // ERROR_ALREADY_EXISTS.
    HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                               LPCWSTR name);
    HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                               LPCSTR name);
    BOOL WINAPI SetEvent(HANDLE event);
    BOOL WINAPI ResetEvent(HANDLE event);
    HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCWSTR name);
    BOOL WINAPI ReleaseMutex(HANDLE mutex);
    // Events, mutexes and threads. Wait-any answers the lowest signalled index and consumes only it.
    DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);
    DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds);
    // Sleep(0) gives way to every other runnable thread.
    void WINAPI Sleep(DWORD milliseconds);

    void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
    void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);
    void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
    BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section);
    void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);

    // Threads run on the machine's scheduler. Priorities and boost settings are recorded only.
    HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                               LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
    DWORD WINAPI ResumeThread(HANDLE thread);
    BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
    BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
    int WINAPI GetThreadPriority(HANDLE thread);
    BOOL WINAPI SetThreadPriorityBoost(HANDLE thread, BOOL disablePriorityBoost);
    BOOL WINAPI GetThreadPriorityBoost(HANDLE thread, PBOOL disablePriorityBoost);
    // A thread cannot be stopped safely from outside: the call is counted
    // (sim::TerminateThreadCalls) and reported on the debug output, and the thread runs on,
    // detached from the caller.
    BOOL WINAPI TerminateThread(HANDLE thread, DWORD exitCode);
    HANDLE WINAPI GetCurrentThread();
    DWORD WINAPI GetCurrentThreadId();

    // Virtual time of the machine.
    DWORD WINAPI GetTickCount();
    BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count);
    BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency);

    // Captured for tests (sim::DebugOutput) and echoed on stderr when asked.
    void WINAPI OutputDebugStringA(LPCSTR text);
    void WINAPI OutputDebugStringW(LPCWSTR text);

} // extern "C"
