# Writes one generated source of the build lock text (see build_lock.cmake).
#   PART=state: CONFIGURED (the configure step's text), GIT (may be empty), SOURCE_DIR, STAMP
#               (where the modified tree's digest and first build time are kept), OUTPUT.
#   PART=npm:   INPUT (web/package-lock.json), OUTPUT.
# OUTPUT is rewritten only when its content changes.

# `name` as a C++ array of the bytes of `hex` (two digits a byte) and its size; the array ends in
# one zero byte that the size leaves out, so that even an empty text has an array.
function(bytes_source hex name out)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _array "${hex}")
    string(LENGTH "${hex}" _digits)
    math(EXPR _size "${_digits} / 2")
    set(${out} "const unsigned char ${name}[] = {${_array}0x00};
const std::size_t ${name}_SIZE = ${_size};
" PARENT_SCOPE)
endfunction()

function(write_if_changed path content)
    set(_old "")
    if(EXISTS "${path}")
        file(READ "${path}" _old)
    endif()
    if(NOT _old STREQUAL content)
        file(WRITE "${path}" "${content}")
    endif()
endfunction()

set(_head "// Generated at build time: part of the build lock text.
#include <cstddef>

namespace quovix::native_geometry_cache::build_lock {
")
set(_tail "} // namespace quovix::native_geometry_cache::build_lock
")

if(PART STREQUAL "npm")
    file(READ "${INPUT}" _hex HEX)
    bytes_source("${_hex}" NPM_LOCK _array)
    write_if_changed("${OUTPUT}" "${_head}extern const unsigned char NPM_LOCK[];
extern const std::size_t NPM_LOCK_SIZE;
${_array}${_tail}")
    return()
endif()

file(READ "${CONFIGURED}" _text)
set(_commit "none")
set(_changes "")
if(GIT)
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse HEAD
        OUTPUT_VARIABLE _out RESULT_VARIABLE _rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_rc EQUAL 0 AND _out MATCHES "^[0-9a-f]+$")
        set(_commit "${_out}")
        execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=all
            OUTPUT_VARIABLE _changes RESULT_VARIABLE _rc ERROR_QUIET)
        if(NOT _rc EQUAL 0)
            set(_changes "git status failed")
        endif()
    endif()
endif()
string(APPEND _text "source commit ${_commit}\n")

if(NOT _changes STREQUAL "")
    # The changes themselves, not only their list: a second edit of an already modified file
    # must give another text. Committed files by their difference to HEAD, new files by content.
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" diff HEAD --binary
        OUTPUT_VARIABLE _diff ERROR_QUIET)
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" ls-files --others --exclude-standard
        OUTPUT_VARIABLE _new ERROR_QUIET)
    string(REPLACE "\n" ";" _new "${_new}")
    set(_digests "")
    foreach(_file IN LISTS _new)
        if(NOT _file STREQUAL "" AND NOT IS_DIRECTORY "${SOURCE_DIR}/${_file}"
           AND EXISTS "${SOURCE_DIR}/${_file}")
            file(SHA256 "${SOURCE_DIR}/${_file}" _sum)
            string(APPEND _digests "${_file} ${_sum}\n")
        endif()
    endforeach()
    string(SHA256 _state "${_changes}\n${_diff}\n${_digests}")
    # The time the build first met this state of the tree: unchanged when the tree is.
    set(_time "")
    if(EXISTS "${STAMP}")
        file(READ "${STAMP}" _stamp)
        if(_stamp MATCHES "^${_state} ([^\n]+)\n$")
            set(_time "${CMAKE_MATCH_1}")
        endif()
    endif()
    if(_time STREQUAL "")
        string(TIMESTAMP _time "%Y-%m-%dT%H:%M:%SZ" UTC)
        file(WRITE "${STAMP}" "${_state} ${_time}\n")
    endif()
    string(APPEND _text "modified tree ${_state} built ${_time}\n")
endif()

string(HEX "${_text}" _hex)
bytes_source("${_hex}" STATE _array)
write_if_changed("${OUTPUT}" "${_head}extern const unsigned char STATE[];
extern const std::size_t STATE_SIZE;
${_array}${_tail}")
