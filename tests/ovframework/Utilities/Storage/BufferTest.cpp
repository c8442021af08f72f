/*
 * Pins down how BufferT chooses its capacity and how LBufferT adds cloning and reference counting
 * on top of a buffer. The sizing tests feed tables of steps to one helper, which carries a single
 * buffer through them, so each expected capacity depends on the steps before it. Resize may give
 * memory back, whereas Grow keeps a surplus. The remaining tests cover preallocation, range checks
 * on fills, and what happens when a locked buffer gets a second holder.
 */
#include "ovframework/Utilities/Storage/Buffer.h"

#include "ovframework/Utilities/Storage/LBuffer.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace
{
using namespace OV;

using Buffer4 = BufferT<4, 0, 8, char*, &GetSystemAllocator>;
using Buffer1x128 = BufferT<1, 128, 8, char*, &GetSystemAllocator>;
using Buffer1024 = BufferT<1024, 1024, 8, char*, &GetSystemAllocator>;
using LBuffer = LBufferT<1, 128, 8, char*, &GetSystemAllocator>;

// One request together with the capacity it should leave behind.
struct Step
{
    size_t resizeTo;
    size_t capacity;
    // False means that the address is not checked, not that the block has to move; a reallocation
    // may return the same address.
    bool sameBlock;
};

// Resizes, or grows with growing, step by step.
template <class B> void RunSteps(B& buffer, std::initializer_list<Step> steps, bool growing = false)
{
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.resizeTo);
        // Taken before the call, since the call may replace the block.
        void* before = buffer.GetData();
        if (growing)
        {
            buffer.Grow(step.resizeTo);
        }
        else
        {
            buffer.Resize(step.resizeTo);
        }
        EXPECT_EQ(buffer.GetSize(), step.resizeTo);
        EXPECT_EQ(buffer.GetCapacity(), step.capacity);
        if (step.sameBlock)
        {
            EXPECT_EQ(buffer.GetData(), before);
        }
    }
}

TEST(BufferT, ResizeRoundsToGranularityAndShrinksOnlyPastTheSlack)
{
    {
        SCOPED_TRACE("granularity 4, slack 0");
        Buffer4 buffer;
        // 5 rounds up to 8 and 6 still fits there. For 3 the surplus would be 5 bytes, so the
        // block shrinks to 4.
        RunSteps(buffer, {{5, 8, false}, {6, 8, true}, {3, 4, false}});
    }
    {
        SCOPED_TRACE("granularity 1, slack 128");
        Buffer1x128 buffer;
        // Going from 300 to 200 leaves 100 spare bytes, within the slack of 128. Going to 100
        // would leave 200, so the block is cut to size.
        RunSteps(buffer, {{300, 300, false}, {200, 300, true}, {100, 100, false}});
    }
    {
        SCOPED_TRACE("granularity 1024, slack 1024");
        Buffer1024 buffer;
        // The surplus is measured against the requested size, not the rounded one: 2048 - 1024 =
        // 1024 is kept, but 2048 - 1023 = 1025 is given back, although both requests round to
        // 1024.
        RunSteps(buffer, {{4, 1024, false}, {1028, 2048, false}, {1024, 2048, true}, {1023, 1024, false}});
    }
}

TEST(BufferT, GrowAtLeastDoublesASmallBlockAndKeepsTheSurplus)
{
    {
        SCOPED_TRACE("granularity 4, slack 0");
        Buffer4 buffer;
        // For 9 the doubled capacity of 16 wins over the rounded 12. For 40 doubling gives just
        // 32, so the request itself decides.
        RunSteps(buffer, {{5, 8, false}, {9, 16, false}, {3, 16, true}, {40, 40, false}}, true);
    }
    {
        SCOPED_TRACE("granularity 1, slack 128");
        Buffer1x128 buffer(4, 0, false);
        std::memcpy(buffer.GetData(), "abcd", 4);
        // The buffer starts with capacity 4. 301 exceeds 300 by one byte and doubles it to 600,
        // which then serves both 2 and 600 without a new block.
        RunSteps(buffer, {{300, 300, false}, {301, 600, false}, {2, 600, true}, {600, 600, true}}, true);
        // Just two bytes are compared, because the step to size 2 gave up the rest of the
        // contents.
        EXPECT_EQ(std::memcmp(buffer.GetData(), "ab", 2), 0);
    }
}

TEST(BufferT, ResizeKeepsContentsAndAllocateZeroFrees)
{
    Buffer1x128 buffer(4, 0, true);
    std::memcpy(buffer.GetData(), "abcd", 4);
    buffer.Resize(1000);
    EXPECT_EQ(std::memcmp(buffer.GetData(), "abcd", 4), 0);
    // Allocating zero bytes releases the block: the pointer becomes null and the capacity 0.
    EXPECT_EQ(buffer.Allocate(0), 0u);
    EXPECT_EQ(buffer.GetData(), nullptr);
    EXPECT_EQ(buffer.GetCapacity(), 0u);
    EXPECT_EQ(buffer.Allocate(0), 0u) << "on an empty buffer nothing changes";
}

