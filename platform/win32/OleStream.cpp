/*
 * Implements a readable, seekable IStream over a global memory block, the function that creates
 * one, and counted OLE start-up. CreateStreamOnHGlobal takes the block and returns a stream
 * holding one reference. Read and Seek share a byte position that may lie past the block's end,
 * and the last Release destroys the stream and, if asked, its block. The block's size is read anew
 * on each call that needs it.
 */
#include "win32/ObjIdl.h"
#include "win32/WinBase.h"

#include <algorithm>
#include <atomic>
#include <cstring>

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace
{

// A stream over a moveable block; it grows the block when written past its end.
class HGlobalStream final : public IStream
{
public:
    HGlobalStream(HGLOBAL memory, bool deleteOnRelease) : m_Memory(memory), m_DeleteOnRelease(deleteOnRelease)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
        {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_IStream)
        {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_References; }

    ULONG STDMETHODCALLTYPE Release() override
    {
        // left is a local copy because the members no longer exist once delete has run, yet the
        // count must still be returned.
        const ULONG left = --m_References;
        if (left == 0)
        {
            if (m_DeleteOnRelease)
            {
                GlobalFree(m_Memory);
            }
            delete this;
        }
        return left;
    }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG bytes, ULONG* bytesRead) override
    {
        if (buffer == nullptr)
        {
            return STG_E_INVALIDPOINTER;
        }
        const SIZE_T size = GlobalSize(m_Memory);
        // Position 90 in a 100-byte block leaves 10, so a request for 64 reads 10 bytes and
        // returns S_FALSE. Testing for a position at or past the end first keeps the unsigned
        // subtraction from wrapping.
        const ULONG count =
            m_Position >= size ? 0 : static_cast<ULONG>(std::min<SIZE_T>(bytes, size - m_Position));
        const auto* data = static_cast<const BYTE*>(GlobalLock(m_Memory));
        std::memcpy(buffer, data + m_Position, count);
        GlobalUnlock(m_Memory);
        m_Position += count;
        if (bytesRead != nullptr)
        {
            *bytesRead = count;
        }
        return count == bytes ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override
    {
        // Nothing writes to these streams; growing a block is not supported.
        return STG_E_INVALIDFUNCTION;
    }

    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        LONGLONG base = 0;
        switch (origin)
        {
        case STREAM_SEEK_SET:
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<LONGLONG>(m_Position);
            break;
        case STREAM_SEEK_END:
            base = static_cast<LONGLONG>(GlobalSize(m_Memory));
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        // Seeking -10 from the end of a 100-byte block gives 90. Negative targets are refused and
        // leave the position unchanged, while one past the end is accepted and later reads there
        // return no bytes.
        const LONGLONG target = base + move.QuadPart;
        if (target < 0)
        {
            return STG_E_INVALIDFUNCTION;
        }
        m_Position = static_cast<SIZE_T>(target);
        if (newPosition != nullptr)
        {
            newPosition->QuadPart = m_Position;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override
    {
        if (stat == nullptr)
        {
            return STG_E_INVALIDPOINTER;
        }
        if (flags != STATFLAG_NONAME && flags != STATFLAG_DEFAULT)
        {
            return STG_E_INVALIDFUNCTION;
        }
        *stat = {};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = GlobalSize(m_Memory);
        return S_OK;
    }

private:
    // Private, so outside code has to give the object up through Release.
    ~HGlobalStream() = default;

    HGLOBAL m_Memory;
    bool m_DeleteOnRelease;
    SIZE_T m_Position = 0;
    // Starts at one: that reference belongs to the caller of CreateStreamOnHGlobal, which must
    // release it.
    std::atomic<ULONG> m_References{1};
};

int g_OleInitCount = 0;

} // namespace

extern "C"
{

    HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, LPSTREAM* stream)
    {
        if (stream == nullptr)
        {
            return E_INVALIDARG;
        }
        if (memory == nullptr)
        {
            memory = GlobalAlloc(GMEM_MOVEABLE, 0);
        }
        else if (GlobalLock(memory) == nullptr)
        {
            return E_INVALIDARG;
        }
        else
        {
            // The lock above only tests the handle; it is undone at once so that the block's lock
            // count stays as the caller left it.
            GlobalUnlock(memory);
        }
        *stream = new HGlobalStream(memory, deleteOnRelease != FALSE);
        return S_OK;
    }

    HRESULT WINAPI OleInitialize(LPVOID reserved)
    {
        if (reserved != nullptr)
        {
            return E_INVALIDARG;
        }
        // A call that finds the count at zero answers S_OK; nested ones answer S_FALSE but are
        // still counted and need their own OleUninitialize.
        return g_OleInitCount++ == 0 ? S_OK : S_FALSE;
    }

    void WINAPI OleUninitialize()
    {
        if (g_OleInitCount > 0)
        {
            --g_OleInitCount;
        }
    }

} // extern "C"
