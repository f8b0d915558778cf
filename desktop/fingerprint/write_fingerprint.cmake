# Writes the build fingerprint's source (see fingerprint.cmake). Arguments: INPUTS (the list the
# configure step wrote), OUTPUT (the C++ source), SOURCE_DIR (the project root).
file(STRINGS "${INPUTS}" _lines)
foreach(_line IN LISTS _lines)
    if(_line MATCHES "^([a-z-]+)=(.*)$")
        set("_in_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
    endif()
endforeach()

string(REPLACE "|" ";" _compiler "${_in_compiler}")
list(GET _compiler 0 _compiler_id)
list(GET _compiler 1 _compiler_path)
# The compiler's own first line names its exact version, also after an upgrade in place.
execute_process(COMMAND "${_compiler_path}" --version OUTPUT_VARIABLE _version ERROR_QUIET)
string(REGEX REPLACE "\n.*" "" _version "${_version}")
set(_text "compiler ${_compiler_id}: ${_version}\n")

foreach(_module IN LISTS _in_modules)
    execute_process(COMMAND "${_in_pkg-config}" --modversion "${_module}"
        OUTPUT_VARIABLE _v OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc ERROR_QUIET)
    if(NOT _rc EQUAL 0)
        set(_v "absent")
    endif()
    string(APPEND _text "${_module} ${_v}\n")
endforeach()

# Each file's path and content digest, in sorted order, digested once more.
set(_digests "")
foreach(_file IN LISTS _in_engine)
    file(SHA256 "${SOURCE_DIR}/${_file}" _sum)
    string(APPEND _digests "${_file} ${_sum}\n")
endforeach()
string(SHA256 _engine "${_digests}")
string(APPEND _text "engine sources sha256 ${_engine}\n")

set(_source "// Generated at build time: the build fingerprint.
#include \"models/geometry_stream/build_fingerprint.hpp\"

namespace quovix::geometry_stream {

std::string_view build_fingerprint() {
    return R\"fingerprint(${_text})fingerprint\";
}

} // namespace quovix::geometry_stream
")
set(_old "")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" _old)
endif()
if(NOT _old STREQUAL _source)
    file(WRITE "${OUTPUT}" "${_source}")
endif()
