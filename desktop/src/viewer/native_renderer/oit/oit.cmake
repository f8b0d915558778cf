# The weighted blended transparency's composite and depth-resolve shaders: GLSL compiled to one
# SPIR-V module per entry point, over the scene program's camera block (desktop/shaders).
quovix_add_spirv(quovix_oit_shaders NAMESPACE quovix::native_renderer::native_oit::spirv
    INCLUDE_DIRS "${CMAKE_CURRENT_LIST_DIR}/../../../../shaders"
    MODULES
        vs_fullscreen vert "${CMAKE_CURRENT_LIST_DIR}/fullscreen.vert" vs_fullscreen main
        fs_oit_composite frag "${CMAKE_CURRENT_LIST_DIR}/composite.frag" fs_oit_composite main
        fs_resolve_depth frag "${CMAKE_CURRENT_LIST_DIR}/resolve_depth.frag" fs_resolve_depth main)
target_link_libraries(app_lib PRIVATE quovix_oit_shaders)
