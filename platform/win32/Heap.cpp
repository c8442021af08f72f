/*
 * Provides the one process heap, from two sources. For a 32-bit process HeapAlloc maps pages low
 * in the address space and records their size; otherwise it uses malloc. HeapFree finds the source
 * by looking in that record, and a shared atomic counter tracks the blocks not yet freed.
 */
#include "win32/Win32Process.h"
#include "win32/WinBase.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/mman.h>

namespace
{

const auto kProcessHeap = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x00150000));

// Low allocations by address, with their sizes; everything else came from malloc.
struct LowHeap
{
    std::mutex Lock;
    std::map<void*, SIZE_T> Blocks;
};

LowHeap& Low()
{
    static LowHeap heap;
    return heap;
}

std::atomic<LONG> g_BlocksInUse{0};

} // namespace

LONG sim::HeapBlocksInUse()
{
    return g_BlocksInUse.load();
}

extern "C"
{

    HANDLE WINAPI GetProcessHeap()
    {
        return kProcessHeap;
    }

    LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
    {
        if (heap != kProcessHeap)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        // Zero bytes still yield a distinct block, and mmap would reject a length of 0.
        const SIZE_T size = bytes == 0 ? 1 : bytes;
        if (sim::Win32Process::Current().WordSizeBits() == 32)
        {
            // MAP_32BIT places the pages in the low 2 GB, so the address fits a 32-bit pointer.
            // Even a small block takes whole pages.
            void* memory =
                mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
            if (memory == MAP_FAILED)
            {
                return nullptr;
            }
            LowHeap& low = Low();
            std::lock_guard<std::mutex> guard(low.Lock);
            low.Blocks[memory] = size;
            ++g_BlocksInUse;
            return memory; // mapped pages are zero
        }
        void* memory = std::malloc(size);
        if (memory != nullptr)
        {
            ++g_BlocksInUse;
            if ((flags & HEAP_ZERO_MEMORY) != 0)
            {
                std::memset(memory, 0, size);
            }
        }
        return memory;
    }

    BOOL WINAPI HeapFree(HANDLE heap, DWORD, LPVOID memory)
    {
        if (heap != kProcessHeap)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (memory == nullptr)
        {
            return TRUE;
        }
        --g_BlocksInUse;
        {
            LowHeap& low = Low();
            std::lock_guard<std::mutex> guard(low.Lock);
            // The record decides, not the current word size, so a block returns to where it came
            // from.
            auto found = low.Blocks.find(memory);
            if (found != low.Blocks.end())
            {
                // The lock covers both steps: once unmapped, the address may be reused by mmap,
                // and HeapAlloc must not record it before the old entry is gone.
                munmap(memory, found->second);
                low.Blocks.erase(found);
                return TRUE;
            }
        }
        std::free(memory);
        return TRUE;
    }

} // extern "C"
