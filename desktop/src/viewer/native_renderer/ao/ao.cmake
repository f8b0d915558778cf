# The ambient occlusion filter's shaders: GLSL compiled to one SPIR-V module per entry point,
# over the scene program's camera block (desktop/shaders).
quovix_add_spirv(quovix_ao_shaders NAMESPACE quovix::native_renderer::native_ao::spirv
    INCLUDE_DIRS "${CMAKE_CURRENT_LIST_DIR}/../../../../shaders"
    MODULES
        fullscreen vert "${CMAKE_CURRENT_LIST_DIR}/fullscreen.vert" fullscreen main
        evaluate frag "${CMAKE_CURRENT_LIST_DIR}/evaluate.frag" evaluate main
        horizontal frag "${CMAKE_CURRENT_LIST_DIR}/horizontal.frag" horizontal main
        vertical frag "${CMAKE_CURRENT_LIST_DIR}/vertical.frag" vertical main)
target_link_libraries(app_lib PRIVATE quovix_ao_shaders)
