# Compile settings shared by every target of the project.
#
# The geometry engine relies on exact IEEE-754 arithmetic and must give the same bits on every
# machine, so there is no fast-math, no FMA contraction and no -march=native anywhere.

# The compile cache is keyed so that a clone in any folder hits what an earlier build of the same
# sources left: paths below the project root are hashed relative to it (base_dir), the working
# folder is not hashed, and the path prefixes written into objects (debug info, __FILE__) are
# mapped to the root, so a hit's object is the one this clone would have built. CI builds a fresh
# clone in another folder right after a session's builds, so this turns its build into links.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(TESSIK_CCACHE_MAXSIZE "20G" CACHE STRING "Size limit of the compile cache")
    set(_ccache ${CMAKE_COMMAND} -E env "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" CCACHE_NOHASHDIR=1
        "CCACHE_MAXSIZE=${TESSIK_CCACHE_MAXSIZE}" "${CCACHE_PROGRAM}")
    set(CMAKE_C_COMPILER_LAUNCHER ${_ccache})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_ccache})
endif()

add_library(tessik_build_flags INTERFACE)
target_compile_options(tessik_build_flags INTERFACE
    -Wall -Wextra -ffp-contract=off -fno-fast-math)

# Objects name their sources relative to the project root, whichever folder it was cloned into.
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.")

if(TESSIK_WASM)
    # No exceptions in the WebAssembly build: the engine reports errors as values.
    target_compile_options(tessik_build_flags INTERFACE -fno-exceptions)
endif()

if(TESSIK_SANITIZE)
    # Line tables are all a sanitizer report needs for its stack traces; full debug information
    # costs a third of the compile time and most of the link. The libraries are built at -O1:
    # instrumented code at -O2 costs a third more to compile and finds nothing more, and the
    # sanitizer build gives no figures.
    add_compile_options(-g1 -O1)
    # g++ leaves float-cast-overflow out of "undefined"; it is asked for by name so that a plain
    # cast of NaN or of an out-of-range value to an integer stops the tests.
    target_compile_options(tessik_build_flags INTERFACE
        -fsanitize=address,undefined,float-cast-overflow
        -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer
        # The desktop program shares inline library code with WebKit: the loader binds WebKit's
        # calls of std::shared_ptr's members to the program's copies, and WebKit's objects carry
        # no type information those copies' vptr checks could read, so every such call would
        # stop the program. The desktop's targets go without that one check.
        $<$<STREQUAL:$<TARGET_PROPERTY:SOURCE_DIR>,${CMAKE_SOURCE_DIR}/desktop>:-fno-sanitize=vptr>)
    target_link_options(tessik_build_flags INTERFACE -fsanitize=address,undefined,float-cast-overflow)
endif()

if(TESSIK_FUZZ)
    # Coverage instrumentation for libFuzzer in the engine's libraries, which are what the fuzz
    # targets explore; the fuzz targets compile and link with -fsanitize=fuzzer themselves, which
    # brings the fuzzer's own main. The tests, benches and the desktop would only compile and run
    # slower with it, in the sanitizer build that runs every test.
    set(_engine_library "$<AND:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,STATIC_LIBRARY>,$<PATH:IS_PREFIX,${CMAKE_SOURCE_DIR}/engine,$<TARGET_PROPERTY:SOURCE_DIR>>>")
    target_compile_options(tessik_build_flags INTERFACE $<${_engine_library}:-fsanitize=fuzzer-no-link>)
endif()

# Header-only dependencies resolved the same way natively and for WebAssembly.
add_library(tessik_header_deps INTERFACE)
if(TESSIK_WASM)
    # The wasm sysroot must not see the host's /usr/include as a whole, so the header-only
    # packages we use are exposed through a folder of links of their own.
    set(_deps "${CMAKE_BINARY_DIR}/wasm-header-deps")
    file(MAKE_DIRECTORY "${_deps}")
    foreach(_h fast_float fmt xxhash.h nlohmann boost polyclipping)
        if(EXISTS "/usr/include/${_h}" AND NOT EXISTS "${_deps}/${_h}")
            file(CREATE_LINK "/usr/include/${_h}" "${_deps}/${_h}" SYMBOLIC)
        endif()
    endforeach()
    target_include_directories(tessik_header_deps SYSTEM INTERFACE "${_deps}")
endif()

# In the sanitizer build, test, bench and fuzz-replay programs are assertions, fixtures and
# drivers around the libraries, which keep their own optimisation: unoptimised, these programs
# (the bulk of that build) compile in two thirds of the time and check the same. Other builds,
# where the bench figures mean something, keep the build type's optimisation.
function(tessik_light_optimisation target)
    if(TESSIK_SANITIZE)
        target_compile_options(${target} PRIVATE -O0)
    endif()
