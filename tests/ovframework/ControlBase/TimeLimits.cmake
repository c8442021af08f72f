# Included by ctest after the discovered tests.
# Hang guards only: these count their work at two sizes, or up to a bound, or build thousands of
# controls, and take a few seconds at most under the sanitizers beside another test.
set_tests_properties("ControlBuildTest.HostileSkinsAreRefusedOrBuiltInWorkThatGrowsWithThem"
                     "ControlBuildTest.TemplateCopiesDrawOnTheirSkinsBudgetAndGiveItBack"
                     "ControlBuildTest.LongestLookListsAppendInLinearTime"
                     "ControlBuildTest.SiblingsThatFollowTheirParentMoveInALoopOnTheUserInterfaceStack"
                     "ControlKeys.TheFocusReachesTheInnermostControlOfADeepChainOfContainers" PROPERTIES TIMEOUT 60)
