# The view cube's shader: GLSL compiled to SPIR-V at build time, entry points `vs` and `fs`.
quovix_add_spirv(quovix_gizmo_shaders NAMESPACE quovix::native_gizmo::spirv
    MODULES
        gizmo_vs vert "${CMAKE_CURRENT_LIST_DIR}/gizmo.vert" vs main
        gizmo_fs frag "${CMAKE_CURRENT_LIST_DIR}/gizmo.frag" fs main)
target_link_libraries(app_lib PRIVATE quovix_gizmo_shaders)
