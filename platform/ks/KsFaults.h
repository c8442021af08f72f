#pragma once

// Faults the library can be told to inject, for tests of a minidriver's failure paths: the
// next n object-bag adds, factory creations or device-class state changes fail with
// STATUS_INSUFFICIENT_RESOURCES.

#include "common/WinTypes.h"

namespace sim
{

class KsFaults
{
public:
    static void FailBagAdds(ULONG count);
    static void FailFactoryCreates(ULONG count);
    static void FailClassStates(ULONG count);
    static void Clear();

    static bool ConsumeBagFailure();
    static bool ConsumeFactoryFailure();
    static bool ConsumeClassStateFailure();
};

} // namespace sim
