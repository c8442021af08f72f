// A device-control library with only a few of its exports, for the binding's tests: what the
// binding calls and how often it releases the library.

#include "ovframework/Utilities/Storage/Variant.h"
#include "paramlink/paramlink.h"

namespace
{

int g_ReleaseAllCalls = 0;
int g_LastRequestRecords = -1;

} // namespace

extern "C" int ZUDI_FindDevices(const GUID*, UINT, OV::Variant*)
{
    return 7;
}

extern "C" int ZUDI_RequestParamValues(OV::Variant*, OV::Variant* descriptors)
{
    g_LastRequestRecords = descriptors->GetListCount();
    return 0;
}

extern "C" void ZUDI_ReleaseAll()
{
    ++g_ReleaseAllCalls;
}

extern "C" int PartialReleaseAllCalls()
{
    return g_ReleaseAllCalls;
}

extern "C" int PartialLastRequestRecords()
{
    return g_LastRequestRecords;
}
