# Included by ctest after the discovered tests.
# Hang guards only: these count their work at two sizes and take about a second at most under the
# sanitizers beside another test.
set_tests_properties("ControlBuildTest.HostileSkinsAreRefusedOrBuiltInWorkThatGrowsWithThem"
                     "ControlBuildTest.LongestLookListsAppendInLinearTime"
                     "ControlKeys.TheFocusReachesTheInnermostControlOfADeepChainOfContainers" PROPERTIES TIMEOUT 60)
