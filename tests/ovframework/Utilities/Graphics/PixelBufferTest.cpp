#include "ovframework/Utilities/Graphics/PixelBuffer.h"

#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace
{
using namespace OV;
using Buffer = LPixelBuffer<unsigned char>;

TEST(PixelBuffer, StrideRowsAndGrowth)
{
    // Without pixels a stride of 0 becomes the row rounded up to 16 bytes, all zero.
    RCPtr<Buffer> empty(new Buffer(17, 2, 0, nullptr));
    EXPECT_EQ(empty->GetStride(), 32);
    EXPECT_EQ(*empty->GetPixelAddress(16, 1), 0);

    std::vector<unsigned char> pixels(3 * 8);
    std::iota(pixels.begin(), pixels.end(), 1);
    RCPtr<Buffer> buffer(new Buffer(5, 3, 8, pixels.data()));
    EXPECT_EQ(buffer->GetStride(), 8);
    EXPECT_EQ(*buffer->GetPixelAddress(4, 2), 21);

    // Growing keeps the rows and zero-fills the new ones; shrinking keeps what remains.
    EXPECT_EQ(buffer->SetHeight(5), 0);
    EXPECT_EQ(buffer->GetHeight(), 5);
    EXPECT_EQ(*buffer->GetPixelAddress(4, 2), 21);
    EXPECT_EQ(*buffer->GetPixelAddress(0, 4), 0);
    EXPECT_EQ(buffer->SetHeight(1), 0);
    EXPECT_EQ(*buffer->GetPixelAddress(1, 0), 2);

    // Pixels given with a stride of 0: no storage, so a height needs some it cannot get.
    RCPtr<Buffer> strideless(new Buffer(4, 0, 0, pixels.data()));
    EXPECT_EQ(strideless->SetHeight(4), E_FAIL);
    EXPECT_EQ(strideless->GetHeight(), 4);
    EXPECT_EQ(strideless->SetHeight(0), 0);
}
} // namespace
