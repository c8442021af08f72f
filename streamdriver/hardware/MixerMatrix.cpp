/*
 * Stores the mixer gains in one contiguous block, with a table of row pointers into it, and keeps
 * a pass-through bit and a silent bit for each row. Allocate sets up the gains and masks together;
 * after that, SetRow and Fill change gains and have UpdateMasks recompute the bits of each row
 * they touched. Code that writes gains any other way must do the same, or the masks will no longer
 * match the gains.
 */
#include "streamdriver/hardware/MixerMatrix.h"

#include "kernel/ntddk.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/ResultCodes.h"

#include <cstring>

namespace
{

constexpr ULONG kPatternCount = 4;

} // namespace

LONGLONG ConstantFillPattern::Get(ULONG row, ULONG column) const
{
    UNREFERENCED_PARAMETER(row);
    UNREFERENCED_PARAMETER(column);
    return m_Gain;
}

LONGLONG DiagonalFillPattern::Get(ULONG row, ULONG column) const
{
    return row == column ? m_Gain : 0;
}

LONGLONG ParityFillPattern::Get(ULONG row, ULONG column) const
{
    // Row 1, column 2 sums to 3, so the odd pattern gives the gain there and the even pattern
    // gives 0.
    return ((row + column) % 2 == 0) == m_Even ? m_Gain : 0;
}

// Discards the old matrix first, so a failed call leaves it empty rather than unchanged. For 3
// rows and 2 columns, rows 0 and 1 pass through (mask 0b011) and row 2, which has no diagonal
// column, is silent (mask 0b100).
bool MixerMatrix::Allocate(ULONG rows, ULONG columns)
{
    Free();
    if (rows == 0 || columns == 0)
    {
        return true;
    }
    // Keeps the shifts below within the 32 bits of a mask.
    if (rows > kMaxMixerRows)
    {
        return false;
    }
    const SIZE_T valueBytes = static_cast<SIZE_T>(rows) * columns * sizeof(LONGLONG);
    m_Values = static_cast<LONGLONG*>(ExAllocatePoolWithTag(NonPagedPoolNx, valueBytes, kPoolTagEngine));
    m_RowPointers = static_cast<LONGLONG**>(
        ExAllocatePoolWithTag(NonPagedPoolNx, rows * sizeof(LONGLONG*), kPoolTagEngine));
    if (m_Values == nullptr || m_RowPointers == nullptr)
    {
        // Also releases the one block that was obtained when only the other allocation failed.
        Free();
        return false;
    }
    std::memset(m_Values, 0, valueBytes);
    m_Rows = rows;
    m_Columns = columns;
    for (ULONG r = 0; r < rows; ++r)
    {
        m_RowPointers[r] = m_Values + static_cast<SIZE_T>(r) * columns;
        if (r < columns)
        {
            m_RowPointers[r][r] = kMixerUnityGain;
            m_PassThroughMask |= 1u << r;
        }
        else
        {
            m_SilentMask |= 1u << r;
        }
    }
    return true;
}

void MixerMatrix::Free()
{
    if (m_Values != nullptr)
    {
        ExFreePoolWithTag(m_Values, kPoolTagEngine);
    }
    if (m_RowPointers != nullptr)
    {
        ExFreePoolWithTag(m_RowPointers, kPoolTagEngine);
    }
    m_Values = nullptr;
    m_RowPointers = nullptr;
    m_Rows = 0;
    m_Columns = 0;
    m_PassThroughMask = 0;
    m_SilentMask = 0;
}

NTSTATUS MixerMatrix::SetRow(ULONG row, const LONGLONG* gains, ULONG firstColumn, ULONG count)
{
    // Checked before any write, so a refused call changes nothing. With firstColumn 2 and count 3,
    // gains[0..2] go to columns 2..4, which needs at least 5 columns.
    if (row >= m_Rows || !WindowFits(firstColumn, count, m_Columns))
    {
        return kUnsuccessful;
    }
    for (ULONG c = 0; c < count; ++c)
    {
        m_RowPointers[row][firstColumn + c] = gains[c];
    }
    UpdateMasks(row);
    return 0;
}

NTSTATUS MixerMatrix::GetRow(ULONG row, LONGLONG* gains, ULONG firstColumn, ULONG count) const
{
    if (row >= m_Rows || !WindowFits(firstColumn, count, m_Columns))
    {
        return kUnsuccessful;
    }
    for (ULONG c = 0; c < count; ++c)
    {
        gains[c] = m_RowPointers[row][firstColumn + c];
    }
    return 0;
}

bool MixerMatrix::Fill(ULONG firstRow, ULONG rowCount, ULONG firstColumn, ULONG columnCount, ULONG pattern,
                       LONGLONG gain)
{
    UNREFERENCED_PARAMETER(firstColumn);
    if (!WindowFits(firstRow, rowCount, m_Rows) || columnCount > m_Columns || pattern >= kPatternCount)
    {
        return false;
    }
    ConstantFillPattern constant;
    DiagonalFillPattern diagonal;
    ParityFillPattern even(true);
    ParityFillPattern odd(false);
    // The order must match the kFill pattern numbers, which index this array.
    MatrixFillPattern* const patterns[kPatternCount] = {&constant, &diagonal, &even, &odd};
    MatrixFillPattern& fill = *patterns[pattern];
    fill.SetValue(gain);
    for (ULONG i = 0; i < rowCount; ++i)
    {
        LONGLONG* row = m_RowPointers[firstRow + i];
        for (ULONG j = 0; j < columnCount; ++j)
        {
            // The pattern sees offsets within the window, not absolute rows: a diagonal fill from
            // row 2 puts the gain of row 3 in column 1.
            row[j] = fill.Get(i, j);
        }
        UpdateMasks(firstRow + i);
    }
    return true;
}

// Scans the whole row, because a write may have covered only some of its columns. A row with any
// gain other than unity on its diagonal and zeros elsewhere has neither bit, unless all its gains
// are 0.
void MixerMatrix::UpdateMasks(ULONG row)
{
    if (row >= m_Rows)
    {
        return;
    }
    const LONGLONG* gains = m_RowPointers[row];
    bool silent = true;
    // A row beyond the last column has no diagonal gain and can never pass through.
    bool passThrough = row < m_Columns;
    for (ULONG c = 0; c < m_Columns; ++c)
    {
        silent = silent && gains[c] == 0;
        passThrough = passThrough && gains[c] == (c == row ? kMixerUnityGain : 0);
    }
    const ULONG bit = 1u << (row % 32);
    m_PassThroughMask = passThrough ? m_PassThroughMask | bit : m_PassThroughMask & ~bit;
    m_SilentMask = silent ? m_SilentMask | bit : m_SilentMask & ~bit;
}
