/*
 * Checks a gain matrix together with the two masks it derives from its rows, where bit r stands
 * for row r: one marks rows that only pass their own channel at unity, the other rows that are all
 * zero. Each test allocates its own matrix, changes it through SetRow or Fill and compares gains,
 * masks or results. Windows that leave the matrix must be refused, also when their end wraps in 32
 * bits.
 */
#include "streamdriver/hardware/MixerMatrix.h"

#include "tests/streamdriver/hardware/PoolCheckedTest.h"

#include <gtest/gtest.h>

namespace
{

constexpr NTSTATUS kUnsuccessful = static_cast<NTSTATUS>(0x80004005);
constexpr LONGLONG kUnity = kMixerUnityGain;

class MixerMatrixTest : public PoolCheckedTest
{
protected:
    // Freed before the machine goes away and its pool is checked.
    void TearDown() override
    {
        matrix.Free();
        PoolCheckedTest::TearDown();
    }

    MixerMatrix matrix;
};

} // namespace

TEST_F(MixerMatrixTest, StartsWithClientRowsPassingThroughAndInputsSilent)
{
    ASSERT_TRUE(matrix.Allocate(12, 4));
    // Rows 0 to 3 have a diagonal element in the 4 columns and start at unity, giving 0x00F; rows
    // 4 to 11 have none and start at zero, giving 0xFF0.
    EXPECT_EQ(0x00Fu, matrix.PassThroughMask());
    EXPECT_EQ(0xFF0u, matrix.SilentMask());
    for (ULONG r = 0; r < 12; ++r)
    {
        for (ULONG c = 0; c < 4; ++c)
        {
            EXPECT_EQ(r == c ? kUnity : 0, matrix.Value(r, c)) << r << "," << c;
        }
    }

    // The engine's default after a format change.
    ASSERT_TRUE(matrix.Fill(0, 4, 0, 4, kFillDiagonal, kUnity));
    ASSERT_TRUE(matrix.Fill(4, 8, 0, 4, kFillConstant, 0));
    EXPECT_EQ(0x00Fu, matrix.PassThroughMask());
    EXPECT_EQ(0xFF0u, matrix.SilentMask());

    EXPECT_TRUE(matrix.Allocate(0, 4));
    EXPECT_EQ(0u, matrix.Rows());
    EXPECT_FALSE(matrix.Allocate(33, 4)) << "the masks hold 32 rows";
    EXPECT_EQ(0u, matrix.Rows());
}

TEST_F(MixerMatrixTest, SetRowRecomputesTheMasks)
{
    ASSERT_TRUE(matrix.Allocate(4, 4));
    struct Case
    {
        const char* name;
        LONGLONG gains[4];
        bool passThrough;
        bool silent;
    };
    // The cases run in order on row 2, which starts as pass-through, so each one flips at least
    // one mask bit left by the case before.
    const Case cases[] = {
        {"another gain clears pass-through", {0, 0, kUnity, 5}, false, false},
        {"unity on the diagonal passes through", {0, 0, kUnity, 0}, true, false},
        {"all zero is silent", {0, 0, 0, 0}, false, true},
        {"unity off the diagonal", {kUnity, 0, 0, 0}, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, matrix.SetRow(2, c.gains, 0, 4));
        EXPECT_EQ(c.passThrough, (matrix.PassThroughMask() >> 2 & 1) != 0);
        EXPECT_EQ(c.silent, (matrix.SilentMask() >> 2 & 1) != 0);
    }
    LONGLONG read[2];
    ASSERT_EQ(0, matrix.GetRow(2, read, 0, 2));
    EXPECT_EQ(kUnity, read[0]);
}

