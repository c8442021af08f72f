# Included by ctest after the discovered tests. A guard against a hang only: the test counts the
# work its path does, and takes about a second under the sanitizers.
set_tests_properties("RootModuleTest.ALongKeyedListIsCachedInKeyOrder" PROPERTIES TIMEOUT 60)
