# Exports SRC as GLB with tessik-export (EXPORT_ARGS added) and checks it with the independent
# readers (web/oracles/glb_check.mjs): no validator error, and every element's box after its node
# transforms within 1 mm of the pipeline's mesh in the model's frame; the file's length must be
# the projected one. With TESTS (the export test program), it first writes the scripted GLB files
# into WORK and checks each of them the same way, without boxes.
# Usage: cmake -DEXPORTER= -DNODE= -DORACLE= -DSRC= -DWORK= [-DEXPORT_ARGS=] [-DTESTS=] -P
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
separate_arguments(_export_args UNIX_COMMAND "${EXPORT_ARGS}")

function(check_glb file)
    execute_process(COMMAND "${NODE}" "${ORACLE}" "${file}" ${ARGN}
                    RESULT_VARIABLE _rc OUTPUT_VARIABLE _report ERROR_VARIABLE _err)
    if(_rc EQUAL 77)
        message(STATUS "gltf-validator is not installed")
        set(SKIPPED 1 PARENT_SCOPE)
        return()
    endif()
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "the check failed on ${file} (${_rc}): ${_report}${_err}")
    endif()
    message(STATUS "${file}: ${_report}")
endfunction()

if(DEFINED TESTS AND NOT TESTS STREQUAL "")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env "TESSIK_GLB_SAMPLE_DIR=${WORK}"
                            "${TESTS}" --gtest_filter=GlbFiles.*
                    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "writing the scripted files failed: ${_out}${_err}")
    endif()
    file(GLOB _scripted "${WORK}/*.glb")
    if(NOT _scripted)
        message(FATAL_ERROR "no scripted GLB file was written")
    endif()
    foreach(_file IN LISTS _scripted)
        check_glb("${_file}")
        if(SKIPPED)
            return()
        endif()
    endforeach()
endif()

set(_out "${WORK}/export.glb")
set(_boxes "${WORK}/boxes.json")
execute_process(COMMAND "${EXPORTER}" glb "${SRC}" "${_out}" ${_export_args} --boxes "${_boxes}"
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _stats ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "tessik-export failed (${_rc}): ${_err}")
endif()
string(REGEX MATCH "projected_bytes: ([0-9]+)" _ "${_stats}")
set(_projected "${CMAKE_MATCH_1}")
file(SIZE "${_out}" _size)
if(NOT _size EQUAL _projected OR _size EQUAL 0)
    message(FATAL_ERROR "the file has ${_size} bytes, the projection ${_projected}")
endif()
check_glb("${_out}" --boxes "${_boxes}")
