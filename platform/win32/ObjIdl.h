#pragma once

// ole32 stand-in: memory streams over HGLOBAL blocks and OLE start-up; the global-memory
// functions of kernel32 they use.

#include "win32/Unknwn.h"
#include "win32/WinUser.h"

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040

#define STREAM_SEEK_SET 0
#define STREAM_SEEK_CUR 1
#define STREAM_SEEK_END 2
#define STATFLAG_DEFAULT 0
#define STATFLAG_NONAME 1
#define STGTY_STREAM 2
#define STG_E_INVALIDFUNCTION (static_cast<HRESULT>(0x80030001L))
#define STG_E_INVALIDPOINTER (static_cast<HRESULT>(0x80030009L))

struct STATSTG
{
    LPWSTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

struct IStream : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG bytes, ULONG* bytesRead) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG bytes, ULONG* bytesWritten) = 0;
    virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) = 0;

protected:
    ~IStream() = default;
};
using LPSTREAM = IStream*;

extern const IID IID_IStream;

extern "C"
{

    HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
    LPVOID WINAPI GlobalLock(HGLOBAL memory);
    BOOL WINAPI GlobalUnlock(HGLOBAL memory);
    SIZE_T WINAPI GlobalSize(HGLOBAL memory);
    // NULL on success, the handle on failure.
    HGLOBAL WINAPI GlobalFree(HGLOBAL memory);
    HLOCAL WINAPI LocalFree(HLOCAL memory);

    // A stream over the block (a new one when memory is NULL); with deleteOnRelease the stream
    // frees it on its last release.
    HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, LPSTREAM* stream);
    HRESULT WINAPI OleInitialize(LPVOID reserved);
    void WINAPI OleUninitialize();

} // extern "C"
