# Runs spirv-val over every module in MODULES (a ;-list) and fails on the first invalid one, or
# when the list is empty.
if(NOT MODULES)
    message(FATAL_ERROR "no SPIR-V modules to validate")
endif()
foreach(module IN LISTS MODULES)
    execute_process(COMMAND "${SPIRV_VAL}" --target-env ${TARGET_ENV} "${module}"
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "spirv-val rejects ${module}:\n${out}${err}")
    endif()
    message(STATUS "valid: ${module}")
endforeach()
