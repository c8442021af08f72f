/*
 * Keeps the blocks of GlobalAlloc in one mutex-guarded map from handle to Block, which owns the
 * bytes. The other calls look the handle up there, and one that is not in the map gives
 * ERROR_INVALID_HANDLE. Erasing the entry in GlobalFree releases the memory whatever its lock
 * count, so pointers from GlobalLock end with it.
 */
#include "win32/ObjIdl.h"
#include "win32/WinBase.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

// Global and local memory blocks: process-wide, as the heap is. A moveable block's handle is not
// its address; a fixed block's handle is.

namespace
{

struct Block
{
    std::unique_ptr<BYTE[]> data;
    SIZE_T size = 0;
    // Counted for moveable blocks only; a fixed one stays at 0.
    LONG locks = 0;
    bool moveable = false;
};

struct Blocks
{
    std::mutex lock;
    std::map<HGLOBAL, Block> byHandle;
    // Raised by 8 before use, so the first moveable handle is 0x00060018.
    ULONG_PTR nextHandle = 0x00060010;
};

Blocks& State()
{
    static Blocks blocks;
    return blocks;
}

} // namespace

extern "C"
{

    HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes)
    {
        if ((flags & ~(GMEM_MOVEABLE | GMEM_ZEROINIT)) != 0)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        Block block;
        // A zero-byte block still has an address of its own.
        block.data.reset(new BYTE[bytes == 0 ? 1 : bytes]());
        block.size = bytes;
        block.moveable = (flags & GMEM_MOVEABLE) != 0;
        Blocks& blocks = State();
        std::lock_guard lock(blocks.lock);
        // Must be read before the block moves into the map. Moving the unique_ptr hands over
        // ownership without changing the address, so a fixed handle remains right.
        HGLOBAL handle = block.moveable ? reinterpret_cast<HGLOBAL>(blocks.nextHandle += 8)
                                        : static_cast<HGLOBAL>(block.data.get());
        blocks.byHandle[handle] = std::move(block);
        return handle;
    }

    LPVOID WINAPI GlobalLock(HGLOBAL memory)
    {
        Blocks& blocks = State();
        std::lock_guard lock(blocks.lock);
        auto it = blocks.byHandle.find(memory);
        if (it == blocks.byHandle.end())
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        if (it->second.moveable)
        {
            ++it->second.locks;
        }
        return it->second.data.get();
    }

    BOOL WINAPI GlobalUnlock(HGLOBAL memory)
    {
        Blocks& blocks = State();
        std::lock_guard lock(blocks.lock);
        auto it = blocks.byHandle.find(memory);
        if (it == blocks.byHandle.end())
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Comes before the decrement, so the count cannot fall below zero.
        if (!it->second.moveable || it->second.locks == 0)
        {
            SetLastError(ERROR_NOT_LOCKED);
            return FALSE;
        }
        // TRUE while still locked; FALSE with NO_ERROR once unlocked.
        SetLastError(ERROR_SUCCESS);
        return --it->second.locks > 0 ? TRUE : FALSE;
    }

    SIZE_T WINAPI GlobalSize(HGLOBAL memory)
    {
        Blocks& blocks = State();
        std::lock_guard lock(blocks.lock);
        auto it = blocks.byHandle.find(memory);
        if (it == blocks.byHandle.end())
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        return it->second.size;
    }

    HGLOBAL WINAPI GlobalFree(HGLOBAL memory)
    {
        Blocks& blocks = State();
        std::lock_guard lock(blocks.lock);
        // Win32 signals failure by giving the handle back, and success by null.
        if (blocks.byHandle.erase(memory) == 0)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return memory;
        }
        return nullptr;
    }

    HLOCAL WINAPI LocalFree(HLOCAL memory)
    {
        // Freeing null is a successful no-op here, whereas GlobalFree reports an invalid handle.
        return memory == nullptr ? nullptr : GlobalFree(memory);
    }

} // extern "C"
