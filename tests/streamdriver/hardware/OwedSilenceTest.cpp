#include "streamdriver/hardware/OwedSilence.h"

#include "streamdriver/hardware/FrameRing.h"
#include "streamdriver/hardware/PoolTags.h"
#include "tests/streamdriver/hardware/PoolCheckedTest.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace
{

constexpr ULONG kCapacity = 100;
constexpr ChannelBlock kMono32 = {kSampleFormatLe32, 1, 0, 0};

class OwedSilenceTest : public PoolCheckedTest
{
protected:
    void SetUp() override
    {
        PoolCheckedTest::SetUp();
        ASSERT_EQ(0, ring.Configure(kCapacity, 1, &kMono32, 1));
        for (ULONG f = 0; f < kCapacity; ++f)
        {
            const int32_t value = 7;
            std::memcpy(ring.Storage(0) + f * 4, &value, 4);
        }
    }
    void TearDown() override
    {
        ring.Clear();
        PoolCheckedTest::TearDown();
    }

    // '0' for a silenced frame, '7' for one untouched, frames [first, first + count).
    std::string Frames(ULONG first, ULONG count) const
    {
        std::string text;
        for (ULONG f = first; f < first + count; ++f)
        {
            int32_t value;
            std::memcpy(&value, ring.Storage(0) + (f % kCapacity) * 4, 4);
            text += value == 0 ? '0' : '7';
        }
        return text;
    }

    PoolAllocator allocator{NonPagedPoolNx, kPoolTagEngine};
    FrameRing ring{&allocator, 1};
    OwedSilence owed{&ring};
};

TEST_F(OwedSilenceTest, WritesMeetTheOwedFramesFromTheFrontOrFromInside)
{
    owed.Owe(10, 20);
    ULONG before = 0;
    // Owed frames begin 5 frames into a write of 10: those 5 are covered, nothing is silenced.
    EXPECT_EQ(5u, owed.Under(5, 10, &before));
    EXPECT_EQ(5u, before);
    EXPECT_EQ("77777777777777777777", Frames(10, 20));
    // A write from frame 14: the 4 owed frames ahead of it are silenced, 6 of its 6 are covered.
    EXPECT_EQ(6u, owed.Under(14, 6, &before));
    EXPECT_EQ(0u, before);
    EXPECT_EQ("0000777777", Frames(10, 10));
    owed.Written(6);
    EXPECT_EQ(10u, owed.Frames());
    // A write wholly before the owed frames meets none.
    EXPECT_EQ(0u, owed.Under(0, 20, &before));
    EXPECT_EQ(20u, before);
}

TEST_F(OwedSilenceTest, PayingUpToAPositionRoundTheRing)
{
    owed.Owe(90, 20);   // 90 to 99, then 0 to 9
    owed.PayBefore(50); // not among the owed frames: nothing due
    EXPECT_EQ(20u, owed.Frames());
    owed.PayBefore(5);
    EXPECT_EQ("0000000000"
              "00000"
              "77777",
              Frames(90, 20));
    // Frames that do not follow the owed ones settle them first.
    owed.Owe(40, 5);
    EXPECT_EQ("00000", Frames(5, 5));
    EXPECT_EQ(5u, owed.Frames());
    // More than the ring holds: the whole ring owes, ending where the next frames begin.
    owed.Owe(45, 150);
    EXPECT_EQ(kCapacity, owed.Frames());
    owed.PayBefore(10);
    EXPECT_EQ(std::string(5, '7'), Frames(40, 5));
    EXPECT_EQ(std::string(15, '0'), Frames(95, 15));
    EXPECT_EQ(85u, owed.Frames());
}

} // namespace
