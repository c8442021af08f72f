# Included by ctest after the discovered tests: tests that prove a path is linear by finishing
# within a limit far below what the quadratic path takes (minutes), and far above what the linear
# one takes under the sanitizers on a loaded machine.
set_tests_properties("StringTablesTest.ATextOfManyRunsJoinsInLinearTime"
                     "ControlBuildTest.DeepAndWideTreesBuildAndGoAway"
                     "ControlBuildTest.LongestLookListsAppendInLinearTime" PROPERTIES TIMEOUT 60)
