# Included by ctest after the discovered tests: a test that proves a path is linear by finishing
# within a limit far below what the quadratic path takes (minutes), and far above what the linear
# one takes under the sanitizers on a loaded machine.
set_tests_properties("RCPtrArrayTest.LongestListsReleaseInLinearTime" PROPERTIES TIMEOUT 60)
