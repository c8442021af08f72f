// A tiny module the loader tests load by name at run time.

namespace
{

int g_Calls = 0;

} // namespace

extern "C" int TestModuleCall(int value)
{
    ++g_Calls;
    return value * 2;
}

extern "C" int TestModuleCalls()
{
    return g_Calls;
}
