# Included by ctest after the discovered tests: tests that prove a path is linear by finishing
# within a limit far below what the quadratic path takes (minutes), and far above what the linear
# one takes under the sanitizers on a loaded machine.
set_tests_properties("StringTablesTest.ATextOfManyRunsJoinsInLinearTime"
                     "ControlBuildTest.LongestLookListsAppendInLinearTime"
                     "ControlBuildTest.DeepAndWideTreesBuildAndGoAway" PROPERTIES TIMEOUT 60)
# The focus rules of a 64-deep chain of containers: asking each subtree twice per level doubles the
# time with every level.
set_tests_properties("ControlKeys.TheFocusReachesTheInnermostControlOfADeepChainOfContainers" PROPERTIES TIMEOUT 30)
