/*
 * Starts GDI+ on the first call; the static's initialiser runs once, even with several threads
 * calling.
 */
#include "tests/support/ui/GdiplusStartup.h"

#include "gdiplus/gdiplusflat.h"

namespace sim
{
void StartGdiplus()
{
    static ULONG_PTR token = [] {
        ULONG_PTR value = 0;
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&value, &input, nullptr);
        return value;
    }();
    (void)token;
}
} // namespace sim
