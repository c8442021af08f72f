# Included by ctest after the discovered tests: tests that prove a path is linear by finishing
# within a limit far below what the quadratic path takes (minutes), and far above what the linear
# one takes under the sanitizers on a loaded machine.
set_tests_properties("StringTablesTest.ATextOfManyRunsJoinsInLinearTime" PROPERTIES TIMEOUT 60)
# Hang guards only: these count their work at two sizes and take about a second at most under the
# sanitizers beside another test.
set_tests_properties("ControlBuildTest.HostileSkinsAreRefusedOrBuiltInWorkThatGrowsWithThem"
                     "ControlBuildTest.LongestLookListsAppendInLinearTime"
                     "ControlKeys.TheFocusReachesTheInnermostControlOfADeepChainOfContainers" PROPERTIES TIMEOUT 60)
