# Compile settings shared by every target of the project.
#
# The geometry engine relies on exact IEEE-754 arithmetic and must give the same bits on every
# machine, so there is no fast-math, no FMA contraction and no -march=native anywhere.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

add_library(tessik_build_flags INTERFACE)
target_compile_options(tessik_build_flags INTERFACE
    -Wall -Wextra -ffp-contract=off -fno-fast-math)

if(TESSIK_WASM)
    # No exceptions in the WebAssembly build: the engine reports errors as values.
    target_compile_options(tessik_build_flags INTERFACE -fno-exceptions)
endif()

if(TESSIK_SANITIZE)
    # g++ leaves float-cast-overflow out of "undefined"; it is asked for by name so that a plain
    # cast of NaN or of an out-of-range value to an integer stops the tests.
    target_compile_options(tessik_build_flags INTERFACE
        -fsanitize=address,undefined,float-cast-overflow
        -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer)
    target_link_options(tessik_build_flags INTERFACE -fsanitize=address,undefined,float-cast-overflow)
endif()

if(TESSIK_FUZZ)
    # Coverage instrumentation for libFuzzer in every target; only the fuzz targets link the
    # fuzzer's own main.
    target_compile_options(tessik_build_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()

# Header-only dependencies resolved the same way natively and for WebAssembly.
add_library(tessik_header_deps INTERFACE)
if(TESSIK_WASM)
    # The wasm sysroot must not see the host's /usr/include as a whole, so the header-only
    # packages we use are exposed through a folder of links of their own.
    set(_deps "${CMAKE_BINARY_DIR}/wasm-header-deps")
    file(MAKE_DIRECTORY "${_deps}")
    foreach(_h fast_float fmt xxhash.h nlohmann boost)
        if(EXISTS "/usr/include/${_h}" AND NOT EXISTS "${_deps}/${_h}")
            file(CREATE_LINK "/usr/include/${_h}" "${_deps}/${_h}" SYMBOLIC)
        endif()
    endforeach()
    target_include_directories(tessik_header_deps SYSTEM INTERFACE "${_deps}")
endif()

# Adds the tests of one library: every tests/*.cpp becomes part of one GoogleTest program.
function(tessik_add_test_program name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main tessik_build_flags)
    target_compile_definitions(${name} PRIVATE
        TESSIK_SHARED_IFC_DIR="${TESSIK_SHARED_IFC_DIR}"
        TESSIK_SHARED_SCHEMA_DIR="${TESSIK_SHARED_SCHEMA_DIR}"
        TESSIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# Compiles every public header of a library on its own: one generated source per header, each
# including only that header, built into an object library of the test build. A header that
# leans on an include it does not make fails here.
function(tessik_add_header_checks lib include_dir)
    file(GLOB_RECURSE _headers CONFIGURE_DEPENDS RELATIVE "${include_dir}" "${include_dir}/*.hpp")
    set(_sources "")
    foreach(_header IN LISTS _headers)
        string(MAKE_C_IDENTIFIER "${_header}" _id)
        set(_source "${CMAKE_CURRENT_BINARY_DIR}/header_checks/${_id}.cpp")
        set(_content "#include \"${_header}\"\n")
        if(EXISTS "${_source}")
            file(READ "${_source}" _old)
        else()
            set(_old "")
        endif()
        if(NOT _old STREQUAL _content)
            file(WRITE "${_source}" "${_content}")
        endif()
        list(APPEND _sources "${_source}")
    endforeach()
    add_library(${lib}_header_checks OBJECT ${_sources})
    target_link_libraries(${lib}_header_checks PRIVATE ${lib} tessik_build_flags)
endfunction()
