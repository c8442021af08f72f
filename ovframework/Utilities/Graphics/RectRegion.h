#pragma once

// A set of non-overlapping integer rectangles (right and bottom exclusive) kept as a singly
// linked list, newest first until Optimize sorts it into bands. Nodes come from one
// process-wide pool of 512 slots under a critical section; further nodes from the heap.
// A region belongs to one owner and is not locked itself.

#include "common/WinTypes.h"
#include "ovframework/Utilities/Graphics/Rect.h"
#include "ovframework/Utilities/Storage/Array.h"

namespace OV
{
struct RectRegionNode
{
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
    RectRegionNode* next;
};

class RectRegion
{
public:
    // Edges as left, top, right, bottom.
    struct Rect
    {
        LONG left;
        LONG top;
        LONG right;
        LONG bottom;

        bool operator==(const Rect&) const = default;
    };

    static constexpr int kPoolSize = 512;

    RectRegion() = default;
    RectRegion(const RectRegion& other);
    RectRegion& operator=(const RectRegion& other);
    ~RectRegion();

    // Ignored when empty; otherwise the covered parts are dropped and the rectangle added as
    // one node at the front.
    void AddRect(const Rect& rect);
    // x, y, width and height, each edge truncated after adding 0.5.
    void AddRect(const RectT<double>& rect);
    void Clear();
    // False with an all-zero rectangle for an empty region.
    bool GetBounds(Rect& bounds) const;
    // (x, y, width, height) of every node in list order; the array is cleared first.
    void GetRects(Array<RectT<LONG>>& rects) const;
    int GetCount() const;
    // visit(x, y, width, height) for every node in list order, without copying the region.
    template <class Visit> void ForEachRect(Visit visit) const
    {
        for (const RectRegionNode* node = m_First; node != nullptr; node = node->next)
        {
            visit(RectT<LONG>{node->left, node->top, node->right - node->left, node->bottom - node->top});
        }
    }
    void Offset(LONG dx, LONG dy);
    // Copies of other's nodes at the front, with no subtraction: for copying into an empty
    // region.
    void Append(const RectRegion& other);
    // The removed parts go to out when given.
    void SubtractRect(const Rect& rect, RectRegion* out = nullptr);
    void SubtractRegion(const RectRegion& other, RectRegion* out = nullptr);
    void Intersect(const RectRegion& other);
    bool IntersectsRect(const Rect& rect) const;
    // The rectangle (x, y, width, height) moved by (dx, dy), clipped to the non-negative
    // int32 range and rounded half away from zero.
    bool IntersectsRect(const RectT<double>& rect, double dx, double dy) const;
    // Sorts into bands of equal top and bottom, merges touching neighbours in a band and equal
    // columns of consecutive bands.
    void Optimize();

    // Pool accounting: free pool slots, and nodes alive on the heap.
    static int GetFreePoolNodeCount();
    static int GetHeapNodeCount();

private:
    void PushFront(RectRegionNode* node);

    RectRegionNode* m_First = nullptr;
};
} // namespace OV
