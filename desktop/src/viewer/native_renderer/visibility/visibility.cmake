# The GPU visibility programs: the depth pyramid's full-screen passes and the culling compute
# pass, GLSL compiled to SPIR-V at build time and embedded in app_lib.
set(_qv_dir "${CMAKE_CURRENT_LIST_DIR}")
quovix_add_spirv(quovix_visibility_shaders NAMESPACE quovix::native_renderer::visibility_spirv
    MODULES
        hiz_fullscreen vert "${_qv_dir}/hiz_fullscreen.vert" fullscreen main
        hiz_input frag "${_qv_dir}/hiz_input.frag" reduce main
        hiz_reduce frag "${_qv_dir}/hiz_reduce.frag" reduce main
        visibility_cull comp "${_qv_dir}/visibility_cull.comp" cull main)
target_link_libraries(app_lib PRIVATE quovix_visibility_shaders)
