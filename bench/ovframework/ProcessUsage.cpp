/*
 * Takes a fresh reading of the process's running totals on each call and keeps no state, so
 * callers subtract two readings.
 */
#include "bench/ovframework/ProcessUsage.h"

#include <ctime>
#include <fstream>
#include <malloc.h>
#include <string>
#include <sys/resource.h>

namespace bench
{
double ProcessCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
}

double AllocatedMiB()
{
    const struct mallinfo2 info = mallinfo2();
    // uordblks leaves out chunks mapped on their own, so hblkhd adds them.
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

double ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string field;
    while (status >> field)
    {
        // Matches whole words; the next one is the number, already in KiB.
        if (field == "VmRSS:")
        {
            double kib = 0.0;
            status >> kib;
            return kib;
        }
    }
    return 0.0;
}
} // namespace bench
