# The BCF bitmap planes' shaders: GLSL compiled to one SPIR-V module per entry point, over the
# scene program's camera block (desktop/shaders).
quovix_add_spirv(quovix_bitmap_shaders NAMESPACE quovix::native_bitmap::spirv
    INCLUDE_DIRS "${CMAKE_CURRENT_LIST_DIR}/../../../shaders" "${CMAKE_CURRENT_LIST_DIR}"
    MODULES
        vs_bitmap vert "${CMAKE_CURRENT_LIST_DIR}/bitmap.vert" vs_bitmap main
        fs_bitmap frag "${CMAKE_CURRENT_LIST_DIR}/fs_bitmap.frag" fs_bitmap main
        fs_bitmap_srgb frag "${CMAKE_CURRENT_LIST_DIR}/fs_bitmap_srgb.frag" fs_bitmap_srgb main)
target_link_libraries(app_lib PRIVATE quovix_bitmap_shaders)
