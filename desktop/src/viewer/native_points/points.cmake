# The point clouds' shaders: GLSL compiled to one SPIR-V module per entry point, over the scene
# program's camera block, entity state and clip test (desktop/shaders).
quovix_add_spirv(quovix_point_shaders NAMESPACE quovix::native_points::spirv
    INCLUDE_DIRS "${CMAKE_CURRENT_LIST_DIR}/../../../shaders" "${CMAKE_CURRENT_LIST_DIR}"
    MODULES
        vs_point vert "${CMAKE_CURRENT_LIST_DIR}/vs_point.vert" vs_point main
        fs_point frag "${CMAKE_CURRENT_LIST_DIR}/fs_point.frag" fs_point main
        fs_point_srgb frag "${CMAKE_CURRENT_LIST_DIR}/fs_point_srgb.frag" fs_point_srgb main
        fs_point_id frag "${CMAKE_CURRENT_LIST_DIR}/fs_point_id.frag" fs_point_id main
        fs_point_depth frag "${CMAKE_CURRENT_LIST_DIR}/fs_point_depth.frag" fs_point_depth main)
target_link_libraries(app_lib PRIVATE quovix_point_shaders)
