# Runs spirv-val on every module of a quovix_add_spirv target (the list in MODULES).
foreach(_spv IN LISTS MODULES)
    execute_process(COMMAND "${SPIRV_VAL}" --target-env vulkan1.3 "${_spv}"
        RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "spirv-val refuses ${_spv}:\n${_out}")
    endif()
endforeach()
list(LENGTH MODULES _n)
message(STATUS "spirv-val passes ${_n} modules")
