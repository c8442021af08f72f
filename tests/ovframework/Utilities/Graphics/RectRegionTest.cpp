/*
 * Checks a region kept as a list of non-overlapping rectangles by comparing it with a plain set of
 * pixels. The random test applies the same operation to the region and to the set, then expands
 * the region's nodes into pixels and expects equal sets. The other tests pin exact nodes, edge
 * rules and the node storage. That storage is counted across all regions, so the pool test relies
 * on earlier regions having given their nodes back.
 */
#include "ovframework/Utilities/Graphics/RectRegion.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <utility>

namespace
{
using namespace OV;
using Rect = RectRegion::Rect;
using PixelSet = std::set<std::pair<int, int>>;

// Right and bottom are exclusive, so a rectangle with zero or negative extent yields no pixels.
PixelSet Pixels(const Rect& rect)
{
    PixelSet pixels;
    for (int y = rect.top; y < rect.bottom; ++y)
    {
        for (int x = rect.left; x < rect.right; ++x)
        {
            pixels.insert({x, y});
        }
    }
    return pixels;
}

// GetRects reports position and size, which become edges here. The order is kept, and the tests
// that compare whole lists depend on it.
std::vector<Rect> Nodes(const RectRegion& region)
{
    Array<RectT<LONG>> rects;
    region.GetRects(rects);
    std::vector<Rect> nodes;
    for (const RectT<LONG>& r : rects.Items())
    {
        nodes.push_back({r.x, r.y, r.x + r.width, r.y + r.height});
    }
    return nodes;
}

// The covered pixels, failing the test when a node is empty or two nodes overlap.
PixelSet Coverage(const RectRegion& region)
{
    PixelSet covered;
    // A pixel in two nodes is counted twice here but stored once in the set, so the two sizes
    // differ exactly when nodes overlap.
    size_t total = 0;
    for (const Rect& node : Nodes(region))
    {
        EXPECT_LT(node.left, node.right);
        EXPECT_LT(node.top, node.bottom);
        PixelSet pixels = Pixels(node);
        total += pixels.size();
        covered.insert(pixels.begin(), pixels.end());
    }
    EXPECT_EQ(total, covered.size()) << "nodes overlap";
    return covered;
}

// Neighbours of one band are merged, and so are equal columns of consecutive bands.
void ExpectBanded(const RectRegion& region)
{
    std::vector<Rect> nodes = Nodes(region);
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        for (size_t j = i + 1; j < nodes.size(); ++j)
        {
            const Rect& a = nodes[i];
            const Rect& b = nodes[j];
            // Equal top and bottom means the same band, where two nodes need a gap between them,
            // as they would otherwise be one wider node.
            if (a.top == b.top && a.bottom == b.bottom)
            {
                EXPECT_NE(a.right, b.left) << "touching neighbours left unmerged";
                EXPECT_NE(b.right, a.left) << "touching neighbours left unmerged";
            }
            // Two nodes with the same left and right must not touch vertically, since they could
            // be one taller node.
            EXPECT_FALSE(a.left == b.left && a.right == b.right && (a.bottom == b.top || b.bottom == a.top));
        }
    }
}

TEST(RectRegion, RandomSequencesMatchAPixelModel)
{
    // The fixed seed repeats the same sequences on every run, so the sequence and step in a
    // failure message can be reproduced.
    std::mt19937 random(12345);
    // Gives -2 to 25. The remainder is taken while the number is still unsigned, and the small
    // range makes overlaps frequent and includes negative positions.
    auto coordinate = [&random] { return static_cast<LONG>(random() % 28) - 2; };
    auto randomRect = [&] {
        LONG left = coordinate();
        LONG top = coordinate();
        // Extents run from 0 to 11, so empty rectangles turn up too and must change nothing.
        return Rect{left, top, left + static_cast<LONG>(random() % 12),
                    top + static_cast<LONG>(random() % 12)};
    };

    for (int sequence = 0; sequence < 60; ++sequence)
    {
        RectRegion region;
        PixelSet model;
        for (int step = 0; step < 25; ++step)
        {
            Rect rect = randomRect();
            PixelSet pixels = Pixels(rect);
            switch (random() % 4)
            {
            // Two of the four draws add, which keeps regions from staying empty under the
            // subtracting and intersecting steps.
            case 0:
            case 1:
                region.AddRect(rect);
                model.insert(pixels.begin(), pixels.end());
                break;
            case 2: {
                RectRegion removed;
                // The second region receives what was really taken away: only pixels that were in
                // both the region and the rectangle, not the whole rectangle.
                region.SubtractRect(rect, &removed);
                PixelSet expectedRemoved;
                for (const auto& p : pixels)
                {
                    if (model.erase(p) != 0)
                    {
                        expectedRemoved.insert(p);
                    }
                }
                ASSERT_EQ(Coverage(removed), expectedRemoved);
                break;
            }
            default: {
                RectRegion other;
                PixelSet otherPixels;
                for (int k = 0; k < 3; ++k)
                {
                    Rect part = randomRect();
                    other.AddRect(part);
                    PixelSet partPixels = Pixels(part);
                    otherPixels.insert(partPixels.begin(), partPixels.end());
                }
                region.Intersect(other);
                PixelSet kept;
                // This algorithm needs both ranges sorted, which std::set guarantees.
                std::set_intersection(model.begin(), model.end(), otherPixels.begin(), otherPixels.end(),
                                      std::inserter(kept, kept.begin()));
                model = kept;
                break;
            }
            }
            // Checking after each step stops the test at the first operation that goes wrong,
            // before later ones hide it.
            ASSERT_EQ(Coverage(region), model) << "sequence " << sequence << " step " << step;
            if (random() % 5 == 0)
            {
                // Optimizing may regroup nodes but not change coverage. The sequence goes on with
                // the optimized region, so later operations are tested on banded nodes as well.
                region.Optimize();
                ASSERT_EQ(Coverage(region), model);
                ExpectBanded(region);
            }
        }
    }
}

