#pragma once

// The C run-time's wide file functions over the machine's path map (see sim::PathMap). Descriptors
// are the host's; errno values are the ones both run-times share (ENOENT, EACCES, EEXIST, ...).
// Only binary descriptors are supported (_O_TEXT is refused with EINVAL); sharing flags are
// accepted but not enforced.

#include "common/WinTypes.h"

#include <cstdint>
#include <cstdio>

#define _O_RDONLY 0x0000
#define _O_WRONLY 0x0001
#define _O_RDWR 0x0002
#define _O_APPEND 0x0008
#define _O_CREAT 0x0100
#define _O_TRUNC 0x0200
#define _O_EXCL 0x0400
#define _O_TEXT 0x4000
#define _O_BINARY 0x8000

#define _SH_DENYNO 0x40

#define _S_IFMT 0xF000
#define _S_IFDIR 0x4000
#define _S_IFREG 0x8000
#define _S_IREAD 0x0100
#define _S_IWRITE 0x0080

using errno_t = int;

// The fields the system reads; the size is 32-bit as in the run-time's default status record.
struct _stat
{
    WORD st_mode;
    SHORT st_nlink;
    LONG st_size;
};

errno_t _wsopen_s(int* descriptor, const WCHAR* path, int openFlags, int shareFlags, int permission);
int _read(int descriptor, void* buffer, unsigned int bytes);
int _write(int descriptor, const void* buffer, unsigned int bytes);
LONG _lseek(int descriptor, LONG offset, int origin);
int _close(int descriptor);
int _fstat(int descriptor, struct _stat* status);
// Like the run-time, a path with a trailing separator (other than a drive root's) is not found.
int _wstat(const WCHAR* path, struct _stat* status);
int _wunlink(const WCHAR* path);
int _wmkdir(const WCHAR* path);
// Modes as fopen's; text mode (no 'b') writes each "\n" as CR LF and reads CR LF as "\n".
FILE* _wfopen(const WCHAR* path, const WCHAR* mode);

// A thread of the machine (CreateThread) running start(argument); its handle, to be closed with
// CloseHandle, or 0 with errno set (EINVAL without a start routine). The stack size is ignored;
// initFlag takes CREATE_SUSPENDED.
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* argument,
                         unsigned initFlag, unsigned* threadId);

// Whether a UTF-16 code unit is printable text: control characters, line and paragraph
// separators and the two non-characters are not; surrogate halves are, so that a character
// outside the basic plane can be typed one unit at a time.
int iswprint(WCHAR c);

// Case-insensitive comparison as in the "C" locale: only A-Z fold (to lower case) before the
// code units are compared. Negative, 0 or positive.
int _wcsicmp(const WCHAR* a, const WCHAR* b);

// Leading blanks, an optional sign and decimal digits; 0 when there are none. Values beyond the
// int range give INT_MAX or INT_MIN.
int _wtoi(const WCHAR* text);
