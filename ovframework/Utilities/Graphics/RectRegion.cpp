/*
 * Keeps a region as a linked list of rectangles and does its set arithmetic by cutting list nodes.
 * SubtractRect is the one place that cuts: AddRect calls it first so that the new rectangle covers
 * nothing already in the list, SubtractRegion runs it once per node of the other region, and
 * Intersect keeps what it removes. Nodes are made by AllocateNode and returned by ReleaseNode,
 * which share one locked pool among all regions and fall back to the heap. A node has one owner at
 * a time, so moving it between lists means relinking it, not copying it. Cutting leaves fragments
 * behind, which Optimize joins again.
 */
#include "ovframework/Utilities/Graphics/RectRegion.h"

#include "win32/windows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace OV
{
namespace
{
// The process-wide node pool: slots handed out from a ring of free indices.
class NodePool
{
public:
    NodePool()
    {
        InitializeCriticalSection(&m_Lock);
        // Every slot starts out free and in order. A slot's index never changes afterwards, so
        // Release can put it back into the ring whatever order slots return in.
        for (int i = 0; i < RectRegion::kPoolSize; ++i)
        {
            m_Ring[i] = i;
            m_Slots[i].index = i;
        }
    }

    // Takes the slot at the head of the ring, so the one that has been free longest goes out
    // first. With no slot free the node comes from the heap and is counted there.
    RectRegionNode* Allocate()
    {
        RectRegionNode* node = nullptr;
        EnterCriticalSection(&m_Lock);
        if (m_FreeCount > 0)
        {
            node = &m_Slots[m_Ring[m_Head]].node;
            m_Head = (m_Head + 1) % RectRegion::kPoolSize;
            --m_FreeCount;
        }
        else
        {
            node = new RectRegionNode;
            ++m_HeapCount;
        }
        LeaveCriticalSection(&m_Lock);
        *node = {};
        return node;
    }

    void Release(RectRegionNode* node)
    {
        EnterCriticalSection(&m_Lock);
        Slot* slot = SlotOf(node);
        if (slot != nullptr && m_FreeCount < RectRegion::kPoolSize)
        {
            // The first position after the free entries, wrapping at the end: with the head at 510
            // and 5 free entries the index goes to (510 + 5) % 512 = 3.
            m_Ring[(m_Head + m_FreeCount) % RectRegion::kPoolSize] = slot->index;
            ++m_FreeCount;
        }
        else
        {
            delete node;
            --m_HeapCount;
        }
        LeaveCriticalSection(&m_Lock);
    }

    int FreeCount()
    {
        EnterCriticalSection(&m_Lock);
        int count = m_FreeCount;
        LeaveCriticalSection(&m_Lock);
        return count;
    }

    int HeapCount()
    {
        EnterCriticalSection(&m_Lock);
        int count = m_HeapCount;
        LeaveCriticalSection(&m_Lock);
        return count;
    }

private:
    struct Slot
    {
        RectRegionNode node;
        std::int32_t index;
    };

    // Tells pool nodes from heap nodes by address alone. The node is the first member of its slot,
    // so a pool node's address is the slot's own and its distance from the first slot is a
    // multiple of the slot size; nullptr means a heap node.
    Slot* SlotOf(RectRegionNode* node)
    {
        auto address = reinterpret_cast<std::uintptr_t>(node);
        auto first = reinterpret_cast<std::uintptr_t>(&m_Slots[0]);
        auto end = reinterpret_cast<std::uintptr_t>(&m_Slots[RectRegion::kPoolSize]);
        if (address < first || address >= end || (address - first) % sizeof(Slot) != 0)
        {
            return nullptr;
        }
        return &m_Slots[(address - first) / sizeof(Slot)];
    }

    CRITICAL_SECTION m_Lock;
    Slot m_Slots[RectRegion::kPoolSize];
    std::int32_t m_Ring[RectRegion::kPoolSize];
    // The valid ring entries are the m_FreeCount ones starting at m_Head; the others hold stale
    // indices. All of these fields are read and written under m_Lock.
    int m_FreeCount = RectRegion::kPoolSize;
    int m_Head = 0;
    int m_HeapCount = 0;
};

// Heap accounting for the nodes made while the pool could not be created.
int g_PoollessHeapCount = 0;

// Gives nullptr when the pool could not be allocated. The static keeps that first outcome, so a
// node is always released by the same route, pool or plain heap, by which it was made.
NodePool* Pool()
{
    // Made on first use and never freed: regions may outlive every other static.
    static NodePool* pool = new (std::nothrow) NodePool;
    return pool;
}

RectRegionNode* AllocateNode(LONG left, LONG top, LONG right, LONG bottom)
{
    NodePool* pool = Pool();
    RectRegionNode* node = nullptr;
    if (pool != nullptr)
    {
        node = pool->Allocate();
    }
    else
    {
        node = new RectRegionNode{};
        ++g_PoollessHeapCount;
    }
    *node = {left, top, right, bottom, nullptr};
    return node;
}

void ReleaseNode(RectRegionNode* node)
{
    NodePool* pool = Pool();
    if (pool != nullptr)
    {
        pool->Release(node);
    }
    else
    {
        delete node;
        --g_PoollessHeapCount;
    }
}

// Edges are half-open, so rectangles that merely touch do not overlap: columns 0 to 5 and 5 to 10
// share nothing.
bool Overlaps(const RectRegionNode& node, const RectRegion::Rect& rect)
{
    return rect.left < node.right && node.left < rect.right && rect.top < node.bottom &&
           node.top < rect.bottom;
}

// Converting an out-of-range double to an integer is undefined, so the limits are tested first.
// The negated comparison also catches NaN, which becomes INT32_MIN.
LONG TruncateToLong(double value)
{
    if (!(value > -2147483648.0))
    {
        return INT32_MIN;
    }
    if (value >= 2147483647.0)
    {
        return INT32_MAX;
    }
    return static_cast<LONG>(value);
}

// The sum is formed in 64 bits, where two 32-bit values cannot overflow, and then clamped.
LONG SaturatedAdd(LONG a, LONG b)
{
    std::int64_t sum = static_cast<std::int64_t>(a) + b;
    return static_cast<LONG>(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
}
} // namespace

RectRegion::RectRegion(const RectRegion& other)
{
    Append(other);
}

RectRegion& RectRegion::operator=(const RectRegion& other)
{
    // Without this test a self-assignment would clear the nodes it is about to copy.
    if (this != &other)
    {
        Clear();
        Append(other);
    }
    return *this;
}

RectRegion::~RectRegion()
{
    Clear();
}

void RectRegion::PushFront(RectRegionNode* node)
{
    node->next = m_First;
    m_First = node;
}

void RectRegion::AddRect(const Rect& rect)
{
    if (rect.left >= rect.right || rect.top >= rect.bottom)
    {
        return;
    }
    // Cutting the area out first keeps the nodes disjoint, so no point is held by two of them.
    SubtractRect(rect);
    PushFront(AllocateNode(rect.left, rect.top, rect.right, rect.bottom));
}

void RectRegion::AddRect(const RectT<double>& rect)
{
    LONG left = TruncateToLong(rect.x + 0.5);
    LONG top = TruncateToLong(rect.y + 0.5);
    // The extent is rounded, not the far edge: x = 0.5 and width = 1.5 give left 1, width 2 and
    // right 3, although x + width is 2. A NaN or negative extent puts right at or before left, and
    // the rectangle is then ignored.
    LONG right = SaturatedAdd(left, TruncateToLong(rect.width + 0.5));
    LONG bottom = SaturatedAdd(top, TruncateToLong(rect.height + 0.5));
    AddRect(Rect{left, top, right, bottom});
}

void RectRegion::Clear()
{
    while (m_First != nullptr)
    {
        // Read before the release, after which the node may be deleted or handed to another
        // region.
        RectRegionNode* next = m_First->next;
        ReleaseNode(m_First);
        m_First = next;
    }
}

bool RectRegion::GetBounds(Rect& bounds) const
{
    if (m_First == nullptr)
    {
        bounds = {};
        return false;
    }
    bounds = {m_First->left, m_First->top, m_First->right, m_First->bottom};
    for (const RectRegionNode* node = m_First->next; node != nullptr; node = node->next)
    {
        bounds.left = std::min(bounds.left, node->left);
        bounds.top = std::min(bounds.top, node->top);
        bounds.right = std::max(bounds.right, node->right);
        bounds.bottom = std::max(bounds.bottom, node->bottom);
    }
    return true;
}

void RectRegion::GetRects(Array<RectT<LONG>>& rects) const
{
    rects.Items().clear();
    for (const RectRegionNode* node = m_First; node != nullptr; node = node->next)
    {
        rects.Items().push_back({node->left, node->top, node->right - node->left, node->bottom - node->top});
    }
}

int RectRegion::GetCount() const
{
    int count = 0;
    for (const RectRegionNode* node = m_First; node != nullptr; node = node->next)
    {
        ++count;
    }
    return count;
}

void RectRegion::Offset(LONG dx, LONG dy)
{
    if (dx == 0 && dy == 0)
    {
        return;
    }
    for (RectRegionNode* node = m_First; node != nullptr; node = node->next)
    {
        node->left += dx;
        node->right += dx;
        node->top += dy;
        node->bottom += dy;
    }
}

void RectRegion::Append(const RectRegion& other)
{
    // Collected first so that appending a region to itself copies each node once.
    std::vector<Rect> copies;
    for (const RectRegionNode* node = other.m_First; node != nullptr; node = node->next)
    {
        copies.push_back({node->left, node->top, node->right, node->bottom});
    }
    // Walked backwards because PushFront reverses: the copies end up in the same order as in the
    // other region.
    for (auto it = copies.rbegin(); it != copies.rend(); ++it)
    {
        PushFront(AllocateNode(it->left, it->top, it->right, it->bottom));
    }
}

void RectRegion::SubtractRect(const Rect& rect, RectRegion* out)
{
    // An empty rectangle passes the overlap test of a node it crosses, and cutting would then
    // split the node and hand out an empty remainder.
    if (rect.left >= rect.right || rect.top >= rect.bottom)
    {
        return;
    }
    // Remainders wait in a list of their own. Pushed straight into the region, they could land at
    // the link being edited and be lost when the node is unlinked; they also need no test, as none
    // of them overlaps rect.
    RectRegionNode* pieces = nullptr;
    auto addPiece = [&pieces](LONG left, LONG top, LONG right, LONG bottom) {
        if (left < right && top < bottom)
        {
            RectRegionNode* piece = AllocateNode(left, top, right, bottom);
            piece->next = pieces;
            pieces = piece;
        }
    };

    // Points at the pointer that leads to the current node, so the first node is unlinked in the
    // same way as later ones. A removed node leaves link in place, since it already leads to the
    // successor.
    RectRegionNode** link = &m_First;
    while (*link != nullptr)
    {
        RectRegionNode* node = *link;
        if (!Overlaps(*node, rect))
        {
            link = &node->next;
            continue;
        }
        LONG spanTop = std::max(node->top, rect.top);
        LONG spanBottom = std::min(node->bottom, rect.bottom);
        // Full-width strips above and below, then the sides between them; addPiece drops the empty
        // ones. Cutting {3, 3, 6, 6} from {0, 0, 10, 10} leaves {0, 0, 10, 3}, {0, 6, 10, 10}, {0,
        // 3, 3, 6} and {6, 3, 10, 6}, and the node itself shrinks to the removed {3, 3, 6, 6}.
        addPiece(node->left, node->top, node->right, rect.top);
        addPiece(node->left, rect.bottom, node->right, node->bottom);
        addPiece(node->left, spanTop, rect.left, spanBottom);
        addPiece(rect.right, spanTop, node->right, spanBottom);

        *link = node->next;
        *node = {std::max(node->left, rect.left), spanTop, std::min(node->right, rect.right), spanBottom,
                 nullptr};
        if (out != nullptr)
        {
            out->PushFront(node);
        }
        else
        {
            ReleaseNode(node);
        }
    }

    // The pieces go in front, newest first, as if each had been added as it was cut.
    if (pieces != nullptr)
    {
        RectRegionNode* last = pieces;
        while (last->next != nullptr)
        {
            last = last->next;
        }
        last->next = m_First;
        m_First = pieces;
    }
}

void RectRegion::SubtractRegion(const RectRegion& other, RectRegion* out)
{
    // Works from a copy, because SubtractRect would otherwise relink and release the very nodes
    // this loop is walking.
    if (&other == this)
    {
        RectRegion copy(other);
        SubtractRegion(copy, out);
        return;
    }
    for (const RectRegionNode* node = other.m_First; node != nullptr; node = node->next)
    {
        SubtractRect({node->left, node->top, node->right, node->bottom}, out);
    }
}

void RectRegion::Intersect(const RectRegion& other)
{
    if (&other == this)
    {
        return;
    }
    RectRegion inside;
    // The parts removed from this region are exactly those the other one covers, so they are
    // collected as the result and the leftovers are cleared.
    SubtractRegion(other, &inside);
    Clear();
    // Taking the list and leaving inside empty passes ownership on; its destructor would otherwise
    // release the nodes now held here.
    m_First = std::exchange(inside.m_First, nullptr);
}

bool RectRegion::IntersectsRect(const Rect& rect) const
{
    for (const RectRegionNode* node = m_First; node != nullptr; node = node->next)
    {
        if (Overlaps(*node, rect))
        {
            return true;
        }
    }
    return false;
}

bool RectRegion::IntersectsRect(const RectT<double>& rect, double dx, double dy) const
{
    double left = std::max(rect.x + dx, 0.0);
    double top = std::max(rect.y + dy, 0.0);
    double right = std::min(rect.x + dx + rect.width, 2147483647.0);
    double bottom = std::min(rect.y + dy + rect.height, 2147483647.0);
    constexpr double kEpsilon = 2.220446049250313e-16;
    // Written as negated comparisons so that a NaN edge also answers false. Beyond this point left
    // and right lie within the LONG range, which makes the conversions below defined.
    if (!(right - left > kEpsilon) || !(bottom - top > kEpsilon))
    {
        return false;
    }
    // Rounding can close a narrow rectangle: 3.1 to 3.4 becomes 3 to 3, which still hits a node
    // that starts before 3 and ends after it.
    auto round = [](double value) { return static_cast<LONG>(value < 0 ? value - 0.5 : value + 0.5); };
    return IntersectsRect(Rect{round(left), round(top), std::min<LONG>(round(right), INT32_MAX),
                               std::min<LONG>(round(bottom), INT32_MAX)});
}

void RectRegion::Optimize()
{
    std::vector<RectRegionNode*> nodes;
    for (RectRegionNode* node = m_First; node != nullptr; node = node->next)
    {
        nodes.push_back(node);
    }
    if (nodes.size() < 2)
    {
        return;
    }
    auto byTop = [](const RectRegionNode* a, const RectRegionNode* b) { return a->top < b->top; };
    // The sort gathers nodes of equal top into runs, and the loop below takes one run at a time as
    // a band.
    std::stable_sort(nodes.begin(), nodes.end(), byTop);

    std::vector<RectRegionNode*> result;
    std::vector<RectRegionNode*> previousBand;
    std::vector<RectRegionNode*> band;
    std::size_t i = 0;
    while (i < nodes.size())
    {
        LONG top = nodes[i]->top;
        std::size_t j = i;
        // The band stops at the nearest change below its top: the smallest bottom among its nodes
        // or the next node's top. Bottoms of 20 and 10 with a next top of 15 give 10.
        LONG end = INT32_MAX;
        while (j < nodes.size() && nodes[j]->top == top)
        {
            end = std::min(end, nodes[j]->bottom);
            ++j;
        }
        if (j < nodes.size())
        {
            end = std::min(end, nodes[j]->top);
        }

        // Cut the band's rectangles at its end; the lower pieces join the later bands.
        band.assign(nodes.begin() + static_cast<std::ptrdiff_t>(i),
                    nodes.begin() + static_cast<std::ptrdiff_t>(j));
        // Iterates over the copied pointers, since inserting into nodes may move its storage.
        // Afterwards every node of the band ends exactly at end.
        for (RectRegionNode* node : band)
        {
            if (node->bottom > end)
            {
                RectRegionNode* lower = AllocateNode(node->left, end, node->right, node->bottom);
                node->bottom = end;
                // Searching from j is enough, as the lower piece starts below this band's top.
                // Inserting in sorted position keeps equal tops adjacent for later bands.
                auto at = std::upper_bound(nodes.begin() + static_cast<std::ptrdiff_t>(j), nodes.end(), lower,
                                           byTop);
                nodes.insert(at, lower);
            }
        }

        // Merge horizontal neighbours that touch.
        std::stable_sort(band.begin(), band.end(),
                         [](const RectRegionNode* a, const RectRegionNode* b) { return a->left < b->left; });
        std::vector<RectRegionNode*> merged;
        for (RectRegionNode* node : band)
        {
            // Top and bottom already agree within the band, so equal edges are all that a merge
            // needs. {0, 0, 10, 10} and {10, 0, 20, 10} become {0, 0, 20, 10}.
            if (!merged.empty() && merged.back()->right == node->left)
            {
                merged.back()->right = node->right;
                ReleaseNode(node);
            }
            else
            {
                merged.push_back(node);
            }
        }

        // A rectangle of the band above with the same columns that ends where this band starts
        // absorbs the band's rectangle.
        std::vector<RectRegionNode*> current;
        for (RectRegionNode* node : merged)
        {
            auto match =
                std::find_if(previousBand.begin(), previousBand.end(), [node](RectRegionNode* above) {
                    return above != nullptr && above->bottom == node->top && above->left == node->left &&
                           above->right == node->right;
                });
            if (match != previousBand.end())
            {
                RectRegionNode* above = *match;
                *match = nullptr;
                // The node above is already in result, so it only grows. It joins current as well,
                // which lets the next band extend it further.
                above->bottom = node->bottom;
                ReleaseNode(node);
                current.push_back(above);
            }
            else
            {
                result.push_back(node);
                current.push_back(node);
            }
        }
        previousBand = std::move(current);
        i = j;
    }

    m_First = nullptr;
    // Pushed in reverse so that the list runs from the top band down and from left to right within
    // a band.
    for (auto it = result.rbegin(); it != result.rend(); ++it)
    {
        PushFront(*it);
    }
}

int RectRegion::GetFreePoolNodeCount()
{
    NodePool* pool = Pool();
    return pool != nullptr ? pool->FreeCount() : 0;
}

int RectRegion::GetHeapNodeCount()
{
    NodePool* pool = Pool();
    return pool != nullptr ? pool->HeapCount() : g_PoollessHeapCount;
}
} // namespace OV
