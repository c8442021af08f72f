#pragma once

// GDI+ started once for the process and left running to its end, as its caches are: for tests and
// benchmarks that draw (no test framework needed).

namespace sim
{
void StartGdiplus();
} // namespace sim
