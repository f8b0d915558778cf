# Runs one libFuzzer program over a fresh copy of its seed corpus: the seeds first, then new
# inputs until SECONDS have passed since it started. libFuzzer adds every input that finds new
# coverage to the folder it is given, so it works on a copy in the build folder and the committed
# corpus never changes; a finding is written under WORK/artifacts and fails the test.
# SEED is libFuzzer's seed: with the same one, the run takes the same inputs in the same order.
# Arguments: -DFUZZER= -DCORPUS= -DWORK= -DSECONDS= -DSEED=
foreach(arg FUZZER CORPUS WORK SECONDS SEED)
    if(NOT DEFINED ${arg} OR "${${arg}}" STREQUAL "")
        message(FATAL_ERROR "run_fuzzer.cmake: -D${arg}= is missing")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/artifacts")
file(COPY "${CORPUS}/" DESTINATION "${WORK}/corpus")
execute_process(COMMAND "${FUZZER}" "-max_total_time=${SECONDS}" "-seed=${SEED}" -print_final_stats=1
                        "-artifact_prefix=${WORK}/artifacts/" "${WORK}/corpus"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    file(GLOB findings "${WORK}/artifacts/*")
    message(FATAL_ERROR "${FUZZER} failed (${rc}) with -seed=${SEED}; findings: ${findings}")
endif()