TEST(RectRegion, OverlappingAddsAndOptimizeFormBands)
{
    RectRegion region;
    region.AddRect(Rect{0, 0, 10, 10});
    region.AddRect(Rect{5, 5, 15, 15});
    EXPECT_EQ(region.GetCount(), 3);
    // 100 + 100 pixels less the 5 by 5 overlap leaves 175.
    EXPECT_EQ(Coverage(region).size(), 175u);

    region.Optimize();
    // Rows 5 to 10 are covered by both squares and join into one node from 0 to 15. The areas 50 +
    // 75 + 50 again make 175.
    std::vector<Rect> expected = {{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}};
    EXPECT_EQ(Nodes(region), expected);

    Rect bounds{};
    EXPECT_TRUE(region.GetBounds(bounds));
    EXPECT_EQ(bounds, (Rect{0, 0, 15, 15}));
}

TEST(RectRegion, EdgeCasesOfSingleOperations)
{
    RectRegion region;
    region.AddRect(Rect{3, 0, 3, 10});
    Rect bounds{1, 1, 1, 1};
    EXPECT_FALSE(region.GetBounds(bounds));
    // An empty region resets the output to zeros instead of leaving the ones it came with.
    EXPECT_EQ(bounds, (Rect{}));

    region.AddRect(Rect{0, 0, 9, 9});
    region.SubtractRect(Rect{3, 3, 6, 6});
    // A hole in the middle leaves one node on each side of it, and 81 - 9 = 72 pixels.
    EXPECT_EQ(region.GetCount(), 4);
    EXPECT_EQ(Coverage(region).size(), 72u);

    // Double rectangles: each edge truncated after adding 0.5.
    RectRegion fromDoubles;
    fromDoubles.AddRect(RectT<double>{1.4, 1.5, 2.6, 2.4});
    // The far edges are summed before rounding: 1.4 + 2.6 = 4.0 gives 4 and 1.5 + 2.4 = 3.9 gives
    // 4.
    EXPECT_EQ(Nodes(fromDoubles), (std::vector<Rect>{{1, 2, 4, 4}}));

    fromDoubles.Offset(-1, 10);
    EXPECT_EQ(Nodes(fromDoubles), (std::vector<Rect>{{0, 12, 3, 14}}));
    EXPECT_TRUE(fromDoubles.IntersectsRect(Rect{2, 13, 5, 20}));
    // The query starts at x = 3, the node's exclusive right edge, so they touch without sharing a
    // pixel.
    EXPECT_FALSE(fromDoubles.IntersectsRect(Rect{3, 12, 5, 20}));
    // The moved double rectangle is clipped at 0 and rounded half away from zero.
    EXPECT_TRUE(fromDoubles.IntersectsRect(RectT<double>{-5.0, 0.0, 6.0, 1.0}, 0.0, 12.6));
    // The right edge is -5 + 4 = -1, so clipping at 0 leaves nothing.
    EXPECT_FALSE(fromDoubles.IntersectsRect(RectT<double>{-5.0, 0.0, 4.0, 1.0}, 0.0, 12.0));
    // The width is positive, but 1.0 + 1e-17 is still 1.0 in a double, so both edges coincide and
    // the rectangle is empty.
    EXPECT_FALSE(fromDoubles.IntersectsRect(RectT<double>{1.0, 13.0, 1e-17, 1.0}, 0.0, 0.0));

    RectRegion copy;
    copy.Append(fromDoubles);
    copy.SubtractRegion(fromDoubles);
    EXPECT_EQ(copy.GetCount(), 0);
}

TEST(RectRegion, NodesBeyondThePoolComeFromTheHeapAndAllReturn)
{
    // The counters are static, so a node still held by any other region would make the figures
    // below wrong.
    ASSERT_EQ(RectRegion::GetFreePoolNodeCount(), RectRegion::kPoolSize);
    ASSERT_EQ(RectRegion::GetHeapNodeCount(), 0);
    auto fill = [](RectRegion& region, LONG row) {
        for (LONG i = 0; i < 400; ++i)
        {
            // Each rectangle is one pixel wide with a one pixel gap after it, so no two can merge
            // and every add needs its own node.
            region.AddRect(Rect{i * 2, row, i * 2 + 1, row + 1});
        }
    };
    RectRegion first;
    RectRegion second;
    fill(first, 0);
    fill(second, 5);
    EXPECT_EQ(first.GetCount() + second.GetCount(), 800);
    EXPECT_EQ(RectRegion::GetFreePoolNodeCount(), 0);
    // 800 nodes less 288 from the heap leaves 512 from the pool, which is now used up.
    EXPECT_EQ(RectRegion::GetHeapNodeCount(), 288);

    first.Clear();
    second.Clear();
    EXPECT_EQ(RectRegion::GetFreePoolNodeCount(), RectRegion::kPoolSize);
    EXPECT_EQ(RectRegion::GetHeapNodeCount(), 0);
}
} // namespace
