#include "ovframework/Utilities/Graphics/Polyline.h"

#include <atomic>

namespace OV
{
int NextGeometryHandle()
{
    static std::atomic<unsigned> counter{0};
    unsigned handle = (counter.fetch_add(1, std::memory_order_relaxed) + 1) << 4;
    // After 2^28 lists the handles wrap; 0 stays reserved.
    return static_cast<int>(handle == 0 ? 16u : handle);
}
} // namespace OV
