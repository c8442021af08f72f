# Included by ctest after the discovered tests. A guard against a hang only: the test counts the
# work its path does, and takes well under a second.
set_tests_properties("RCPtrArrayTest.LongestListsReleaseInLinearTime" PROPERTIES TIMEOUT 60)
