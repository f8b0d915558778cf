# Runs the WebAssembly smoke program under Node's WASI and its native twin on one file and
# fails unless both print the same lines, a "records:" line among them.
# Arguments: -DNODE= -DRUNNER= -DWASM= -DNATIVE= -DFILE=
execute_process(COMMAND "${NODE}" --no-warnings "${RUNNER}" "${WASM}" "${FILE}"
                OUTPUT_VARIABLE wasm_out RESULT_VARIABLE wasm_rc ERROR_VARIABLE wasm_err)
execute_process(COMMAND "${NATIVE}" "${FILE}"
                OUTPUT_VARIABLE native_out RESULT_VARIABLE native_rc ERROR_VARIABLE native_err)
if(NOT wasm_rc EQUAL 0)
    message(FATAL_ERROR "WebAssembly smoke program failed (${wasm_rc}): ${wasm_err}")
endif()
if(NOT native_rc EQUAL 0)
    message(FATAL_ERROR "native smoke program failed (${native_rc}): ${native_err}")
endif()
if(NOT native_out MATCHES "records: [0-9]+")
    message(FATAL_ERROR "no records line in the native output:\n${native_out}")
endif()
if(NOT wasm_out STREQUAL native_out)
    message(FATAL_ERROR "outputs differ\nwasm:\n${wasm_out}\nnative:\n${native_out}")
endif()
message(STATUS "${FILE}:\n${native_out}")
