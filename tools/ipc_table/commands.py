"""The IPC command table of quovix-desktop: one row per command the web front end may invoke.

Each row: name, kind, parameters, reply kind, owning module, and whether the body is built.

Parameters are written as in a signature, in declaration order:
    "(app), (webview), key: type, key: optional type"
Injected values are (app), (webview), (window) and (hub); they are never read from the payload.
Types: string, bool, u8, u32, u64, usize, i64, f32, f64, JSON, "list of T", "[T; 3]", or a
record name from RECORDS.

Reply kinds: JSON (a value), NULL (nothing), OPTIONAL (a value or null), BYTES (raw bytes).

`raw` names the request header of a command that takes a raw request body instead of JSON.
`raw_arg` names the one "list of u8" argument that a raw request body may carry instead of the
JSON arguments: the command takes either form, and no header is needed.
`callers` adds the command to the allow-list of a page other than the app's own (the app's
pages may call every command except those reserved for the EULA page).
`built`: the body exists; every other row answers with its stand-in until its owner lands.
`later`: the later work that replaces a standing-in body (every row that is not built names it, and
so does a built row whose body only records the call and answers a plain value); the front end
hides or disables every visible control that would call such a row.
"""

from dataclasses import dataclass, field

SYNC = "sync"
ASYNC = "async"

JSON = "json"
NULL = "null"
OPTIONAL = "optional"
BYTES = "bytes"

# Pages that may call commands, by the scheme of their top frame.
APP = "app"  # "quovix": the front end in every window of the app
EULA = "eula"  # "eula": the licence page
PANELS = "panels"  # "native-renderer": the native layout's diagnostic side panels

# Named argument records: the keys of each (decoded by its owner), or "string" for a record that
# travels as a JSON string.
RECORDS = {
    "Anchor": ["x", "y", "width", "height"],
    "SunSettings": ["enabled", "hour", "intensity", "ambient", "softness"],
    "ClashModelInput": ["path", "originShift", "include", "placement"],
    "AttributeSlot": ["keyword", "rejectEnum", "index"],
    "Bucket": ["key", "label", "lines", "labels"],
    "LabelItem": ["id", "lines"],
    "MergedInput": ["path", "id", "included"],
    "IfcxLayer": ["id", "path", "name", "enabled"],
    "ScanFormat": "string",
}

# The later work that replaces each standing-in body: a row that is not built, or whose body is
# wired to an operation that only records the call and answers a plain value, names it in `later`.
EDITING = "editing: edit log and edit sessions"
EXPORT = "export and schema conversion"
CLASH = "clash"


@dataclass(frozen=True)
class Row:
    name: str
    kind: str
    params: str
    reply: str
    owner: str
    built: bool = False
    raw: str | None = None
    callers: tuple = field(default=())
    raw_arg: str | None = None
    later: str | None = None


def row(name, kind, params, reply, owner, built=False, raw=None, callers=(), raw_arg=None,
        later=None):
    return Row(name, kind, params, reply, owner, built, raw, tuple(callers), raw_arg, later)


