# Included by ctest after the discovered tests: a test that proves a path is quadratic at most by
# finishing within a limit far below what the cubic path takes (minutes), and far above what the
# quadratic one takes under the sanitizers on a loaded machine.
set_tests_properties("RootModuleTest.ALongKeyedListIsCachedInKeyOrder" PROPERTIES TIMEOUT 60)
