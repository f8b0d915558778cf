# The build fingerprint (geometry_stream/build_fingerprint.hpp): a text naming the compiler, the
# versions of the libraries the desktop links and a SHA-256 digest of the engine's library
# sources, compiled into app_lib. It keys the geometry disk cache, so it must change whenever any
# of these change and stay the same otherwise.
#
# The text is written at build time by write_fingerprint.cmake, which reruns only when an engine
# source, a library's pkg-config file or the compiler changes, and rewrites the generated source
# only when the text differs, so an ordinary incremental build recompiles nothing.

# The pkg-config modules of every library the desktop links (its own and the engine's). A new
# dependency of app_lib belongs in this list.
set(QUOVIX_FINGERPRINT_MODULES
    gtk+-3.0 webkit2gtk-4.1 libsoup-3.0 libzstd libzip spdlog fmt tbb nlohmann_json libpng libjpeg libxxhash)

set(_fp_pc_files "")
foreach(_module IN LISTS QUOVIX_FINGERPRINT_MODULES)
    execute_process(COMMAND "${PKG_CONFIG_EXECUTABLE}" --variable=pcfiledir "${_module}"
        OUTPUT_VARIABLE _dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc ERROR_QUIET)
    if(_rc EQUAL 0 AND EXISTS "${_dir}/${_module}.pc")
        list(APPEND _fp_pc_files "${_dir}/${_module}.pc")
    endif()
endforeach()

# The engine's library sources: what it meshes with (tests, benchmarks and fuzzers left out).
file(GLOB_RECURSE _fp_engine CONFIGURE_DEPENDS RELATIVE "${CMAKE_SOURCE_DIR}"
    "${CMAKE_SOURCE_DIR}/engine/*.cpp" "${CMAKE_SOURCE_DIR}/engine/*.hpp"
    "${CMAKE_SOURCE_DIR}/engine/*.h" "${CMAKE_SOURCE_DIR}/engine/*.c")
list(FILTER _fp_engine INCLUDE REGEX "^engine/[^/]+/(src|include|third_party)/")
list(SORT _fp_engine)
set(_fp_engine_deps "")
foreach(_file IN LISTS _fp_engine)
    list(APPEND _fp_engine_deps "${CMAKE_SOURCE_DIR}/${_file}")
endforeach()

# What the script reads, one item a line; rewritten only when it changes.
set(_fp_dir "${CMAKE_CURRENT_BINARY_DIR}/fingerprint")
set(_fp_inputs "${_fp_dir}/inputs.txt")
string(JOIN "\n" _fp_content
    "compiler=${CMAKE_CXX_COMPILER_ID}|${CMAKE_CXX_COMPILER}"
    "pkg-config=${PKG_CONFIG_EXECUTABLE}"
    "modules=${QUOVIX_FINGERPRINT_MODULES}"
    "engine=${_fp_engine}")
file(CONFIGURE OUTPUT "${_fp_inputs}" CONTENT "${_fp_content}\n" @ONLY)

set(_fp_source "${_fp_dir}/build_fingerprint.cpp")
add_custom_command(
    OUTPUT "${_fp_source}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUTS=${_fp_inputs}" "-DOUTPUT=${_fp_source}"
            "-DSOURCE_DIR=${CMAKE_SOURCE_DIR}" -P "${CMAKE_CURRENT_LIST_DIR}/write_fingerprint.cmake"
    DEPENDS "${CMAKE_CURRENT_LIST_DIR}/write_fingerprint.cmake" "${_fp_inputs}" ${_fp_pc_files}
            ${_fp_engine_deps} "${CMAKE_CXX_COMPILER}"
    COMMENT "Writing the build fingerprint"
    VERBATIM)
target_sources(app_lib PRIVATE "${_fp_source}")
