#pragma once

// The gains with which the stream engine mixes its sources (client output channels, then
// active input channels: the rows) into the device's output channels (the columns), kept
// row-major with two masks that let mixing skip pass-through and silent rows. Every call is
// made under the engine lock; window checks are done in 64 bits so no sum can wrap.

#include "kernel/ntddk.h"

// 32.32 fixed point: unity is 0x100000000, 0 is silence.
constexpr LONGLONG kMixerUnityGain = 0x100000000LL;
// The masks have one bit per row.
constexpr ULONG kMaxMixerRows = 32;

// Pattern numbers of MixerMatrix::Fill.
constexpr ULONG kFillConstant = 0;
constexpr ULONG kFillDiagonal = 1;
constexpr ULONG kFillParityEven = 2;
constexpr ULONG kFillParityOdd = 3;

// A rule for the gain at (row, column) of a fill window.
class MatrixFillPattern
{
public:
    virtual void SetValue(LONGLONG gain) { m_Gain = gain; }
    virtual LONGLONG Get(ULONG row, ULONG column) const = 0;

protected:
    ~MatrixFillPattern() = default;

    LONGLONG m_Gain = 0;
};

class ConstantFillPattern final : public MatrixFillPattern
{
public:
    LONGLONG Get(ULONG row, ULONG column) const override;
};

class DiagonalFillPattern final : public MatrixFillPattern
{
public:
    LONGLONG Get(ULONG row, ULONG column) const override;
};

// The gain where row + column is even (or odd), else 0.
class ParityFillPattern final : public MatrixFillPattern
{
public:
    explicit ParityFillPattern(bool even) : m_Even(even) {}
    LONGLONG Get(ULONG row, ULONG column) const override;

private:
    bool m_Even;
};

// The device-control mixer record: a window of rows and columns over a full 64 x 64 matrix
// of gains indexed by absolute row and column.
constexpr ULONG kMixerRecordDimension = 64;

struct MixerRecord
{
    ULONG FirstRow;
    ULONG RowCount;
    ULONG FirstColumn;
    ULONG ColumnCount;
    ULONGLONG Gains[kMixerRecordDimension][kMixerRecordDimension];
};
static_assert(sizeof(MixerRecord) == 32784);

// True when [first, first + count) lies within [0, limit), computed without wrap-around.
constexpr bool WindowFits(ULONG first, ULONG count, ULONG limit)
{
    return static_cast<ULONGLONG>(first) + count <= limit;
}

// True when the record's row and column windows both lie inside its 64 x 64 matrix.
constexpr bool MixerRecordWindowFits(const MixerRecord& record)
{
    return WindowFits(record.FirstRow, record.RowCount, kMixerRecordDimension) &&
           WindowFits(record.FirstColumn, record.ColumnCount, kMixerRecordDimension);
}

class MixerMatrix
{
public:
    MixerMatrix() = default;
    MixerMatrix(const MixerMatrix&) = delete;
    MixerMatrix& operator=(const MixerMatrix&) = delete;
    ~MixerMatrix() { Free(); }

    // Unity on the diagonal (those rows pass through), every other row silent. 0 rows or
    // columns leave the matrix empty and succeed; more than 32 rows or no memory fail.
    bool Allocate(ULONG rows, ULONG columns);
    void Free();
    // Copies `count` gains into the row from firstColumn on. 0x80004005 when the row or the
    // column window lies outside the matrix.
    NTSTATUS SetRow(ULONG row, const LONGLONG* gains, ULONG firstColumn, ULONG count);
    // Reads `count` gains of the row from firstColumn on; same checks as SetRow.
    NTSTATUS GetRow(ULONG row, LONGLONG* gains, ULONG firstColumn, ULONG count) const;
    // Rows firstRow.. and columns 0.. of the window take pattern.Get(i, j) on the offsets;
    // firstColumn is not used. False for a window outside the matrix or an unknown pattern.
    bool Fill(ULONG firstRow, ULONG rowCount, ULONG firstColumn, ULONG columnCount, ULONG pattern,
              LONGLONG gain);
    void UpdateMasks(ULONG row);

    ULONG Rows() const { return m_Rows; }
    ULONG Columns() const { return m_Columns; }
    ULONG PassThroughMask() const { return m_PassThroughMask; }
    ULONG SilentMask() const { return m_SilentMask; }
    const LONGLONG* const* RowPointers() const { return m_RowPointers; }
    LONGLONG Value(ULONG row, ULONG column) const { return m_RowPointers[row][column]; }

private:
    LONGLONG* m_Values = nullptr;
    LONGLONG** m_RowPointers = nullptr;
    ULONG m_Rows = 0;
    ULONG m_Columns = 0;
    ULONG m_PassThroughMask = 0;
    ULONG m_SilentMask = 0;
};