endfunction()

# Adds the tests of one library: every tests/*.cpp becomes part of one GoogleTest program.
function(tessik_add_test_program name)
    # NO_DISCOVER: the caller registers the program's tests itself (in groups of its own).
    cmake_parse_arguments(ARG "NO_DISCOVER" "" "SOURCES;LIBS" ${ARGN})
    # The folders the tests read are compiled into one small generated source of their own, so
    # that no other test source's command line names the clone's folder and the compile cache
    # serves them to a clone anywhere.
    set(_paths "${CMAKE_CURRENT_BINARY_DIR}/${name}_paths.cpp")
    file(CONFIGURE OUTPUT "${_paths}" CONTENT [=[
// Generated by CMake: the folders the tests read, for this build tree.
namespace tessik::test::paths {
extern const char* const shared_ifc_dir = "@TESSIK_SHARED_IFC_DIR@";
extern const char* const shared_schema_dir = "@TESSIK_SHARED_SCHEMA_DIR@";
extern const char* const source_dir = "@CMAKE_SOURCE_DIR@";
} // namespace tessik::test::paths
]=] @ONLY)
    add_executable(${name} ${ARG_SOURCES} "${_paths}")
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main tessik_build_flags)
    tessik_light_optimisation(${name})
    if(NOT ARG_NO_DISCOVER)
        tessik_add_suite_tests(${name} SOURCES ${ARG_SOURCES} PREFIX "${name}.")
    endif()
endfunction()

# The GoogleTest suites the TEST, TEST_F and TEST_P lines of the sources name, in order of first
# appearance, into `out_var`.
function(tessik_test_suites out_var)
    set(_suites "")
    foreach(_source IN LISTS ARGN)
        file(STRINGS "${_source}" _lines REGEX "^[ \t]*TEST(_F|_P)?\\([ \t]*[A-Za-z0-9_]+")
        foreach(_line IN LISTS _lines)
            string(REGEX REPLACE "^[ \t]*TEST(_F|_P)?\\([ \t]*([A-Za-z0-9_]+).*" "\\2"
                _suite "${_line}")
            if(NOT _suite IN_LIST _suites)
                list(APPEND _suites "${_suite}")
            endif()
        endforeach()
    endforeach()
    set(${out_var} "${_suites}" PARENT_SCOPE)
endfunction()

# The filter that picks one suite's tests, a parameterised suite's (Prefix/Suite) included.
function(tessik_suite_filter out_var suite)
    set(${out_var} "${suite}.*:*/${suite}.*" PARENT_SCOPE)
endfunction()

# Registers a GoogleTest program's tests with CTest one suite at a time: a suite's tests run in
# one process. Starting a sanitized test process costs about 0.1-0.2 s of CPU (the dynamic
# loader, the sanitizer's shadow memory, the leak check at exit), which a test per process paid
# several thousand times a run. One last entry runs whatever the TEST lines did not name, so no
# test is left out. LABELS and PREFIX (a name prefix) are optional.
function(tessik_add_suite_tests target)
    cmake_parse_arguments(ARG "" "PREFIX" "SOURCES;LABELS" ${ARGN})
    tessik_test_suites(_suites ${ARG_SOURCES})
    set(_named "")
    foreach(_suite IN LISTS _suites)
        tessik_suite_filter(_filter "${_suite}")
        string(APPEND _named "${_filter}:")
        add_test(NAME ${ARG_PREFIX}${_suite}
            COMMAND ${target} "--gtest_filter=${_filter}" --gtest_brief=1)
        if(ARG_LABELS)
            set_tests_properties(${ARG_PREFIX}${_suite} PROPERTIES LABELS "${ARG_LABELS}")
        endif()
    endforeach()
    # What no TEST line named (typed tests, suites made by macros): none today, but never lost.
    add_test(NAME ${ARG_PREFIX}${target}.unlisted
        COMMAND ${target} "--gtest_filter=-${_named}" --gtest_brief=1)
endfunction()

# Compiles every public header of a library on its own: one generated source per header, each
# including only that header, built into an object library of the test build. A header that
# leans on an include it does not make fails here. What is checked is that each header parses
# alone, so these sources are built with the project's warnings but without optimisation, debug
# information or sanitizers, which would only add code generation for nothing.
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
    target_link_libraries(${lib}_header_checks PRIVATE ${lib})
    target_compile_options(${lib}_header_checks PRIVATE -Wall -Wextra -O0 -g0)
endfunction()
