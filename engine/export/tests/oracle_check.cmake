# Exports SRC with tessik-export and reads source and output with the independent reader
# (web/oracles/ifc_check.mjs): the two reports must be equal, or, with EXPECT, the output's
# report must contain EXPECT. EXPORT_ARGS are passed to "tessik-export step".
# Usage: cmake -DEXPORTER= -DNODE= -DORACLE= -DSRC= -DOUT= [-DEXPORT_ARGS=] [-DPROPERTY=ID:PSET:NAME=VALUE] [-DPROPS=] [-DEXPECT=] -P
separate_arguments(_export_args UNIX_COMMAND "${EXPORT_ARGS}")
# A property edit is passed whole: its value holds quotes that a shell split would eat.
if(DEFINED PROPERTY)
    list(APPEND _export_args --property "${PROPERTY}")
endif()
separate_arguments(_props UNIX_COMMAND "${PROPS}")
execute_process(COMMAND "${EXPORTER}" step "${SRC}" "${OUT}" ${_export_args}
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _stats ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "tessik-export failed (${_rc}): ${_err}")
endif()
foreach(_which SRC OUT)
    execute_process(COMMAND "${NODE}" "${ORACLE}" "${${_which}}" ${_props}
                    RESULT_VARIABLE _rc OUTPUT_VARIABLE _report_${_which} ERROR_VARIABLE _err)
    if(_rc EQUAL 77)
        message(STATUS "web-ifc is not installed")
        return()
    endif()
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "the oracle failed on ${${_which}} (${_rc}): ${_err}")
    endif()
endforeach()
file(REMOVE "${OUT}")
if(DEFINED EXPECT AND NOT EXPECT STREQUAL "")
    string(FIND "${_report_OUT}" "${EXPECT}" _at)
    if(_at EQUAL -1)
        message(FATAL_ERROR "the output's report lacks ${EXPECT}:\n${_report_OUT}")
    endif()
    message(STATUS "found ${EXPECT}")
elseif(NOT _report_SRC STREQUAL _report_OUT)
    message(FATAL_ERROR "the reports differ:\nsource: ${_report_SRC}\noutput: ${_report_OUT}")
else()
    message(STATUS "same report: ${_report_OUT}")
endif()