TEST_F(MixerMatrixTest, WindowsOutsideTheMatrixAreRefusedWithoutWrapAround)
{
    ASSERT_TRUE(matrix.Allocate(4, 4));
    const LONGLONG gains[4] = {1, 2, 3, 4};
    LONGLONG read[4];
    struct Case
    {
        const char* name;
        ULONG row;
        ULONG first;
        ULONG count;
        NTSTATUS expected;
    };
    // Both wrapping cases end at 1 in 32 bits (0xFFFFFFFF + 2, and 2 + 0xFFFFFFFF), which a plain
    // comparison of the sum with 4 columns would accept.
    const Case cases[] = {
        {"fits", 3, 1, 3, 0},
        {"row beyond", 4, 0, 1, kUnsuccessful},
        {"columns beyond", 0, 2, 3, kUnsuccessful},
        {"first + count wraps", 0, 0xFFFFFFFF, 2, kUnsuccessful},
        {"count wraps", 0, 2, 0xFFFFFFFF, kUnsuccessful},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, matrix.SetRow(c.row, gains, c.first, c.count));
        EXPECT_EQ(c.expected, matrix.GetRow(c.row, read, c.first, c.count));
    }
    // The four fills are refused in turn for a row window that wraps, rows 2 to 4 of a 4-row
    // matrix, a fifth column, and pattern code 4.
    EXPECT_FALSE(matrix.Fill(0xFFFFFFFF, 2, 0, 4, kFillConstant, 1));
    EXPECT_FALSE(matrix.Fill(2, 3, 0, 4, kFillConstant, 1));
    EXPECT_FALSE(matrix.Fill(0, 4, 0, 5, kFillConstant, 1));
    EXPECT_FALSE(matrix.Fill(0, 4, 0, 4, 4, 1));

    MixerRecord record = {};
    // Rows 1 + 63 = 64 just fit, so the first refusal comes from the columns, whose sum wraps to
    // 0x10. Columns 60 + 4 = 64 fit as well, while 64 rows from row 1 end at 65 and are refused.
    record.FirstRow = 1;
    record.RowCount = 63;
    record.FirstColumn = 0xFFFFFFF0;
    record.ColumnCount = 0x20;
    EXPECT_FALSE(MixerRecordWindowFits(record));
    record.FirstColumn = 60;
    record.ColumnCount = 4;
    EXPECT_TRUE(MixerRecordWindowFits(record));
    record.RowCount = 64;
    EXPECT_FALSE(MixerRecordWindowFits(record));
}

TEST_F(MixerMatrixTest, FillEvaluatesPatternsOnWindowOffsetsFromColumnZero)
{
    ASSERT_TRUE(matrix.Allocate(6, 4));
    struct Case
    {
        const char* name;
        ULONG pattern;
        LONGLONG expected[2][4]; // rows 3 and 4
    };
    // Patterns count from the window's first row: with i the offset from row 3, the diagonal puts
    // 7 at (3,0) and (4,1), and even parity fills where i + j is even.
    const Case cases[] = {
        {"constant", kFillConstant, {{7, 7, 7, 7}, {7, 7, 7, 7}}},
        {"diagonal", kFillDiagonal, {{7, 0, 0, 0}, {0, 7, 0, 0}}},
        {"even parity", kFillParityEven, {{7, 0, 7, 0}, {0, 7, 0, 7}}},
        {"odd parity", kFillParityOdd, {{0, 7, 0, 7}, {7, 0, 7, 0}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // First column 3 is not used: filling always starts at column 0.
        ASSERT_TRUE(matrix.Fill(3, 2, 3, 4, c.pattern, 7));
        for (ULONG i = 0; i < 2; ++i)
        {
            for (ULONG j = 0; j < 4; ++j)
            {
                EXPECT_EQ(c.expected[i][j], matrix.Value(3 + i, j)) << i << "," << j;
            }
        }
    }
    // Offset 0 puts unity in column 0 of row 3; its mask bit (0x8) would need it in column 3.
    ASSERT_TRUE(matrix.Fill(3, 1, 0, 4, kFillDiagonal, kUnity));
    EXPECT_EQ(0u, matrix.PassThroughMask() & 0x8) << "unity at offset 0 is not row 3's diagonal";
    ASSERT_TRUE(matrix.Fill(0, 6, 0, 4, kFillConstant, 0));
    EXPECT_EQ(0x3Fu, matrix.SilentMask());
    EXPECT_EQ(0u, matrix.PassThroughMask());
}
