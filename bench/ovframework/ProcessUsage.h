#pragma once

// What the drawing benchmarks read of their own process: CPU time, minor page faults, the bytes the
// allocator holds and the resident memory.

namespace bench
{
// The process's CPU time in milliseconds, all threads.
double ProcessCpuMs();
// Minor page faults since the process started.
double MinorFaults();
// The bytes the allocator has handed out and not taken back, mapped chunks included, in MiB.
double AllocatedMiB();
// The process's resident memory in KiB, 0 when it cannot be read.
double ResidentKiB();
} // namespace bench