TEST(BufferT, ConstructorPreallocatesTheExactCapacity)
{
    // The arguments are size, preallocated capacity and a zero-fill flag. The surplus of 5 - 2 = 3
    // is small enough to stay.
    Buffer4 buffer(2, 5, true);
    EXPECT_EQ(buffer.GetCapacity(), 5u) << "preallocation is not rounded";
    EXPECT_EQ(buffer.GetSize(), 2u);
    EXPECT_EQ(static_cast<char*>(buffer.GetData())[1], 0);
    // Here the surplus is 7 - 2 = 5, so the capacity drops to the size 2 rounded up to 4.
    Buffer4 wide(2, 7, false);
    EXPECT_EQ(wide.GetCapacity(), 4u) << "a surplus past the threshold is given back at once";
}

TEST(BufferT, FillChecksTheRangeAgainstTheSize)
{
    Buffer1x128 buffer(10, 0, true);
    auto* bytes = static_cast<unsigned char*>(buffer.GetData());
    // The arguments are value, byte offset and count; a count of -1 fills up to the end of the
    // buffer.
    EXPECT_EQ(buffer.FillBytes(0xFF, 2, -1), 0);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 0xFF);
    EXPECT_EQ(bytes[9], 0xFF);
    EXPECT_EQ(buffer.FillBytes(0, 8, 4), E_INVALIDARG);
    EXPECT_EQ(bytes[8], 0xFF) << "a refused fill changes nothing";
    // An offset beyond the size is refused even with -1, while an offset equal to the size passes
    // with a count of 0.
    EXPECT_EQ(buffer.FillBytes(0, 11, -1), E_INVALIDARG);
    EXPECT_EQ(buffer.FillBytes(0, 10, 0), 0);

    // The offset is in bytes but the count is in words. Four words cover bytes 1 to 8, so the odd
    // byte 9 keeps its 0xFF.
    EXPECT_EQ(buffer.FillWords(0x1234, 1, -1), 0) << "(10 - 1) / 2 words";
    std::uint16_t word = 0;
    // The last word starts at the odd offset 7, so it is copied out and not read through a
    // misaligned pointer.
    std::memcpy(&word, bytes + 7, 2);
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(bytes[9], 0xFF);
    // 4 + 4 * 2 = 12 bytes overrun the size of 10, while three words end exactly at 10.
    EXPECT_EQ(buffer.FillWords(0, 4, 4), E_INVALIDARG);
    EXPECT_EQ(buffer.FillWords(0, 4, 3), 0);
}

TEST(LBufferT, CloneResizedCopiesFromTheOffsetAndZeroFillsTheRest)
{
    RCPtr<LIBuffer> source = LBuffer::Create(10, 0, true);
    std::memcpy(source->GetData(), "0123456789", 10);
    struct Case
    {
        size_t newSize;
        size_t offset;
        std::vector<char> expected;
    };
    // From offset 8 two source bytes remain and two zeros follow. Offset 10 is the end of the
    // source, which is accepted and yields zeros alone.
    const Case cases[] = {
        {4, 8, {'8', '9', 0, 0}},
        {4, 10, {0, 0, 0, 0}},
        {3, 0, {'0', '1', '2'}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.offset);
        RCPtr<LIBuffer> clone = source->CloneResized(c.newSize, c.offset);
        ASSERT_EQ(clone->GetSize(), c.newSize);
        EXPECT_EQ(std::vector<char>(static_cast<char*>(clone->GetData()),
                                    static_cast<char*>(clone->GetData()) + c.newSize),
                  c.expected);
        // The returned pointer is the sole holder, so the clone carries no extra reference that
        // would leak it.
        EXPECT_EQ(clone->GetReferenceCount(), 1);
    }
}

TEST(LBufferT, LockedBufferIsCopiedForASecondHolder)
{
    RCPtr<LIBuffer> locked = LBuffer::Create(3, 0, false);
    std::memcpy(locked->GetData(), "xyz", 3);
    locked->SetUnshareable(true);
    // Copying the pointer would normally add a reference. For an unshareable buffer it makes a
    // separate copy of the bytes instead, which is itself shareable again, and the original's
    // count stays at 1.
    RCPtr<LIBuffer> other(locked);
    EXPECT_NE(other.Get(), locked.Get());
    EXPECT_EQ(locked->GetReferenceCount(), 1);
    ASSERT_EQ(other->GetSize(), 3u);
    EXPECT_EQ(std::memcmp(other->GetData(), "xyz", 3), 0);
    EXPECT_TRUE(other->IsShareable());
}
} // namespace
