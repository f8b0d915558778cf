# The window shell's benchmarks, run by hand under Xvfb: `ninja quovix_shell_bench` then
# `xvfb-run -a dbus-run-session -- <build>/desktop/quovix_shell_bench`.
add_executable(quovix_shell_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/shell_bench.cpp")
target_link_libraries(quovix_shell_bench PRIVATE app_lib quovix_shell_gtk tessik_build_flags)
# The streamed save against a plain write: `ninja quovix_saves_bench`, then run it by hand.
add_executable(quovix_saves_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/saves_bench.cpp")
target_link_libraries(quovix_saves_bench PRIVATE app_lib tessik_build_flags)
# The saved-views document stored against a bare streamed save of its bytes:
# `ninja quovix_bcf_store_bench` (release build), then run it by hand.
add_executable(quovix_bcf_store_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/bcf_store_bench.cpp")
target_link_libraries(quovix_bcf_store_bench PRIVATE app_lib tessik_build_flags)
# The shared-state hub: writes emitted to ten web views (real ones under Xvfb), a million ids:
# `ninja quovix_hub_bench`, then run it under `xvfb-run -a dbus-run-session`.
add_executable(quovix_hub_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/hub_bench.cpp")
target_link_libraries(quovix_hub_bench PRIVATE app_lib quovix_shell_gtk tessik_build_flags)
# The surfaces over the native viewer on the shell's test double, opened until shown:
# `ninja quovix_surfaces_bench`, then run it by hand.
add_executable(quovix_surfaces_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/surfaces_bench.cpp")
target_link_libraries(quovix_surfaces_bench PRIVATE app_lib tessik_build_flags)
# The scene's pipeline sets created on the Vulkan driver (lavapipe without a GPU), at one and four
# samples: `ninja quovix_pipelines_bench`, then run it by hand.
add_executable(quovix_pipelines_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/pipelines_bench.cpp")
target_link_libraries(quovix_pipelines_bench PRIVATE app_lib tessik_build_flags)
# The GPU device's opening (adapter and device milliseconds as logged), on lavapipe when
# installed: `ninja quovix_device_bench`, then run it (under `xvfb-run -a` for the surface).
add_executable(quovix_device_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/device_bench.cpp")
target_link_libraries(quovix_device_bench PRIVATE app_lib tessik_build_flags)
# The GPU layer on lavapipe: start-up steps, pipeline creation, a frame read back:
# `ninja quovix_gpu_bench`, then run it by hand.
if(TARGET quovix_gpu_test_shaders)
    add_executable(quovix_gpu_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/gpu_bench.cpp")
    target_link_libraries(quovix_gpu_bench PRIVATE quovix_gpu quovix_gpu_test_shaders
        tessik_build_flags)
endif()
# The settings reply over a 10,000-file geometry disk cache, and one settings read:
# `ninja quovix_renderer_settings_bench`, then run it by hand.
add_executable(quovix_renderer_settings_bench EXCLUDE_FROM_ALL
    "${CMAKE_CURRENT_LIST_DIR}/renderer_settings_bench.cpp")
target_link_libraries(quovix_renderer_settings_bench PRIVATE app_lib tessik_build_flags)
# Geometry streams of one model (miss, first shard, hit, fetching, memory), through the
# dispatcher: `ninja quovix_stream_bench`, then `quovix_stream_bench FILE`.
add_executable(quovix_stream_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/stream_bench.cpp")
target_link_libraries(quovix_stream_bench PRIVATE app_lib tessik_build_flags)
# The same streams fetched by a real page through the raw-reply path: `ninja
# quovix_stream_shell_bench`, then run it under `xvfb-run -a dbus-run-session` with FILE.
add_executable(quovix_stream_shell_bench EXCLUDE_FROM_ALL
    "${CMAKE_CURRENT_LIST_DIR}/stream_shell_bench.cpp")
target_link_libraries(quovix_stream_shell_bench PRIVATE app_lib quovix_shell_gtk tessik_build_flags)
# The scene effects over two million slots and a million-id hidden patch forwarded to a renderer
# inbox: `ninja quovix_scene_bench`, then run it by hand.
add_executable(quovix_scene_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/scene_bench.cpp")
target_link_libraries(quovix_scene_bench PRIVATE app_lib tessik_build_flags)
# The render command protocol's round trip (a camera pose read through the dispatcher on a
# renderer thread, idle and drawing): `ninja quovix_protocol_bench`, then run it by hand.
add_executable(quovix_protocol_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/protocol_bench.cpp")
target_link_libraries(quovix_protocol_bench PRIVATE app_lib tessik_build_flags)
# The renderer thread's loop: idle CPU time and camera-pose reply times, idle and while drawing,
# on lavapipe under Xvfb (else on the GPU fake): `ninja quovix_renderer_thread_bench`, then run
# it under `xvfb-run -a`.
add_executable(quovix_renderer_thread_bench EXCLUDE_FROM_ALL
    "${CMAKE_CURRENT_LIST_DIR}/renderer_thread_bench.cpp")
target_link_libraries(quovix_renderer_thread_bench PRIVATE app_lib tessik_build_flags)
# A pointer event from the viewer window's handler to the renderer thread's dispatch, idle and
# while drawing: `ninja quovix_input_bench`, then run it by hand.
add_executable(quovix_input_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/input_bench.cpp")
target_link_libraries(quovix_input_bench PRIVATE app_lib tessik_build_flags)
# The entity index and entity state over five million slots (assignment, registration, the
# selection, isolation, colours, scene effects, a model's release): `ninja quovix_entities_bench`,
# then run it by hand (in a release build).
add_executable(quovix_entities_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/entities_bench.cpp")
target_link_libraries(quovix_entities_bench PRIVATE app_lib tessik_build_flags)
# The native renderer's frame on lavapipe offscreen at 1280 x 720 (100k and 1M triangles against
# one plain draw, 4 samples, crease edges, the CPU time of a frame in 1,000 batches): `ninja
# quovix_frame_bench`, then run it by hand in a release build.
add_executable(quovix_frame_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/frame_bench.cpp")
target_link_libraries(quovix_frame_bench PRIVATE app_lib tessik_build_flags)
# The orbit benchmark's floor: a model's triangles as our engine meshes them, one bare indexed
# draw a frame through the GPU layer while the camera circles them (desktop/bench/orbit_bench.py
# runs it beside the program's own benchmark): `ninja quovix_orbit_floor_bench`, then
# `quovix_orbit_floor_bench MODEL [WIDTH HEIGHT]` in a release build.
add_executable(quovix_orbit_floor_bench EXCLUDE_FROM_ALL
    "${CMAKE_CURRENT_LIST_DIR}/orbit_floor_bench.cpp")
target_link_libraries(quovix_orbit_floor_bench PRIVATE app_lib tessik_build_flags)
# The frame's effects on lavapipe offscreen at 1280 x 720 over the same 1M-triangle grid (shadows,
# SSAO, 10 % translucent and the occluder pass each against the plain frame; the grid behind a
# wall; the effect targets' memory against the device heaps): `ninja
# quovix_frame_effects_bench`, then run it by hand in a release build.
add_executable(quovix_frame_effects_bench EXCLUDE_FROM_ALL
    "${CMAKE_CURRENT_LIST_DIR}/native_frame_effects_bench.cpp")
target_link_libraries(quovix_frame_effects_bench PRIVATE app_lib tessik_build_flags)
# The native viewport's readback, PNG and PPM at 1312 x 776 on lavapipe:
# `ninja quovix_capture_bench`, then run it by hand.
add_executable(quovix_capture_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp")
target_link_libraries(quovix_capture_bench PRIVATE app_lib tessik_build_flags)
# The sun shadows' share of the frame: 1M triangles at 1280 x 720 on lavapipe offscreen, shadows
# on (2048 and 4096 maps) against off: `ninja quovix_shadow_bench`, then run it by hand in a
# release build.
add_executable(quovix_shadow_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/shadow_bench.cpp")
target_link_libraries(quovix_shadow_bench PRIVATE app_lib tessik_build_flags)
# What packing costs a load: the engine alone against the engine with the test bridge and the
# packet workers into a renderer that drops what it receives, on 8 threads, over a generated
# An IFC load that writes the native geometry cache, one with the cache off and one that replays
# it (times to "Ready", file against GPU bytes, peak RSS), on the 20 MB building or a given file:
# `ninja quovix_geometry_cache_load_bench`, then run it by hand in a release build.
add_executable(quovix_geometry_cache_load_bench EXCLUDE_FROM_ALL
    "${CMAKE_CURRENT_LIST_DIR}/geometry_cache_load_bench.cpp")
target_compile_definitions(quovix_geometry_cache_load_bench PRIVATE
    QUOVIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(quovix_geometry_cache_load_bench PRIVATE app_lib tessik_build_flags)
# 20 MB building: `ninja quovix_packing_bench`, then run it by hand in a release build.
find_package(TBB REQUIRED) # the bench keeps the whole pool to its 8 threads
add_executable(quovix_packing_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/packing_bench.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../tests/support/packing_bridge.cpp")
target_compile_definitions(quovix_packing_bench PRIVATE QUOVIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(quovix_packing_bench PRIVATE app_lib TBB::tbb tessik_build_flags)
# Packing with far levels against packing without, and the triangles per level, over the same
# 20 MB building or a given file: `ninja quovix_far_levels_bench`, then run it by hand.
add_executable(quovix_far_levels_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/far_levels_bench.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../tests/support/packing_bridge.cpp")
target_compile_definitions(quovix_far_levels_bench PRIVATE QUOVIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(quovix_far_levels_bench PRIVATE app_lib TBB::tbb tessik_build_flags)
# The vertex and index encoders over a 262,144-vertex batch (encode, decode, index bytes):
# `ninja quovix_vertex_bench`, then run it by hand.
add_executable(quovix_vertex_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/vertex_bench.cpp")
target_link_libraries(quovix_vertex_bench PRIVATE app_lib tessik_build_flags)
# The CPU scene queries: the triangle hierarchy over 1M triangles, ns per ray and query bytes per
# triangle over IfcOpenHouse (skipped without it) or FILE: `ninja quovix_picking_bench`, then
# `quovix_picking_bench [FILE.ifc]` by hand in a release build.
add_executable(quovix_picking_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/picking_bench.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../tests/support/packing_bridge.cpp")
target_compile_definitions(quovix_picking_bench PRIVATE QUOVIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(quovix_picking_bench PRIVATE app_lib tessik_build_flags)
# The entity-id picks on lavapipe at 1312 x 776: a click pick against one frame, the GPU and the
# CPU (evicted batch) rectangle picks of the viewport: `ninja quovix_pick_bench`, then run it by
# hand in a release build.
add_executable(quovix_pick_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/pick_bench.cpp")
target_link_libraries(quovix_pick_bench PRIVATE app_lib tessik_build_flags)
# The native data service's property queries on whole models (first rows with the index build,
# warm rows, the catalogue, attribute strings): `ninja quovix_native_query_bench`, then
# `quovix_native_query_bench [FILE.ifc ...]` by hand in a release build.
add_executable(quovix_native_query_bench EXCLUDE_FROM_ALL
    "${CMAKE_CURRENT_LIST_DIR}/native_query_bench.cpp")
target_compile_definitions(quovix_native_query_bench PRIVATE
    QUOVIX_SHARED_IFC_DIR="${TESSIK_SHARED_IFC_DIR}")
target_link_libraries(quovix_native_query_bench PRIVATE app_lib tessik_build_flags)
# The data service's entity store and closures against the engine's scan and cold decode:
# `ninja quovix_native_store_bench` (release build), then `quovix_native_store_bench [FILE...]`.
add_executable(quovix_native_store_bench EXCLUDE_FROM_ALL
    "${CMAKE_CURRENT_LIST_DIR}/native_store_bench.cpp")
target_link_libraries(quovix_native_store_bench PRIVATE app_lib tessik_build_flags)
target_compile_definitions(quovix_native_store_bench PRIVATE
    TESSIK_SHARED_IFC_DIR_TEXT="${TESSIK_SHARED_IFC_DIR}")
# The residency pieces: selection over 100,000 entries, concurrent spill writes, checked reads and
# a reader-thread round trip: `ninja quovix_residency_bench`, then run it by hand.
add_executable(quovix_residency_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/residency_bench.cpp")
target_link_libraries(quovix_residency_bench PRIVATE app_lib tessik_build_flags)
# The residency pass's CPU time over 20,000 batches on the GPU fake, idle and evicting:
# `ninja quovix_residency_pass_bench`, then run it by hand in a release build.
add_executable(quovix_residency_pass_bench EXCLUDE_FROM_ALL
    "${CMAKE_CURRENT_LIST_DIR}/residency_pass_bench.cpp")
target_link_libraries(quovix_residency_pass_bench PRIVATE app_lib tessik_build_flags)
# GPU bytes of one IFC file with instancing off and on, loaded into the renderer on the GPU
# fake, and the far levels of one 5,000-triangle template: `ninja quovix_instancing_bench`, then
# `quovix_instancing_bench [FILE.ifc]`.
add_executable(quovix_instancing_bench EXCLUDE_FROM_ALL
    "${CMAKE_CURRENT_LIST_DIR}/instancing_bench.cpp")
target_link_libraries(quovix_instancing_bench PRIVATE app_lib tessik_build_flags)
# The native geometry cache key over a 200 MB model (a file given as argument, else a generated
# buffer): `ninja quovix_geometry_cache_key_bench`, then run it by hand in a release build.
add_executable(quovix_geometry_cache_key_bench EXCLUDE_FROM_ALL
    "${CMAKE_CURRENT_LIST_DIR}/geometry_cache_key_bench.cpp")
target_link_libraries(quovix_geometry_cache_key_bench PRIVATE app_lib tessik_build_flags)
# The native geometry cache file's write and read throughput over about 200 MB of packet groups:
# `ninja quovix_geometry_cache_bench` (release build), then `quovix_geometry_cache_bench [DIR] [MB]`.
add_executable(quovix_geometry_cache_bench EXCLUDE_FROM_ALL
    "${CMAKE_CURRENT_LIST_DIR}/geometry_cache_bench.cpp")
target_link_libraries(quovix_geometry_cache_bench PRIVATE app_lib tessik_build_flags)
# A big model under a 64 MiB GPU byte budget on lavapipe while the camera orbits it (resident
# and pinned bytes, the residency phases, evicted and reloaded bytes, the spill file after a
# reopen, GPU bytes with instancing off, packing without far levels): `ninja
# quovix_residency_orbit_bench`, then `quovix_residency_orbit_bench FILE.ifc` by hand in a release
# build.
add_executable(quovix_residency_orbit_bench EXCLUDE_FROM_ALL
    "${CMAKE_CURRENT_LIST_DIR}/residency_orbit_bench.cpp")
target_link_libraries(quovix_residency_orbit_bench PRIVATE app_lib tessik_build_flags)
# Section caps for one plane (segment collection, cap job) and for a plane dragged in the renderer
# on the GPU fake (frames until the last plane's caps show), over 1M triangles of boxes and over
# IfcOpenHouse (skipped without it) or FILE: `ninja quovix_section_caps_bench`, then
# `quovix_section_caps_bench [FILE.ifc]` by hand in a release build.
add_executable(quovix_section_caps_bench EXCLUDE_FROM_ALL
    "${CMAKE_CURRENT_LIST_DIR}/section_caps_bench.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../tests/support/packing_bridge.cpp")
target_compile_definitions(quovix_section_caps_bench PRIVATE QUOVIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(quovix_section_caps_bench PRIVATE app_lib tessik_build_flags)
# The text overlay's CPU side: glyph rasterisation and a frame of 1,000 labels:
# `ninja quovix_text_bench`, then run it by hand.
add_executable(quovix_text_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/text_bench.cpp")
target_link_libraries(quovix_text_bench PRIVATE app_lib tessik_build_flags)
# The welcome lettering: the scene with a cold and a warm glyph cache, outlines and extrusion
# apart: `ninja quovix_welcome_bench`, then run it by hand in a release build.
add_executable(quovix_welcome_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/welcome_bench.cpp")
target_link_libraries(quovix_welcome_bench PRIVATE app_lib tessik_build_flags)
# The view cube's CPU side: the label font, the label sheet of a language, one frame's widget
# pass on the recording fake: `ninja quovix_gizmo_bench`, then run it by hand.
add_executable(quovix_gizmo_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/gizmo_bench.cpp")
target_link_libraries(quovix_gizmo_bench PRIVATE app_lib tessik_build_flags)
# One 4096 x 4096 BCF bitmap checked, decoded and uploaded as a plane on lavapipe:
# `ninja quovix_bitmap_bench`, then run it by hand.
add_executable(quovix_bitmap_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/bitmap_bench.cpp")
target_link_libraries(quovix_bitmap_bench PRIVATE app_lib tessik_build_flags)
# The viewport tools: 5,000 element labels chosen and laid out, a marquee window over the whole
# viewport: `ninja quovix_interaction_bench`, then run it by hand in a release build.
add_executable(quovix_interaction_bench EXCLUDE_FROM_ALL
    "${CMAKE_CURRENT_LIST_DIR}/interaction_bench.cpp")
target_link_libraries(quovix_interaction_bench PRIVATE app_lib tessik_build_flags)
# The grid overlay's rebuild at the call limit for one and twelve models, and its unchanged-frame
# check: `ninja quovix_grid_overlay_bench`, then run it by hand.
add_executable(quovix_grid_overlay_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/grid_overlay_bench.cpp")
target_link_libraries(quovix_grid_overlay_bench PRIVATE app_lib tessik_build_flags)
# The markup's overlay lines, hit test and hub document with 1,000 items: `ninja
# quovix_markup_bench`, then run it by hand in a release build.
add_executable(quovix_markup_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/markup_bench.cpp")
target_link_libraries(quovix_markup_bench PRIVATE app_lib tessik_build_flags)
# The marquee over the whole viewport of IfcOpenHouse and the 20 MB synthetic building (or the
# files named), loaded through the test bridge into the renderer on lavapipe:
# `ninja quovix_marquee_bench`, then run it by hand in a release build.
add_executable(quovix_marquee_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/marquee_bench.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../tests/support/packing_bridge.cpp")
target_compile_definitions(quovix_marquee_bench PRIVATE QUOVIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(quovix_marquee_bench PRIVATE app_lib tessik_build_flags)
# The transparency and ambient occlusion passes on lavapipe at 1280 x 720, as ratios to a plain
# pass: `ninja quovix_effects_bench`, then run it by hand.
if(TARGET quovix_effects_test_shaders)
    add_executable(quovix_effects_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/effects_bench.cpp")
    target_link_libraries(quovix_effects_bench PRIVATE app_lib quovix_effects_test_shaders
        tessik_build_flags)
endif()
# The live graphics refresh on lavapipe at 1280 x 720: a sample-count change, an occlusion change
# and none: `ninja quovix_refresh_bench`, then run it by hand in a release build.
add_executable(quovix_refresh_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/refresh_bench.cpp")
target_link_libraries(quovix_refresh_bench PRIVATE app_lib tessik_build_flags)
# The GPU visibility passes on lavapipe for a 1000 x 700 viewport: the depth pyramid's build and
# the culling of 10,000 items: `ninja quovix_visibility_bench`, then run it by hand.
add_executable(quovix_visibility_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/visibility_bench.cpp")
target_link_libraries(quovix_visibility_bench PRIVATE app_lib tessik_build_flags)
# The walking body's substep over a 1M-triangle building of rooms, doors and furniture (times
# and box queries per substep): `ninja quovix_walk_bench`, then run it by hand in a release build.
add_executable(quovix_walk_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/walk_bench.cpp")
target_link_libraries(quovix_walk_bench PRIVATE app_lib tessik_build_flags)
# A measure click to its event on the CPU side (cast, snap, edge, element triangles, state,
# payload) over 750,000 triangles: `ninja quovix_measure_bench`, then run it by hand in a
# release build.
add_executable(quovix_measure_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/measure_bench.cpp")
target_link_libraries(quovix_measure_bench PRIVATE app_lib tessik_build_flags)
# IFCX layer-stack composition: 64 layers over 100,000 elements composed cold, from the cache and
# again with one layer off, and the peak memory against the estimate:
# `ninja quovix_ifcx_compose_bench`, then run it by hand in a release build.
add_executable(quovix_ifcx_compose_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/ifcx_compose_bench.cpp")
target_link_libraries(quovix_ifcx_compose_bench PRIVATE app_lib tessik_build_flags)
# The glTF loader over a generated GLB of a million triangles (first batch, whole load, peak
# memory against the file): `ninja quovix_glb_load_bench`, then run it by hand.
add_executable(quovix_glb_load_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/glb_load_bench.cpp")
target_link_libraries(quovix_glb_load_bench PRIVATE app_lib tessik_build_flags)
# The edit state on one model: 10,000 property edits applied, undo depth 1 and 100, a delete
# request: `ninja quovix_edits_bench`, then `quovix_edits_bench FILE`.
add_executable(quovix_edits_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/edits_bench.cpp")
target_link_libraries(quovix_edits_bench PRIVATE app_lib tessik_build_flags)
# LAZ and E57 decoding on one core over the samples beside the project:
# `ninja quovix_compressed_scan_bench`, then `quovix_compressed_scan_bench [POINTCLOUD_DIR]`.
add_executable(quovix_compressed_scan_bench EXCLUDE_FROM_ALL
    "${CMAKE_CURRENT_LIST_DIR}/compressed_scan_bench.cpp")
target_link_libraries(quovix_compressed_scan_bench PRIVATE app_lib tessik_build_flags)
# The scan readers: LAS points per second on a generated 10 M-point file, XYZ megabytes per second
# at 1 and 8 threads: `ninja quovix_scan_bench`, then `quovix_scan_bench [XYZ_MIB]`.
add_executable(quovix_scan_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/scan_bench.cpp")
target_link_libraries(quovix_scan_bench PRIVATE app_lib tessik_build_flags)
# The point renderer's CPU side on a generated 10 M-point scan: the cut still and moving, the
# GPU bytes per point, the check's points per slice: `ninja quovix_points_bench`, then
# `quovix_points_bench [POINTS]`.
add_executable(quovix_points_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/points_bench.cpp")
target_link_libraries(quovix_points_bench PRIVATE app_lib tessik_build_flags)
# A clash session prepared from one model by meshing it again and from its geometry cache entry,
# and the session's memory per element: `ninja quovix_clash_prepare_bench`, then run it by hand.
add_executable(quovix_clash_prepare_bench EXCLUDE_FROM_ALL
    "${CMAKE_CURRENT_LIST_DIR}/clash_prepare_bench.cpp")
target_link_libraries(quovix_clash_prepare_bench PRIVATE app_lib tessik_clash tessik_build_flags)
target_compile_definitions(quovix_clash_prepare_bench PRIVATE QUOVIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# The native IFC export of one model, plain and with 1,000 property edits and 100 deletions, and
# its peak memory: `ninja quovix_export_native_bench`, then `quovix_export_native_bench FILE`.
add_executable(quovix_export_native_bench EXCLUDE_FROM_ALL
    "${CMAKE_CURRENT_LIST_DIR}/export_native_bench.cpp")
target_link_libraries(quovix_export_native_bench PRIVATE app_lib tessik_build_flags)
# The automation screenshot's reduction of a 4K capture against libpng's own decode and encode:
# `ninja quovix_automation_screenshot_bench` (release build), then run it by hand.
add_executable(quovix_automation_screenshot_bench EXCLUDE_FROM_ALL
    "${CMAKE_CURRENT_LIST_DIR}/automation_screenshot_bench.cpp")
target_link_libraries(quovix_automation_screenshot_bench PRIVATE app_lib PNG::PNG tessik_build_flags)
# A generated scan through the scan loader (decoded, then replayed from its replay file) and into
# the native renderer on lavapipe, its frames still and moving: `ninja quovix_points_frame_bench`,
# then `quovix_points_frame_bench [POINTS] [DIR]`.
add_executable(quovix_points_frame_bench EXCLUDE_FROM_ALL
    "${CMAKE_CURRENT_LIST_DIR}/points_frame_bench.cpp")
target_link_libraries(quovix_points_frame_bench PRIVATE app_lib tessik_build_flags)
# The update's and the usage reports' costs (a report's caller cost against a thread's start,
# the package download with its digest against sha256sum, the update check on loopback), with
# the tests' fake HTTPS server: `ninja quovix_update_bench` (release build), then run it by hand.
add_executable(quovix_update_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/update_bench.cpp")
target_compile_definitions(quovix_update_bench PRIVATE QUOVIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(quovix_update_bench PRIVATE app_lib tessik_build_flags)
# The walker's start (first after the load and later) and the frame in the main pass's present and
# earlier order, on the 20 MB synthetic building (or a named file) loaded through the test bridge
# on lavapipe: `ninja quovix_loaded_walk_frame_bench`, then run it by hand in a release build.
add_executable(quovix_loaded_walk_frame_bench EXCLUDE_FROM_ALL
    "${CMAKE_CURRENT_LIST_DIR}/loaded_walk_frame_bench.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../tests/support/packing_bridge.cpp")
target_compile_definitions(quovix_loaded_walk_frame_bench PRIVATE
    QUOVIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(quovix_loaded_walk_frame_bench PRIVATE app_lib tessik_build_flags)
