# Included by ctest after the discovered tests. On a clean clone ctest has no run times and would
# start the longest streaming proofs last; a cost starts them first on a few cores. The names are the
# discovered ones, the printed parameter included. The clock-offset rows run two simulated minutes
# here; the hour at 48 kHz is streamdriver.ClockOffsetHourLong (label long).
set(proof "ClockOffset/AudioStreamingLoopback.OutputArrivesIntactAndComesBackAfterThePredictedDelay")
foreach(name "48000Hz_fast300ppm" "48000Hz_slow300ppm" "48000Hz_fast300ppm_explicit_feedback"
        "48000Hz_slow300ppm_explicit_feedback")
    set_tests_properties("${proof}/${name}  # GetParam() = ${name}, 120000 ms" PROPERTIES COST 30)
endforeach()
foreach(name "192000Hz_fast300ppm" "192000Hz_fast300ppm_explicit_feedback")
    set_tests_properties("${proof}/${name}  # GetParam() = ${name}, 120000 ms" PROPERTIES COST 200)
endforeach()
set(proof "RatesAndSampleSizes/AudioPinLoopback.RenderedSignalComesBackIntactOnTheCapturePin")
foreach(name "48000Hz16bit" "48000Hz24in32bit" "96000Hz16bit" "96000Hz24in32bit")
    set_tests_properties("${proof}/${name}  # GetParam() = ${name}" PROPERTIES COST 100)
endforeach()