ROWS = [
    # Application: health, EULA, updates, memory, environment switches.
    row("ping", SYNC, "", JSON, "lib", built=True),
    row("eula_accept", SYNC, "(app), associate: bool, associateScans: optional bool", NULL, "lib",
        built=True, callers=[EULA]),
    row("eula_decline", SYNC, "(app)", NULL, "lib", built=True, callers=[EULA]),
    row("check_for_updates", ASYNC, "(app)", JSON, "lib", built=True),
    row("apply_update", SYNC, "(app)", NULL, "lib", built=True),
    row("memory_status", SYNC, "", JSON, "lib", built=True),
    row("native_bcf_test_enabled", SYNC, "", JSON, "lib", built=True),
    row("demesh_report_enabled", SYNC, "", JSON, "lib", built=True),
    row("native_context_meshes_add", SYNC, "meshes: JSON", NULL, "native_renderer", built=True),
    # Model opening and geometry streaming.
    row("native_open_paths", ASYNC,
        "(app), paths: list of string, add: bool, hiddenPaths: optional list of string", JSON,
        "native_files", built=True),
    row("native_remove_model", ASYNC, "(app), id: string", NULL, "native_files", built=True),
    row("native_federation_edit", ASYNC,
        "(app), id: string, scene: u64, revision: u64, action: JSON", NULL, "native_files",
        built=True),
    row("native_detail_set", ASYNC, "(app), level: string", JSON, "native_files", built=True),
    row("extract_ifczip", ASYNC, "(app), path: string", JSON, "ifczip", built=True),
    row("native_glb_metadata", ASYNC, "path: string", JSON, "native_glb", built=True),
    row("get_geometry_streaming_from_path", ASYNC,
        "(window), path: string, cacheKey: string, preferPackedShards: optional bool", JSON,
        "geometry_stream", built=True),
    row("get_native_geometry_cache_stream_status", SYNC, "cacheKey: string", OPTIONAL,
        "geometry_stream", built=True),
    row("get_native_geometry_cache_manifest", SYNC, "cacheKey: string", OPTIONAL,
        "geometry_stream", built=True),
    row("get_native_geometry_cache_packed_shard", ASYNC, "cacheKey: string, shardIndex: usize",
        BYTES, "geometry_stream", built=True),
    row("get_native_instanced_shard", SYNC, "cacheKey: string, shardIndex: usize", BYTES,
        "geometry_stream", built=True),
    row("set_native_detail", SYNC, "level: string", NULL, "geometry_stream", built=True),
    # Files and saves of the web front end.
    row("js_log", SYNC, "level: string, msg: string", NULL, "lib", built=True),
    row("save_to_downloads", ASYNC, "(app)", OPTIONAL, "native_files", built=True,
        raw="x-filename"),
    row("save_to_downloads_begin", ASYNC, "(app), filename: string", OPTIONAL, "native_files",
        built=True),
    row("save_to_downloads_write", SYNC, "", NULL, "native_files", built=True, raw="x-handle"),
    row("save_to_downloads_finish", ASYNC, "handle: u32", JSON, "native_files", built=True),
    row("save_to_downloads_abort", SYNC, "handle: u32", NULL, "native_files", built=True),
    row("ifc_file_size", SYNC, "path: string", JSON, "native_files", built=True),
    row("read_ifc_bytes", ASYNC, "path: string", BYTES, "native_files", built=True),
    row("read_ifc_chunk", ASYNC, "path: string, offset: u64, len: usize", BYTES, "native_files",
        built=True),
    row("get_geometry", ASYNC, "buffer: list of u8", JSON, "ifc_engine", built=True,
        raw_arg="buffer"),
    # BCF views document.
    row("native_bcf_document_get", ASYNC, "(app)", OPTIONAL, "native_bcf", built=True),
    row("native_bcf_document_set", ASYNC, "(app), document: JSON", NULL, "native_bcf", built=True),
    # Entity data of natively opened IFC files.
    row("get_native_store", ASYNC, "path: string", BYTES, "native_store", built=True),
    row("native_entity_text", ASYNC, "path: string, ids: list of u32", BYTES, "native_query",
        built=True),
    row("native_entity_closure", ASYNC,
        "path: string, ids: list of u32, geometry: optional bool", BYTES, "native_query",
        built=True),
    row("native_property_catalog", ASYNC, "path: string", BYTES, "native_query", built=True),
    row("native_property_rows", ASYNC, "path: string, name: string, set: optional string", BYTES,
        "native_query", built=True),
    row("native_attribute_strings", ASYNC, "path: string, slots: list of AttributeSlot", BYTES,
        "native_query", built=True),
    row("native_model_close", SYNC, "path: string", NULL, "native_model", built=True),
    # Point clouds.
    row("scan_open", ASYNC,
        "path: string, format: ScanFormat, stride: optional u64, originOffset: optional [f64; 3]",
        JSON, "scan_native", built=True),
    row("scan_next", ASYNC, "session: u32, maxPoints: u32", BYTES, "scan_native", built=True),
    row("scan_close", SYNC, "session: u32", NULL, "scan_native", built=True),
    # Automation tool host.
    row("automation_host_register", SYNC, "(webview), tools: JSON", NULL, "automation",
        built=True),
    row("automation_reply", SYNC,
        "id: u64, ok: bool, result: optional JSON, error: optional string", NULL, "automation",
        built=True),
    row("automation_info", SYNC, "", JSON, "automation", built=True),
    row("automation_screenshot", ASYNC, "maxSide: optional u32", JSON, "automation", built=True),
    # Native renderer: viewport, camera and tools. The commands that wait for the renderer's answer
    # are asynchronous: none waits on the main thread.
    row("desktop_main_viewer_enabled", SYNC, "", JSON, "native_renderer", built=True),
    row("native_panel_width", SYNC, "(app), side: string, width: f64", NULL, "native_renderer",
        built=True),
    row("native_spike_set_panel", SYNC, "(app), side: string, open: bool", NULL,
        "native_renderer", built=True, callers=[PANELS]),
    row("native_spike_tool", SYNC, "action: string", NULL, "native_commands", built=True,
        callers=[PANELS]),
    row("native_spike_raycast", ASYNC, "x: f32, y: f32", OPTIONAL, "native_commands", built=True),
    row("native_spike_frame_bounds", SYNC, "min: [f32; 3], max: [f32; 3]", NULL,
        "native_commands", built=True),
    row("native_spike_focus_pivot", SYNC, "point: optional [f32; 3]", NULL, "native_commands",
        built=True),
    row("native_spike_clip_box", SYNC, "min: [f32; 3], max: [f32; 3]", NULL, "native_commands",
        built=True),
    row("native_spike_clip_model", SYNC, "", NULL, "native_commands", built=True),
    row("native_spike_clip_selection", SYNC, "margin: f32, capture: bool", NULL,
        "native_commands", built=True),
    row("native_spike_clash_overlay", SYNC, "vertices: list of f32", NULL, "native_commands",
        built=True),
    row("native_point_check", SYNC, "range: f32, cancel: bool", NULL, "native_commands",
        built=True),
    row("native_context_meshes_remove", SYNC, "ids: list of u32", NULL, "native_renderer",
        built=True),
    row("native_bcf_capture", ASYNC, "", JSON, "native_renderer", built=True),
    row("native_element_geometry", ASYNC, "model: u32", BYTES, "native_renderer", built=True),
    row("native_spike_camera_pose_get", ASYNC, "", JSON, "native_commands", built=True),
    row("native_spike_camera_pose_set", ASYNC, "pose: JSON", NULL, "native_commands",
        built=True),
    row("native_spike_screenshot", ASYNC, "path: string", JSON, "native_commands", built=True),
    row("native_spike_section", SYNC,
        "action: string, axis: optional u8, fraction: optional f32, flip: optional bool", NULL,
        "native_commands", built=True, callers=[PANELS]),
    row("native_spike_oriented_section", SYNC,
        "normal: [f32; 3], point: optional [f32; 3], fraction: f32, flip: bool, caps: bool", NULL,
        "native_commands", built=True),
    row("native_spike_entities", SYNC,
        "action: string, ids: list of u32, rgb: optional [u8; 3], model: optional u32", NULL,
        "native_commands", built=True, callers=[PANELS]),
    row("native_bcf_apply", ASYNC, "scene: JSON", NULL, "native_commands", built=True),
    row("native_load_cancel", SYNC, "epoch: u64", NULL, "native_commands", built=True),
    # Native renderer: models, detail, grids and culling.
    row("native_spike_open_ifc", SYNC, "path: string, model: optional u32", NULL,
        "native_renderer", built=True, callers=[PANELS]),
    row("native_spike_add_ifc", SYNC, "path: string, model: optional u32", NULL,
        "native_renderer", built=True, callers=[PANELS]),
    row("native_spike_open_federation", SYNC, "path: string", JSON, "native_renderer",
        built=True, callers=[PANELS]),
    row("native_spike_remove_model", SYNC, "model: u32", NULL, "native_renderer",
        built=True, callers=[PANELS]),
    row("native_spike_model_visible", SYNC, "model: u32, visible: bool", NULL, "native_renderer",
        built=True, callers=[PANELS]),
    row("native_detail_get", SYNC, "", JSON, "native_renderer", built=True),
    row("native_grids_set", SYNC,
        "(hub), model: u32, path: string, scene: u64, revision: u64, buckets: list of Bucket",
        NULL, "native_renderer", built=True),
    row("native_spike_cull", SYNC, "minPx: f32, frustum: bool", NULL, "native_renderer",
        built=True, callers=[PANELS]),
    row("native_demesh", ASYNC, "(app), ids: list of i64, level: u8", JSON, "native_demesh",
        built=True),
    # Edits, deletion, export and clash.
    row("native_edit_snapshot", SYNC, "(app)", JSON, "native_edits", built=True),
    row("native_edit_apply", ASYNC, "(app), (webview), revision: u64, snapshot: JSON", JSON,
        "native_edits", built=True),
    row("native_edit_session", SYNC, "(app), (webview), revision: u64, action: string", JSON,
        "native_edits", built=True),
    row("native_edit_undo", SYNC, "(app)", NULL, "native_edits", built=True),
    row("native_edit_redo", SYNC, "(app)", NULL, "native_edits", built=True),
    row("native_delete_request", ASYNC, "(app), ids: optional list of i64", NULL, "native_edits",
        built=True),
    row("native_delete_confirm", SYNC, "(app), token: u64", NULL, "native_edits", built=True),
    row("native_delete_cancel", SYNC, "(app), token: optional u64", NULL, "native_edits",
        built=True),
    row("export_ifc_native", ASYNC,
        "(app), path: string, filename: string, included: list of u32, modelId: optional string, "
        "applyNativeEdits: optional bool, schema: optional string, description: string, "
        "author: string, organization: string, application: string", JSON, "export_native",
        built=True),
    row("export_ifc_merged_native", ASYNC,
        "(app), models: list of MergedInput, applyNativeEdits: optional bool, filename: string, "
        "schema: optional string, description: string, application: string, "
        "unitReconciliation: string, mergeSites: string, mergeBuildings: string, "
        "mergeStoreys: string, dropEmptyContainers: bool", JSON, "export_native", built=True),
    row("export_glb_native", ASYNC,
        "(app), path: string, filename: string, isolated: optional list of u32, "
        "hidden: list of u32, modelId: optional string, applyNativeEdits: optional bool, "
        "lit: bool, emissive: bool", JSON, "export_native", built=True),
    row("native_clash_prepare", ASYNC, "(app), models: list of ClashModelInput", BYTES, "clash",
        built=True),
    row("native_clash_run_rule", ASYNC,
        "sessionId: u32, groupA: list of u32, groupB: list of u32, mode: u8, tolerance: f64, "
        "clearance: f64, reportTouch: bool", BYTES, "clash", built=True),
    row("native_clash_release", ASYNC, "sessionId: u32", NULL, "clash", built=True),
    row("native_clash_bounds", ASYNC, "(app), models: list of ClashModelInput", BYTES, "clash",
        built=True),
    row("native_clash_element_triangles", ASYNC, "(app), model: ClashModelInput", BYTES, "clash",
        built=True),
    # Shared-state hub, model registry and federation files.
    row("shared_state_snapshot", SYNC, "(hub)", JSON, "panel_state", built=True),
    row("shared_state_set", SYNC, "(app), (webview), key: string, value: JSON", NULL,
        "panel_state", built=True),
    row("shared_state_patch_ids", SYNC,
        "(app), (webview), key: string, add: list of i64, remove: list of i64", NULL,
        "panel_state", built=True),
    row("notice_post", SYNC, "(app), (hub), text: string, level: optional string", NULL,
        "panel_state", built=True),
    row("native_labels_set", SYNC,
        "(hub), items: list of LabelItem, textColor: string, backgroundColor: string, "
        "backgroundEnabled: bool", NULL, "panel_state", built=True),
    row("layout_auto_open", SYNC, "", JSON, "panel_state", built=True),
    row("session_reopen", SYNC, "(app)", NULL, "session", built=True),
    row("models_register", SYNC,
        "(app), path: string, name: string, maxExpressId: i64, fileSizeMb: f64, "
        "hidden: optional bool", JSON, "panel_state", built=True),
    row("models_remove", SYNC, "(app), id: string", NULL, "panel_state", built=True),
    row("models_clear", SYNC, "(app)", NULL, "panel_state", built=True),
    row("federation_read", SYNC, "path: string", JSON, "panel_state", built=True),
    row("federation_write", ASYNC, "path: string, setup: JSON", JSON, "panel_state", built=True),
    row("native_ifcx_metadata", ASYNC, "path: string, layers: optional list of IfcxLayer", JSON,
        "native_commands", built=True),
    # Renderer settings.
    row("renderer_settings_get", SYNC, "", JSON, "renderer_settings", built=True),
    row("renderer_settings_set", SYNC, "backend: string", NULL, "renderer_settings", built=True),
    row("renderer_mode_set", SYNC, "mode: string", NULL, "renderer_settings", built=True),
    row("renderer_switch_to_native", SYNC, "(app), paths: list of string", NULL,
        "renderer_settings", built=True),
    # Restarts the program at once: the call never gets a reply.
    row("app_restart", SYNC, "(app)", NULL, "renderer_settings", built=True),
    # Lifts the graphics crash guard's blocks and restarts into the native viewer.
    row("native_viewer_retry", SYNC, "(app), paths: list of string", NULL, "renderer_settings",
        built=True),
    row("renderer_graphics_preset_set", SYNC, "(app), preset: string", NULL,
        "renderer_settings", built=True),
    row("renderer_architectural_profile_set", SYNC, "(app)", NULL, "renderer_settings", built=True),
    row("renderer_quality_settings_set", SYNC, "antialiasing: string", NULL,
        "renderer_settings", built=True),
    row("renderer_edge_settings_set", SYNC, "edgeEnhancement: string", NULL,
        "renderer_settings", built=True),
    row("renderer_ao_settings_set", SYNC, "ambientOcclusion: string", NULL,
        "renderer_settings", built=True),
    row("renderer_shadow_settings_set", SYNC,
        "(app), shadows: string, resolution: optional u32, softness: optional f32", NULL,
        "renderer_settings", built=True),
    row("renderer_visual_settings_set", SYNC,
        "lighting: string, exposure: f32, unlit: optional bool", NULL,
        "renderer_settings", built=True),
    row("renderer_color_presentation_set", SYNC, "(app), presentation: string", NULL,
        "renderer_settings", built=True),
    row("renderer_sun_controls_set", SYNC,
        "(app), enabled: optional bool, hour: optional f32, intensity: optional f32, "
        "ambient: optional f32, softness: optional f32", NULL, "renderer_settings", built=True),
    row("renderer_sun_settings_set", SYNC, "(app), sun: SunSettings", NULL,
        "renderer_settings", built=True),
    row("renderer_frame_limit_set", SYNC, "(app), fps: u32", NULL, "renderer_settings", built=True),
    row("renderer_navigation_settings_set", SYNC, "surfaceZoom: bool", NULL,
        "renderer_settings", built=True),
    row("renderer_geometry_cache_set", SYNC, "(app), gib: u32", NULL,
        "renderer_settings", built=True),
    row("renderer_geometry_cache_clear", ASYNC, "(app), scope: optional string", NULL,
        "renderer_settings", built=True),
    row("renderer_settings_open", ASYNC, "(app), section: optional string", NULL,
        "renderer_settings", built=True),
    # Surfaces, tool windows, popups and windows.
    row("native_surface_show", SYNC, "(app), (webview)", NULL, "native_panels", built=True),
    row("native_surface_close", SYNC, "(app), (webview)", NULL, "native_panels", built=True),
    row("native_surface_close_top", SYNC, "(app)", NULL, "native_panels", built=True),
    row("native_surface_fit", SYNC, "(app), (webview), height: f64", NULL, "native_panels",
        built=True),
    row("native_surface_outside", SYNC, "(app), (webview), x: f64, y: f64", NULL,
        "native_panels", built=True),
    row("native_tool_window_open", ASYNC, "(app), tool: string", NULL, "tool_window", built=True),
    row("native_tool_window_close", ASYNC, "(app), tool: string", NULL, "tool_window", built=True),
    row("native_tool_window_fit", ASYNC, "(app), tool: string, height: f64", NULL,
        "tool_window", built=True),
    row("native_tool_popup_anchor", SYNC, "(app), (webview), tool: string, anchor: Anchor", NULL,
        "tool_window", built=True),
    row("native_tool_popup_toggle", ASYNC,
        "(app), (webview), tool: string, anchor: optional Anchor", NULL, "tool_window", built=True),
    row("native_grids_popup_anchor", SYNC, "(app), (webview), anchor: Anchor", NULL,
        "tool_window", built=True),
    row("native_grids_popup_toggle", ASYNC, "(app), (webview), anchor: Anchor", NULL,
        "tool_window", built=True),
    row("native_popup_open", ASYNC, "(app), (webview), id: string, anchor: optional Anchor", NULL,
        "tool_window", built=True),
    row("native_popup_close", ASYNC, "(app), id: string", NULL, "tool_window", built=True),
    row("native_popup_dispose", ASYNC, "(app), id: string", NULL, "tool_window", built=True),
    row("export_window_open", ASYNC, "(app)", NULL, "export_window", built=True),
    row("tables_window_open", ASYNC, "(app)", NULL, "tables_window", built=True),
    row("marketplace_window_open", ASYNC, "(app), side: string", NULL, "marketplace_window",
        built=True),
    row("update_window_open", ASYNC, "(app), (webview)", NULL, "native_panels", built=True),
]
