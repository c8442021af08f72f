# Included by ctest after the discovered tests. Tests whose failure on a super-linear path is a run
# that does not end get a limit well above their time on a loaded two-core machine.
set_tests_properties("ControlBuildTest.DeepAndWideTreesBuildAndGoAway"
                     "ControlBuildTest.LongestLookListsAppendInLinearTime" PROPERTIES TIMEOUT 60)
