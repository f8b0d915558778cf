# Smoke test of the whole program as scripts/run.sh runs it without a display: started (under
# xvfb-run and dbus-run-session, by CTest) with QUOVIX_SCREENSHOT, it must write a 1400 x 900
# PNG of window "main" once the front end has booted, and report that the splash is gone and
# the viewer runs in the web view.
#   cmake -DPROGRAM=<quovix-desktop> -DWORK_DIR=<scratch folder> -P startup_smoke.cmake
# The web view has no WebGPU, so in web viewer mode "main" hands over to the native viewer at
# once; it keeps the web viewer only when the native viewer cannot run. The smoke sets up that
# case: the stored mode is "native" and the native start is refused (QUOVIX_NATIVE_TEST_NO_GPU),
# so the web viewer takes over for the run.
foreach(var PROGRAM WORK_DIR)
    if(NOT ${var})
        message(FATAL_ERROR "startup_smoke: ${var} is not set")
    endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/config" "${WORK_DIR}/data" "${WORK_DIR}/cache")
# The licence counts as accepted, so "main" shows at once (the licence window has its own smoke).
file(WRITE "${WORK_DIR}/config/org.quovix.Desktop/eula-accepted" "1")
file(WRITE "${WORK_DIR}/config/org.quovix.Desktop/native-renderer.json" "{\"mode\":\"native\"}")
set(ENV{QUOVIX_NATIVE_TEST_NO_GPU} 1)
set(png "${WORK_DIR}/main.png")
# A fresh profile: no remembered window size, so "main" opens at its configured size.
set(ENV{XDG_CONFIG_HOME} "${WORK_DIR}/config")
set(ENV{XDG_DATA_HOME} "${WORK_DIR}/data")
set(ENV{XDG_CACHE_HOME} "${WORK_DIR}/cache")
set(ENV{QUOVIX_SCREENSHOT} "${png}")
# As scripts/run.sh does under Xvfb: software GL garbles WebKitGTK's composited tiles.
set(ENV{WEBKIT_DISABLE_COMPOSITING_MODE} 1)
set(ENV{NO_AT_BRIDGE} 1)

# Runs the program and sets `report` to its screenshot report line.
function(run_program)
    execute_process(COMMAND "${PROGRAM}" RESULT_VARIABLE status OUTPUT_VARIABLE out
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

run_program()
check_boot()
message(STATUS "quovix-desktop booted to its front end: ${png}")
