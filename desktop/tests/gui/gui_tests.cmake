# The real window shell's tests: one gtest binary run under its own X server and session bus.
file(GLOB QUOVIX_GUI_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*.cpp")
add_executable(quovix_gui_tests ${QUOVIX_GUI_TEST_SOURCES}
    "${CMAKE_CURRENT_LIST_DIR}/../support/packing_bridge.cpp" # the test-only engine bridge
    "${CMAKE_CURRENT_LIST_DIR}/../support/program_ports.cpp") # the ports, as at start-up
target_link_libraries(quovix_gui_tests PRIVATE app_lib quovix_shell_gtk quovix_web_assets GTest::gtest
    tessik_build_flags)
# The transparency and ambient occlusion tests draw their boxes with small shaders of their own
# over the scene program's camera block.
set(_qe "${CMAKE_CURRENT_LIST_DIR}/effects_shaders")
quovix_add_spirv(quovix_effects_test_shaders NAMESPACE quovix::effects_test_shaders
    INCLUDE_DIRS "${CMAKE_CURRENT_LIST_DIR}/../../shaders"
    MODULES
        box_vs vert "${_qe}/box.vert" vs_box main
        opaque_fs frag "${_qe}/opaque.frag" fs_opaque main
        accum_fs frag "${_qe}/accum.frag" fs_accum main
        geometry_fs frag "${_qe}/geometry.frag" fs_geometry main
        fullscreen_vs vert "${_qe}/fullscreen.vert" vs_fullscreen main
        show_fs frag "${_qe}/show.frag" fs_show main)
target_link_libraries(quovix_gui_tests PRIVATE quovix_effects_test_shaders quovix_gpu_test_shaders)
# The drop test's drag source (drag_source.cpp) is another program's GTK window, so it is the one
# test file outside the shell that uses GTK itself.
target_link_libraries(quovix_gui_tests PRIVATE PkgConfig::QUOVIX_GTK)
find_program(QUOVIX_XVFB_RUN xvfb-run)
find_program(QUOVIX_DBUS_RUN_SESSION dbus-run-session)
if(QUOVIX_XVFB_RUN AND QUOVIX_DBUS_RUN_SESSION)
    add_test(NAME quovix_gui_tests
        COMMAND "${QUOVIX_XVFB_RUN}" -a -n 180 "${QUOVIX_DBUS_RUN_SESSION}" -- $<TARGET_FILE:quovix_gui_tests>
            --gtest_filter=-NativeViewerGui.*:NativeFramesGui.*:NativeLoadGui.*:NativeDemeshGui.*)
    # GTK and WebKit keep process-lifetime allocations that the leak checker would report.
    set_tests_properties(quovix_gui_tests PROPERTIES TIMEOUT 300 LABELS gui
        ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
    # The native viewer's input, driven with xdotool (and a keyboard layout switched with
    # setxkbmap), on an X server of its own wide enough for the 1400 x 900 window; then the
    # viewport's tools on a sample model on lavapipe (skipped without either).
    add_test(NAME quovix_native_input_gui
        COMMAND "${QUOVIX_XVFB_RUN}" -a -n 190 -s "-screen 0 1920x1080x24"
            "${QUOVIX_DBUS_RUN_SESSION}" -- $<TARGET_FILE:quovix_gui_tests>
            --gtest_filter=NativeViewerGui.*)
    set_tests_properties(quovix_native_input_gui PROPERTIES TIMEOUT 420 LABELS gui
        ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;QUOVIX_TEST_IFC_DIR=${TESSIK_SHARED_IFC_DIR}")
    # The native viewer's frames on lavapipe, the screen captured with import: a screen wide
    # enough for the 1400 x 900 window. A test skipped without a Vulkan driver counts as skipped.
    add_test(NAME quovix_native_frames_gui
        COMMAND "${QUOVIX_XVFB_RUN}" -a -n 210 -s "-screen 0 1920x1080x24"
            "${QUOVIX_DBUS_RUN_SESSION}" -- $<TARGET_FILE:quovix_gui_tests>
            --gtest_filter=NativeFramesGui.*)
    set_tests_properties(quovix_native_frames_gui PROPERTIES TIMEOUT 360 LABELS gui
        SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
    # A sample model through the engine, the test bridge and the packet workers into the
    # program's renderer on lavapipe, the fitted view captured with import. Skipped without the
    # sample models or a Vulkan driver.
    add_test(NAME quovix_native_load_gui
        COMMAND "${QUOVIX_XVFB_RUN}" -a -n 220 -s "-screen 0 1920x1080x24"
            "${QUOVIX_DBUS_RUN_SESSION}" -- $<TARGET_FILE:quovix_gui_tests>
            --gtest_filter=NativeLoadGui.*)
    set_tests_properties(quovix_native_load_gui PROPERTIES TIMEOUT 360 LABELS gui
        SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
        ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;QUOVIX_TEST_IFC_DIR=${TESSIK_SHARED_IFC_DIR}")
    # A setup of 300 links to one house refused before any load with its predicted figure,
    # then 30 of them loaded within the batch's prediction (the program left 6 GB of the free
    # memory through the guard's reserve).
    add_test(NAME quovix_native_federation_memory_smoke
        COMMAND "${QUOVIX_XVFB_RUN}" -a -n 249 -s "-screen 0 1920x1080x24"
            "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
            "${CMAKE_CURRENT_LIST_DIR}/native_federation_memory_smoke.py"
            --program "$<TARGET_FILE:quovix-desktop>"
            --work "${CMAKE_CURRENT_BINARY_DIR}/native_federation_memory_smoke"
            --model "${TESSIK_SHARED_IFC_DIR}/real-models/IfcOpenHouse_IFC4.ifc")
    set_tests_properties(quovix_native_federation_memory_smoke PROPERTIES TIMEOUT 420
        LABELS gui SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
    # The update page against a signed feed on a local HTTPS server (tools/fake_https, a key
    # pair made at run time, network.json in the test's configuration folder) for a copy that
    # is a stub AppImage: the offered version shown, Install's progress, the restart marker,
    # the new copy started and the program ended with status 0.
    add_test(NAME quovix_update_smoke
        COMMAND "${QUOVIX_XVFB_RUN}" -a -n 186 -s "-screen 0 1920x1080x24"
            "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
            "${CMAKE_CURRENT_LIST_DIR}/update_smoke.py"
            --program "$<TARGET_FILE:quovix-desktop>"
            --work "${CMAKE_CURRENT_BINARY_DIR}/update_smoke")
    set_tests_properties(quovix_update_smoke PROPERTIES TIMEOUT 300
        LABELS gui SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
    # Open through the Open dialog, resize, orbit, two models in turn, on the program itself:
    # two cycles here; QUOVIX_STRESS_CYCLES (or the script's --cycles) runs the long version.
    find_program(QUOVIX_STRESS_XDOTOOL xdotool)
    if(QUOVIX_STRESS_XDOTOOL)
        add_test(NAME quovix_native_stress_smoke
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n 228 -s "-screen 0 1920x1080x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/native_stress_smoke.py"
                --program "$<TARGET_FILE:quovix-desktop>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/native_stress_smoke"
                --models "${TESSIK_SHARED_IFC_DIR}/real-models")
        set_tests_properties(quovix_native_stress_smoke PROPERTIES TIMEOUT 240 LABELS gui
            SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
        # "Add tool or plugin" on each rail: "marketplace.request" seq + 1 and the 980 x 760
        # marketplace surface over the backdrop, one surface for both sides; a plugin page of a
        # loopback origin framed by the right panel loads but is refused the bridge; the
        # marketplace's open to shown beside the settings surface's.
        add_test(NAME quovix_native_marketplace_smoke
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n 219 -s "-screen 0 1920x1080x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/native_marketplace_smoke.py"
                --program "$<TARGET_FILE:quovix-desktop>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/native_marketplace_smoke")
        set_tests_properties(quovix_native_marketplace_smoke PROPERTIES TIMEOUT 240 LABELS gui
            SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
        # Later starts while a markup shape is unsaved: the question, Escape adding, Replace
        # replacing; a missing file told as a first start tells it, nothing asked; a setup of
        # twenty members outside its folder listed whole in its question, refused.
        add_test(NAME quovix_native_second_launch_smoke
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n 252 -s "-screen 0 1920x1080x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/native_second_launch_smoke.py"
                --program "$<TARGET_FILE:quovix-desktop>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/native_second_launch_smoke"
                --models "${TESSIK_SHARED_IFC_DIR}/real-models")
        set_tests_properties(quovix_native_second_launch_smoke PROPERTIES TIMEOUT 300
            LABELS gui SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
        # A view captured in the Saved views panel on the house: kept in native-bcf.json, the
        # camera, the selection, the hidden wall and the markup brought back by "Go to view"
        # (the markup's outline not added to the view's lines twice), still listed after a
        # restart.
        add_test(NAME quovix_native_saved_views_smoke
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n 255 -s "-screen 0 1920x1080x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/native_saved_views_smoke.py"
                --program "$<TARGET_FILE:quovix-desktop>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/native_saved_views_smoke"
                --models "${TESSIK_SHARED_IFC_DIR}/real-models")
        set_tests_properties(quovix_native_saved_views_smoke PROPERTIES TIMEOUT 360
            LABELS gui SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
        # The UTM georeferencing sample's Location tab (CRS, source, level, centre), the context
        # map naming its missing setting and fetching nothing, then the ground mesh around the
        # model from tiles of a local service (put in the page's tile cache) and gone again
        # when switched off.
        add_test(NAME quovix_native_georef_smoke
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n 167 -s "-screen 0 1920x1080x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/native_georef_smoke.py"
                --program "$<TARGET_FILE:quovix-desktop>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/native_georef_smoke"
                --models "${TESSIK_SHARED_IFC_DIR}/samples-ifc4x3")
        set_tests_properties(quovix_native_georef_smoke PROPERTIES TIMEOUT 300
            LABELS gui SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
        # The colour panel on the house: by IFC type the legend counts the four walls, every
        # row's count matches the shared colour key, the walls take their row's hue, and Clear
        # empties both.
        add_test(NAME quovix_native_colorize_smoke
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n 271 -s "-screen 0 1920x1080x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/native_colorize_smoke.py"
                --program "$<TARGET_FILE:quovix-desktop>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/native_colorize_smoke"
                --model "${TESSIK_SHARED_IFC_DIR}/real-models/IfcOpenHouse_IFC4.ifc")
        set_tests_properties(quovix_native_colorize_smoke PROPERTIES TIMEOUT 300
            LABELS gui SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
        # Point clouds: simple.laz loads whole and draws, a click on its points selects it, the
        # Points window's Height mode recolours it, an IFCX scan with a compressed PCD payload
        # draws, and bad-crc.e57 is refused with the reader's words (skipped without the scans).
        get_filename_component(_quovix_pointclouds "${TESSIK_SHARED_IFC_DIR}/../pointclouds"
            ABSOLUTE)
        add_test(NAME quovix_native_points_smoke
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n 168 -s "-screen 0 1920x1080x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/native_points_smoke.py"
                --program "$<TARGET_FILE:quovix-desktop>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/native_points_smoke"
                --scans "${_quovix_pointclouds}")
        set_tests_properties(quovix_native_points_smoke PROPERTIES TIMEOUT 300
            LABELS gui SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
        # The tables panel and window on the house: the wall class with Name and Count shows
        # four rows in the panel and in the window opened from it, the pie draws four arcs, and
        # colouring by the chart gives each wall its slice's colour.
        add_test(NAME quovix_native_tables_smoke
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n 184 -s "-screen 0 1920x1080x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/native_tables_smoke.py"
                --program "$<TARGET_FILE:quovix-desktop>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/native_tables_smoke"
                --model "${TESSIK_SHARED_IFC_DIR}/real-models/IfcOpenHouse_IFC4.ifc")
        set_tests_properties(quovix_native_tables_smoke PROPERTIES TIMEOUT 300
            LABELS gui SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
        # The structure editor on the house: base quantities of the four walls from the
        # desktop's element triangles, reported and written as one undo step, and undone.
        add_test(NAME quovix_native_structure_smoke
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n 179 -s "-screen 0 1920x1080x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/native_structure_smoke.py"
                --program "$<TARGET_FILE:quovix-desktop>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/native_structure_smoke"
                --model "${TESSIK_SHARED_IFC_DIR}/real-models/IfcOpenHouse_IFC4.ifc")
        set_tests_properties(quovix_native_structure_smoke PROPERTIES TIMEOUT 300
            LABELS gui SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
        # BCF archives through the Saved views panel on the test cases' Architectural model:
        # the single visible wall restored alone, a bitmap and a hostile title from a made-up
        # archive, the export checked with xmllint. Skips without the test cases.
        get_filename_component(_bcf_cases "${TESSIK_SHARED_IFC_DIR}/../standards/bcf/testcases"
            ABSOLUTE)
        add_test(NAME quovix_native_bcf_archive_smoke
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n 265 -s "-screen 0 1920x1080x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/native_bcf_archive_smoke.py"
                --program "$<TARGET_FILE:quovix-desktop>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/native_bcf_archive_smoke"
                --testcases "${_bcf_cases}")
        set_tests_properties(quovix_native_bcf_archive_smoke PROPERTIES TIMEOUT 360
            LABELS gui SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
        # The clash panel on a generated scene of two pipes through two walls: a Pipes x Walls
        # pair run lists the four clashes; focusing one crops the viewport and colours its
        # sides orange and cyan; clearing brings the full view back.
        add_test(NAME quovix_native_clash_smoke
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n 263 -s "-screen 0 1920x1080x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/native_clash_smoke.py"
                --program "$<TARGET_FILE:quovix-desktop>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/native_clash_smoke"
                --scenes "${CMAKE_SOURCE_DIR}/tools/clash_scenes/clash_scenes.py")
        set_tests_properties(quovix_native_clash_smoke PROPERTIES TIMEOUT 300
            LABELS gui SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
        # The IDS Validation panel on the house: walls pass, the unnamed door fails, the verdicts
        # reach the hub, the BCF export names the door, a file of noise keeps the report.
        add_test(NAME quovix_native_ids_smoke
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n 256 -s "-screen 0 1920x1080x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/native_ids_smoke.py"
                --program "$<TARGET_FILE:quovix-desktop>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/native_ids_smoke"
                --models "${TESSIK_SHARED_IFC_DIR}/real-models")
        set_tests_properties(quovix_native_ids_smoke PROPERTIES TIMEOUT 360
            LABELS gui SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
        # The automation server of the running program on the house: the control file's mode
        # and members, the exact refusal of a missing token, ping and the not-ready answers,
        # the viewport's screenshot shrunk to size, and the file gone after the exit.
        add_test(NAME quovix_automation_smoke
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n 161 -s "-screen 0 1920x1080x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/automation_smoke.py"
                --program "$<TARGET_FILE:quovix-desktop>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/automation_smoke"
                --model "${TESSIK_SHARED_IFC_DIR}/real-models/IfcOpenHouse_IFC4.ifc")
        set_tests_properties(quovix_automation_smoke PROPERTIES TIMEOUT 240
            LABELS gui SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
        # quovix-cli on the real program: it starts Quovix beside it, opens the house, saves a
        # screenshot with walls and roof drawn, serves 53 tools over MCP to the SDK's client,
        # and after Quovix closes reports it not running.
        add_test(NAME quovix_cli_smoke
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n 163 -s "-screen 0 1920x1080x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/cli_smoke.py"
                --cli "$<TARGET_FILE:quovix-cli>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/cli_smoke"
                --model "${TESSIK_SHARED_IFC_DIR}/real-models/IfcOpenHouse_IFC4.ifc"
                --mcp "${CMAKE_SOURCE_DIR}/cli/tests/mcp")
        set_tests_properties(quovix_cli_smoke PROPERTIES TIMEOUT 420
            LABELS gui SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
        # The self-checks' own waits (300 s and more) scaled down, so that a check that fails
        # ends soon; waits of 20 s or less stay whole (the program's wait floor).
        set(QUOVIX_SELFCHECK_WAIT_ENV "QUOVIX_SELFCHECK_WAIT_SCALE=0.02")
        # The self-checks' start on the real program: no switch keeps it running, the benchmark
        # refuses to start without a model and on the house ends with 1 at a 5 s limit and with
        # 0 and its figures otherwise.
        add_test(NAME quovix_selfcheck_dispatch
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n 191 -s "-screen 0 1600x1000x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/selfcheck_smoke.py"
                --program "$<TARGET_FILE:quovix-desktop>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/selfcheck_dispatch"
                --models "${TESSIK_SHARED_IFC_DIR}/real-models")
        set_tests_properties(quovix_selfcheck_dispatch PROPERTIES TIMEOUT 420
            LABELS "gui;selfcheck" SKIP_RETURN_CODE 77
            ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;${QUOVIX_SELFCHECK_WAIT_ENV}")
        add_test(NAME quovix_selfcheck_smoke
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n 209 -s "-screen 0 1600x1000x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/smoke_sequence_smoke.py"
                --program "$<TARGET_FILE:quovix-desktop>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/selfcheck_smoke")
        set_tests_properties(quovix_selfcheck_smoke PROPERTIES TIMEOUT 300
            LABELS "gui;selfcheck" SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
        # The renderer checks, one program run each in fresh folders, their waits cut to a tenth
        # so that a failing check ends within a minute: the federation check on the house twice
        # and ISSUE_044 (and its refusal of "a;c;a"), the graphics check on the house (and its
        # refusal without a report path), the points check on simple.las.
        get_filename_component(_quovix_selfcheck_scans "${TESSIK_SHARED_IFC_DIR}/../pointclouds"
            ABSOLUTE)
        foreach(_quovix_check IN ITEMS federation:205 graphics:206 points:207)
            string(REPLACE ":" ";" _quovix_check "${_quovix_check}")
            list(GET _quovix_check 0 _quovix_check_name)
            list(GET _quovix_check 1 _quovix_check_display)
            add_test(NAME quovix_selfcheck_${_quovix_check_name}
                COMMAND "${QUOVIX_XVFB_RUN}" -a -n ${_quovix_check_display}
                    -s "-screen 0 1600x1000x24"
                    "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                    "${CMAKE_CURRENT_LIST_DIR}/selfcheck_checks_smoke.py"
                    --check ${_quovix_check_name}
                    --program "$<TARGET_FILE:quovix-desktop>"
                    --work "${CMAKE_CURRENT_BINARY_DIR}/selfcheck_${_quovix_check_name}"
                    --models "${TESSIK_SHARED_IFC_DIR}/real-models"
                    --scans "${_quovix_selfcheck_scans}")
            set_tests_properties(quovix_selfcheck_${_quovix_check_name} PROPERTIES TIMEOUT 420
                LABELS "gui;selfcheck" SKIP_RETURN_CODE 77
                ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;QUOVIX_SELFCHECK_WAIT_SCALE=0.1")
        endforeach()
        # The pick check on the house: every step's line, exit 0 and a report that says so.
        add_test(NAME quovix_selfcheck_pick
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n 201 -s "-screen 0 1600x1000x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/renderer_check_smoke.py" --check pick
                --program "$<TARGET_FILE:quovix-desktop>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/selfcheck_pick"
                --model "${TESSIK_SHARED_IFC_DIR}/real-models/IfcOpenHouse_IFC4.ifc")
        set_tests_properties(quovix_selfcheck_pick PROPERTIES TIMEOUT 300
            LABELS "gui;selfcheck" SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
        # The instance check on a mapped shape drawn instanced: one occurrence picked, hidden,
        # shown again and cut away, the pick and the ray agreeing each time.
        add_test(NAME quovix_selfcheck_instance
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n 202 -s "-screen 0 1600x1000x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/renderer_check_smoke.py" --check instance
                --program "$<TARGET_FILE:quovix-desktop>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/selfcheck_instance"
                --model "${TESSIK_SHARED_IFC_DIR}/samples-ifc4x3/mapped-shape-with-multiple-items.ifc")
        set_tests_properties(quovix_selfcheck_instance PROPERTIES TIMEOUT 300
            LABELS "gui;selfcheck" SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
        # The soak, stream, lifecycle, residency and label checks, one group of program runs
        # each (lifecycle_checks_smoke.py says what each group shows), their long waits cut to a
        # tenth so that a failing check ends within a minute. openbox manages the soak's display
        # for its window transitions.
        foreach(_quovix_check IN ITEMS close:240 soak:241 stream:242 residency:243 labels:244)
            string(REPLACE ":" ";" _quovix_check "${_quovix_check}")
            list(GET _quovix_check 0 _quovix_check_name)
            list(GET _quovix_check 1 _quovix_check_display)
            add_test(NAME quovix_selfcheck_lifecycle_${_quovix_check_name}
                COMMAND "${QUOVIX_XVFB_RUN}" -a -n ${_quovix_check_display}
                    -s "-screen 0 1600x1000x24"
                    "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                    "${CMAKE_CURRENT_LIST_DIR}/lifecycle_checks_smoke.py"
                    --check ${_quovix_check_name}
                    --program "$<TARGET_FILE:quovix-desktop>"
                    --work "${CMAKE_CURRENT_BINARY_DIR}/selfcheck_lifecycle_${_quovix_check_name}"
                    --models "${TESSIK_SHARED_IFC_DIR}/real-models"
                    --samples "${TESSIK_SHARED_IFC_DIR}/samples-ifc4x3")
            set_tests_properties(quovix_selfcheck_lifecycle_${_quovix_check_name} PROPERTIES
                TIMEOUT 300 LABELS "gui;selfcheck" SKIP_RETURN_CODE 77
                RESOURCE_LOCK "xvfb_${_quovix_check_display}"
                ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;QUOVIX_SELFCHECK_WAIT_SCALE=0.1")
        endforeach()
        # The stream check on a 20 MB synthetic building made at run time, on the stream
        # check's display (the lock keeps the two apart).
        add_test(NAME quovix_selfcheck_lifecycle_streaming
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n 242 -s "-screen 0 1600x1000x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/lifecycle_checks_smoke.py" --check streaming
                --program "$<TARGET_FILE:quovix-desktop>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/selfcheck_lifecycle_streaming"
                --models "${TESSIK_SHARED_IFC_DIR}/real-models")
        set_tests_properties(quovix_selfcheck_lifecycle_streaming PROPERTIES TIMEOUT 300
            LABELS "gui;selfcheck" SKIP_RETURN_CODE 77 RESOURCE_LOCK "xvfb_242"
            ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;QUOVIX_SELFCHECK_WAIT_SCALE=0.1")
        # The federation GUI smoke (the L14 switch beside the open-formats one): without an
        # artefact folder it ends with 1 and writes nothing; with one, every verification key is
        # true and federation.png is written: the three placement records (the IFCX model, the
        # far-placed IFC and the scan, whose card edits the move on top of its origin offset)
        # each moved x by 5.
        add_test(NAME quovix_selfcheck_federation_gui
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n 255 -s "-screen 0 1920x1080x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/native_federation_gui_smoke.py"
                --program "$<TARGET_FILE:quovix-desktop>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/selfcheck_federation_gui")
        set_tests_properties(quovix_selfcheck_federation_gui PROPERTIES TIMEOUT 300
            LABELS "gui;selfcheck" SKIP_RETURN_CODE 77
            ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;${QUOVIX_SELFCHECK_WAIT_ENV}")
        # The grid, open-format and surface GUI checks, one program run each (and one without the
        # artefact folder, which must fail with the check's own text and write nothing), their
        # waits cut to a tenth so that a failing check ends within a minute.
        foreach(_quovix_gui_check IN ITEMS grids:250 open-formats:251 surfaces:252)
            string(REPLACE ":" ";" _quovix_gui_check "${_quovix_gui_check}")
            list(GET _quovix_gui_check 0 _quovix_gui_check_name)
            list(GET _quovix_gui_check 1 _quovix_gui_check_display)
            add_test(NAME quovix_gui_check_${_quovix_gui_check_name}
                COMMAND "${QUOVIX_XVFB_RUN}" -a -n ${_quovix_gui_check_display}
                    -s "-screen 0 1600x1000x24"
                    "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                    "${CMAKE_CURRENT_LIST_DIR}/gui_checks_smoke.py"
                    --check ${_quovix_gui_check_name}
                    --program "$<TARGET_FILE:quovix-desktop>"
                    --work "${CMAKE_CURRENT_BINARY_DIR}/gui_check_${_quovix_gui_check_name}")
            set_tests_properties(quovix_gui_check_${_quovix_gui_check_name} PROPERTIES TIMEOUT 300
                LABELS "gui;selfcheck" SKIP_RETURN_CODE 77
                ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;QUOVIX_SELFCHECK_WAIT_SCALE=0.1")
        endforeach()
        # The three refusals without the artefact folder together, in one short test.
        add_test(NAME quovix_gui_check_refusals
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n 253 -s "-screen 0 1600x1000x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/gui_checks_smoke.py"
                --check grids,open-formats,surfaces --refusal-only
                --program "$<TARGET_FILE:quovix-desktop>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/gui_check_refusals")
        set_tests_properties(quovix_gui_check_refusals PROPERTIES TIMEOUT 180
            LABELS "gui;selfcheck" SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
        # The whole smoke sequence with the OS input skipped, ending with 0 and every pass line
        # (the main GUI smoke's groups, the point-cloud window, appearance and language, the tool
        # windows, edits, close zoom, footer and the last screenshot).
        add_test(NAME quovix_selfcheck_full_sequence
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n 262 -s "-screen 0 1600x1000x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/smoke_sequence_smoke.py" --full
                --program "$<TARGET_FILE:quovix-desktop>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/selfcheck_full_sequence")
        set_tests_properties(quovix_selfcheck_full_sequence PROPERTIES TIMEOUT 600
            LABELS "gui;selfcheck" SKIP_RETURN_CODE 77
            ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;QUOVIX_SELFCHECK_WAIT_SCALE=0.1")
    endif()
    # The tool-window and small panel checks on the real program, one run each: the tool UI
    # branch (the file queue line, then the tool UI line and native-markup.png: the Section, Clip
    # and Walk windows, then the drafting window's measuring and markup switches, its markup
    # tools, a line the renderer draws undone and redone from it, and a text note), the sun
    # panel check (its line, the sun block of the run's settings unchanged), the memory advice
    # branch and the BCF panel check on the release test model (bcf.result.json beside the test
    # settings, "success" true).
    foreach(_quovix_panel_check IN ITEMS tool-ui:245 sun:246 memory:247 bcf:248)
        string(REPLACE ":" ";" _quovix_panel_check "${_quovix_panel_check}")
        list(GET _quovix_panel_check 0 _quovix_panel_name)
        list(GET _quovix_panel_check 1 _quovix_panel_display)
        add_test(NAME quovix_selfcheck_panels_${_quovix_panel_name}
            COMMAND "${QUOVIX_XVFB_RUN}" -a -n ${_quovix_panel_display}
                -s "-screen 0 1600x1000x24"
                "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
                "${CMAKE_CURRENT_LIST_DIR}/selfcheck_panels_smoke.py"
                --check ${_quovix_panel_name}
                --program "$<TARGET_FILE:quovix-desktop>"
                --work "${CMAKE_CURRENT_BINARY_DIR}/selfcheck_panels_${_quovix_panel_name}"
                --release "${CMAKE_SOURCE_DIR}/testdata/native-release.ifc")
        set_tests_properties(quovix_selfcheck_panels_${_quovix_panel_name} PROPERTIES
            TIMEOUT 300 LABELS "gui;selfcheck" SKIP_RETURN_CODE 77
            ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;QUOVIX_SELFCHECK_WAIT_SCALE=0.1")
    endforeach()
    # The demesh check on the release fixture against the program's renderer on lavapipe, the
    # wall drawn by its overlay alone, and an ISSUE_021 assembly's parts as boxes (screens under
    # $TMPDIR/quovix-native-frames/). Skipped without a Vulkan driver.
    add_test(NAME quovix_native_demesh_gui
        COMMAND "${QUOVIX_XVFB_RUN}" -a -n 267 -s "-screen 0 1920x1080x24"
            "${QUOVIX_DBUS_RUN_SESSION}" -- $<TARGET_FILE:quovix_gui_tests>
            --gtest_filter=NativeDemeshGui.*)
    set_tests_properties(quovix_native_demesh_gui PROPERTIES TIMEOUT 300 LABELS gui
        SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
        ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;QUOVIX_TEST_IFC_DIR=${TESSIK_SHARED_IFC_DIR}")
    # Simplifying an ISSUE_021 steel assembly from the properties panel on the real program: five
    # presses take its 29 parts to their boxes, the status bar counts the triangles saved as the
    # shared edit document's counts add up, an undo shrinks the count (screens own.png,
    # boxes.png, undone.png under the work folder). Skipped without the model or a driver.
    add_test(NAME quovix_native_demesh_status_smoke
        COMMAND "${QUOVIX_XVFB_RUN}" -a -n 260 -s "-screen 0 1920x1080x24"
            "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
            "${CMAKE_CURRENT_LIST_DIR}/native_demesh_status_smoke.py"
            --program "$<TARGET_FILE:quovix-desktop>"
            --work "${CMAKE_CURRENT_BINARY_DIR}/native_demesh_status_smoke"
            --model "${TESSIK_SHARED_IFC_DIR}/real-models/ISSUE_021_Mini Project.ifc")
    set_tests_properties(quovix_native_demesh_status_smoke PROPERTIES TIMEOUT 300
        LABELS gui SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
    # The residency smoke under a 64 MiB budget, on a synthetic building of about 80 MB (67 MiB
    # on the GPU, written into the work folder on the first run): something is left out, the
    # picture agrees with the unbudgeted one and the status bar's triangles stay the model's.
    add_test(NAME quovix_native_residency_64_smoke
        COMMAND "${QUOVIX_XVFB_RUN}" -a -n 264 -s "-screen 0 1920x1080x24"
            "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
            "${CMAKE_CURRENT_LIST_DIR}/native_residency_smoke.py"
            --program "$<TARGET_FILE:quovix-desktop>"
            --work "${CMAKE_CURRENT_BINARY_DIR}/native_residency_64_smoke/runs"
            --model "${CMAKE_CURRENT_BINARY_DIR}/native_residency_64_smoke/synthetic-80mb.ifc"
            --synthetic-mb 80 --budget-mib 64)
    set_tests_properties(quovix_native_residency_64_smoke PROPERTIES TIMEOUT 420
        LABELS gui SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
    # The measure tool on ISSUE_021 from straight above: with the federation origin its load
    # sets, a second axis-kind click 11 px off a grid axis set for the model measures to it and
    # one 13 px off measures nothing; a projection 11 px from a panel's edge takes the edge, 13
    # px not; a bolt click on what is no fastener selects it and measures nothing (axis.png,
    # edge.png). Skipped without the model or a driver.
    add_test(NAME quovix_native_measure_axis_smoke
        COMMAND "${QUOVIX_XVFB_RUN}" -a -n 261 -s "-screen 0 1920x1080x24"
            "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
            "${CMAKE_CURRENT_LIST_DIR}/native_measure_axis_smoke.py"
            --program "$<TARGET_FILE:quovix-desktop>"
            --work "${CMAKE_CURRENT_BINARY_DIR}/native_measure_axis_smoke"
            --model "${TESSIK_SHARED_IFC_DIR}/real-models/ISSUE_021_Mini Project.ifc")
    set_tests_properties(quovix_native_measure_axis_smoke PROPERTIES TIMEOUT 300
        LABELS gui SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
    # A coordinator's morning on the BCF test cases' Architectural.ifc and MEP.ifc: the two
    # federated through the top bar, MEP placed from its file card, the setup saved, the program
    # restarted and the same scene found; a property filter, colours by class, door labels and
    # a wall quantity table exported; a conformance IDS checked; a clearance clash run between
    # the models focused, reviewed, exported as BCF (xmllint) and imported into a fresh start.
    get_filename_component(_quovix_day_standards "${TESSIK_SHARED_IFC_DIR}/../standards"
        ABSOLUTE)
    add_test(NAME quovix_coordinator_day_models
        COMMAND "${QUOVIX_XVFB_RUN}" -a -n 270 -s "-screen 0 1920x1080x24"
            "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
            "${CMAKE_CURRENT_LIST_DIR}/coordinator_day_smoke.py"
            --program "$<TARGET_FILE:quovix-desktop>"
            --work "${CMAKE_CURRENT_BINARY_DIR}/coordinator_day_models"
            --standards "${_quovix_day_standards}")
    set_tests_properties(quovix_coordinator_day_models PROPERTIES TIMEOUT 600
        LABELS gui SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
# The second half of a coordinator's day on the architect's and the engineer's models: a wall's
# property and a door's name edited, undone and redone, a window deleted with its confirmation,
# the edits exported as IFC4 and converted on to IFC2X3 (both reopened, and read by npm
# web-ifc), a GLB the glTF validator passes, simple.laz beside the models drawn, picked and
# checked against them, then quovix-cli and an MCP client driving the program.
if(QUOVIX_XVFB_RUN AND QUOVIX_DBUS_RUN_SESSION AND QUOVIX_STRESS_XDOTOOL)
    get_filename_component(_quovix_day_models
        "${TESSIK_SHARED_IFC_DIR}/../standards/bcf/testcases/IFCs" ABSOLUTE)
    get_filename_component(_quovix_day_scan "${TESSIK_SHARED_IFC_DIR}/../pointclouds/las/simple.laz"
        ABSOLUTE)
    add_test(NAME quovix_coordinator_day_edits
        COMMAND "${QUOVIX_XVFB_RUN}" -a -n 275 -s "-screen 0 1920x1080x24"
            "${QUOVIX_DBUS_RUN_SESSION}" -- "${Python3_EXECUTABLE}"
            "${CMAKE_CURRENT_LIST_DIR}/coordinator_day_edits_smoke.py"
            --program "$<TARGET_FILE:quovix-desktop>"
            --cli "$<TARGET_FILE:quovix-cli>"
            --work "${CMAKE_CURRENT_BINARY_DIR}/coordinator_day_edits"
            --models "${_quovix_day_models}"
            --scan "${_quovix_day_scan}"
            --web "${CMAKE_SOURCE_DIR}/web"
            --mcp "${CMAKE_SOURCE_DIR}/cli/tests/mcp")
    set_tests_properties(quovix_coordinator_day_edits PROPERTIES TIMEOUT 600
        LABELS gui SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
