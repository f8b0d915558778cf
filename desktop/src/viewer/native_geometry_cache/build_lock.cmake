# The build lock text (native_geometry_cache::build_lock_text): what the native geometry cache
# key takes for "the build this program came from". Two generated sources make it up:
#
# - build_lock_state.cpp: the compiler's id and version and the Debian versions of every package
#   of scripts/packages.txt (both found at configure time; a package not installed is listed as
#   missing), then the source commit (git rev-parse HEAD, "none" outside git) and, for a tree with
#   changes that are not committed, a digest of those changes and the time the build first met
#   them. It is rewritten at every build by write_build_lock.cmake, but only when its text
#   differs, so an unchanged tree recompiles and relinks nothing.
# - build_lock_npm.cpp: the bytes of web/package-lock.json, rewritten when that file changes.

set(_bl_dir "${CMAKE_CURRENT_BINARY_DIR}/native_geometry_cache")
set(_bl_packages_file "${CMAKE_SOURCE_DIR}/scripts/packages.txt")
# An installed or removed package changes dpkg's status file: configure again to see it.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_bl_packages_file}")
if(EXISTS "/var/lib/dpkg/status")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "/var/lib/dpkg/status")
endif()

set(_bl_text "compiler ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}\n")

# Package names as the list gives them, one a line, comments and blank lines left out. A line
# that is no Debian package name is listed as such and never handed to dpkg-query.
set(_bl_names "")
if(EXISTS "${_bl_packages_file}")
    file(STRINGS "${_bl_packages_file}" _bl_lines)
    foreach(_line IN LISTS _bl_lines)
        string(REGEX REPLACE "#.*$" "" _line "${_line}")
        string(STRIP "${_line}" _line)
        if(_line STREQUAL "")
            continue()
        endif()
        list(APPEND _bl_names "${_line}")
    endforeach()
endif()
set(_bl_query "")
foreach(_name IN LISTS _bl_names)
    if(_name MATCHES "^[a-z0-9][a-z0-9.+-]*(:[a-z0-9-]+)?$")
        list(APPEND _bl_query "${_name}")
    endif()
endforeach()
set(_bl_status "")
find_program(QUOVIX_DPKG_QUERY dpkg-query)
if(QUOVIX_DPKG_QUERY AND _bl_query)
    # Exits non-zero when one is missing, and still prints the others.
    execute_process(COMMAND "${QUOVIX_DPKG_QUERY}" -W
            "-f=\${binary:Package}\t\${Package}\t\${Version}\t\${db:Status-Status}\n" ${_bl_query}
        OUTPUT_VARIABLE _bl_status ERROR_QUIET)
endif()
string(REPLACE "\n" ";" _bl_status_lines "${_bl_status}")
foreach(_name IN LISTS _bl_names)
    if(NOT _name IN_LIST _bl_query)
        string(APPEND _bl_text "package ${_name} invalid\n")
        continue()
    endif()
    set(_versions "")
    foreach(_row IN LISTS _bl_status_lines)
        string(REPLACE "\t" ";" _fields "${_row}")
        list(LENGTH _fields _count)
        if(NOT _count EQUAL 4)
            continue()
        endif()
        list(GET _fields 0 _qualified)
        list(GET _fields 1 _package)
        list(GET _fields 2 _version)
        list(GET _fields 3 _state)
        if((_package STREQUAL _name OR _qualified STREQUAL _name) AND _state STREQUAL "installed")
            if(_qualified STREQUAL _name)
                list(APPEND _versions "${_version}")
            else()
                list(APPEND _versions "${_qualified}=${_version}")
            endif()
        endif()
    endforeach()
    if(_versions)
        list(SORT _versions)
        list(JOIN _versions " " _versions)
        string(APPEND _bl_text "package ${_name} ${_versions}\n")
    else()
        string(APPEND _bl_text "package ${_name} missing\n")
    endif()
endforeach()

# Written only when it changes, so a configure run alone rebuilds nothing.
set(_bl_configured "${_bl_dir}/configured.txt")
set(_bl_old "")
if(EXISTS "${_bl_configured}")
    file(READ "${_bl_configured}" _bl_old)
endif()
if(NOT _bl_old STREQUAL _bl_text)
    file(WRITE "${_bl_configured}" "${_bl_text}")
endif()

find_program(QUOVIX_GIT git)
set(_bl_state_source "${_bl_dir}/build_lock_state.cpp")
add_custom_target(quovix_build_lock_state
    COMMAND "${CMAKE_COMMAND}" "-DPART=state" "-DCONFIGURED=${_bl_configured}"
            "-DGIT=${QUOVIX_GIT}" "-DSOURCE_DIR=${CMAKE_SOURCE_DIR}"
            "-DSTAMP=${_bl_dir}/modified_tree.txt" "-DOUTPUT=${_bl_state_source}"
            -P "${CMAKE_CURRENT_LIST_DIR}/write_build_lock.cmake"
    BYPRODUCTS "${_bl_state_source}"
    COMMENT "Checking the build lock text"
    VERBATIM)

set(_bl_npm_lock "${CMAKE_SOURCE_DIR}/web/package-lock.json")
set(_bl_npm_source "${_bl_dir}/build_lock_npm.cpp")
add_custom_command(
    OUTPUT "${_bl_npm_source}"
    COMMAND "${CMAKE_COMMAND}" "-DPART=npm" "-DINPUT=${_bl_npm_lock}" "-DOUTPUT=${_bl_npm_source}"
            -P "${CMAKE_CURRENT_LIST_DIR}/write_build_lock.cmake"
    DEPENDS "${CMAKE_CURRENT_LIST_DIR}/write_build_lock.cmake" "${_bl_npm_lock}"
    COMMENT "Embedding web/package-lock.json in the build lock text"
    VERBATIM)

target_sources(app_lib PRIVATE "${_bl_state_source}" "${_bl_npm_source}")
add_dependencies(app_lib quovix_build_lock_state)
