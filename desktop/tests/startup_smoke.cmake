# Smoke test of the whole program as scripts/run.sh runs it without a display: started (under
# xvfb-run and dbus-run-session, by CTest) with QUOVIX_SCREENSHOT, it must write a 1400 x 900
# PNG of window "main" once the front end has booted, and report that the splash is gone and
# the viewer runs in the web view.
#   cmake -DPROGRAM=<quovix-desktop> -DWORK_DIR=<scratch folder> [-DMODEL=<file> [-DREPLAY=ON]]
#         -P startup_smoke.cmake
# With MODEL the program is started on that file, and the screenshot waits for its stream: the
# stream monitor must show it done, with shards, meshes and triangles, and with counts equal to
# the native reply's totals. With REPLAY, the disk cache keeps every stream and a second start
# on the same file must replay it (no engine time) with the same totals. A MODEL that does not
# exist skips the test (the sample models are not part of every checkout).
foreach(var PROGRAM WORK_DIR)
    if(NOT ${var})
        message(FATAL_ERROR "startup_smoke: ${var} is not set")
    endif()
endforeach()
if(MODEL AND NOT EXISTS "${MODEL}")
    message("SKIPPED: no sample model at ${MODEL}")
    return()
endif()
if(MODEL)
    file(REAL_PATH "${MODEL}" MODEL) # as scripts/run.sh passes it: absolute, without ".." steps
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/config" "${WORK_DIR}/data" "${WORK_DIR}/cache")
# The licence counts as accepted, so "main" shows at once (the licence window has its own smoke).
file(WRITE "${WORK_DIR}/config/org.quovix.Desktop/eula-accepted" "1")
set(png "${WORK_DIR}/main.png")
# A fresh profile: no remembered window size, so "main" opens at its configured size.
set(ENV{XDG_CONFIG_HOME} "${WORK_DIR}/config")
set(ENV{XDG_DATA_HOME} "${WORK_DIR}/data")
set(ENV{XDG_CACHE_HOME} "${WORK_DIR}/cache")
set(ENV{QUOVIX_SCREENSHOT} "${png}")
# As scripts/run.sh does under Xvfb: software GL garbles WebKitGTK's composited tiles.
set(ENV{WEBKIT_DISABLE_COMPOSITING_MODE} 1)
set(ENV{NO_AT_BRIDGE} 1)
if(REPLAY)
    set(ENV{QUOVIX_CACHE_MIN_MESH_MS} 0) # a small model meshes faster than the default threshold
endif()

# Runs the program (on MODEL when given) and sets `report` to its screenshot report line.
function(run_program)
    set(args)
    if(MODEL)
        set(args "${MODEL}")
    endif()
    execute_process(COMMAND "${PROGRAM}" ${args} RESULT_VARIABLE status OUTPUT_VARIABLE out
        ERROR_VARIABLE err TIMEOUT 150)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "quovix-desktop ended with ${status}\nstdout:\n${out}\nstderr:\n${err}")
    endif()
    # The report is the last line of standard output that is a JSON object with "screenshot".
    string(REGEX MATCH "{\"screenshot\":[^\n]*" line "${out}")
    if(NOT line)
        message(FATAL_ERROR "no screenshot report on standard output:\n${out}")
    endif()
    set(report "${line}" PARENT_SCOPE)
endfunction()

# Checks the page's boot and the PNG.
function(check_boot)
    string(JSON written GET "${report}" written)
    string(JSON page_type TYPE "${report}" page)
    if(NOT written OR NOT page_type STREQUAL "OBJECT")
        message(FATAL_ERROR "screenshot not written or page state missing: ${report}")
    endif()
    string(JSON splash GET "${report}" page splash)
    string(JSON booted GET "${report}" page booted)
    string(JSON viewer_mode GET "${report}" page viewerMode)
    if(splash OR NOT booted)
        message(FATAL_ERROR "the page had not booted (splash ${splash}, booted ${booted}): ${report}")
    endif()
    if(NOT viewer_mode STREQUAL "webview")
        message(FATAL_ERROR "viewerMode is \"${viewer_mode}\", not \"webview\": ${report}")
    endif()

    # PNG: 8-byte signature, then the IHDR chunk whose data starts with width and height (u32 BE).
    file(READ "${png}" head LIMIT 24 HEX)
    if(NOT head MATCHES "^89504e470d0a1a0a0000000d49484452")
        message(FATAL_ERROR "${png} is not a PNG")
    endif()
    string(SUBSTRING "${head}" 32 8 width_hex)
    string(SUBSTRING "${head}" 40 8 height_hex)
    math(EXPR width "0x${width_hex}")
    math(EXPR height "0x${height_hex}")
    if(NOT width EQUAL 1400 OR NOT height EQUAL 900)
        message(FATAL_ERROR "the screenshot is ${width} x ${height}, not 1400 x 900")
    endif()
endfunction()

# Checks the one stream of the page: done, counts equal to the reply's and not zero. Sets
# `summary` and `engine_ms` (the reply's geometry time).
function(check_stream)
    string(JSON count LENGTH "${report}" page streams)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "the page shows ${count} streams, not 1: ${report}")
    endif()
    string(JSON phase GET "${report}" page streams 0 phase)
    if(NOT phase STREQUAL "done")
        string(JSON error GET "${report}" page streams 0 error)
        message(FATAL_ERROR "the stream is ${phase}, not done (${error}): ${report}")
    endif()
    string(JSON shards GET "${report}" page streams 0 shards)
    if(shards LESS 1)
        message(FATAL_ERROR "the stream delivered no shard: ${report}")
    endif()
    set(summary "${shards} shards")
    foreach(total meshes vertices triangles)
        string(JSON mine GET "${report}" page streams 0 ${total})
        string(JSON theirs GET "${report}" page streams 0 reply ${total})
        if(NOT mine EQUAL theirs OR mine LESS 1)
            message(FATAL_ERROR
                "${total}: the monitor counted ${mine}, the reply says ${theirs}: ${report}")
        endif()
        string(APPEND summary ", ${mine} ${total}")
    endforeach()
    string(JSON agree GET "${report}" page streams 0 agree)
    if(NOT agree)
        message(FATAL_ERROR "the monitor does not show the totals agreeing: ${report}")
    endif()
    string(JSON ms GET "${report}" page streams 0 reply geometryMs)
    set(summary "${summary}" PARENT_SCOPE)
    set(engine_ms "${ms}" PARENT_SCOPE)
endfunction()

run_program()
check_boot()
if(NOT MODEL)
    message(STATUS "quovix-desktop booted to its front end: ${png}")
    return()
endif()
check_stream()
message(STATUS "quovix-desktop streamed ${MODEL}: ${summary} (${png})")

if(REPLAY)
    set(first "${summary}")
    set(png "${WORK_DIR}/replay.png")
    set(ENV{QUOVIX_SCREENSHOT} "${png}")
    run_program()
    check_boot()
    check_stream()
    if(NOT summary STREQUAL first)
        message(FATAL_ERROR "the replay gave ${summary}, the first open ${first}")
    endif()
    if(NOT engine_ms EQUAL 0)
        message(FATAL_ERROR "the second open meshed again (${engine_ms} ms): ${report}")
    endif()
    message(STATUS "the second open replayed the disk cache: ${summary} (${png})")
endif()
