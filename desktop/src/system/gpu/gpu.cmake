# The GPU layer (quovix_gpu): the WebGPU-shaped API over Vulkan 1.3, loaded at run time through
# volk, and the recording fake. Only the files under vulkan/ see Vulkan's headers.
file(GLOB QUOVIX_GPU_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_LIST_DIR}/*.cpp" "${CMAKE_CURRENT_LIST_DIR}/vulkan/*.cpp")
find_package(PNG REQUIRED) # read-back pictures
add_library(quovix_gpu STATIC ${QUOVIX_GPU_SOURCES} "${CMAKE_CURRENT_LIST_DIR}/vulkan/volk.c")
target_include_directories(quovix_gpu PUBLIC "${CMAKE_CURRENT_LIST_DIR}/../..")
target_compile_definitions(quovix_gpu PRIVATE VK_NO_PROTOTYPES)
# volk declares the window-system surface calls only where these are defined; only the loader
# and the surface file need them (and only they see the X11 and Wayland headers).
set_source_files_properties("${CMAKE_CURRENT_LIST_DIR}/vulkan/volk.c"
    "${CMAKE_CURRENT_LIST_DIR}/vulkan/vk_surface.cpp"
    PROPERTIES COMPILE_DEFINITIONS "VK_USE_PLATFORM_XLIB_KHR;VK_USE_PLATFORM_WAYLAND_KHR")
# Vulkan structs are written `VkX info{VK_STRUCTURE_TYPE_X};` (the rest zeroed), the API's own
# idiom, which this warning would flag at every struct.
file(GLOB _quovix_vk_sources "${CMAKE_CURRENT_LIST_DIR}/vulkan/*.cpp")
set_property(SOURCE ${_quovix_vk_sources} APPEND PROPERTY COMPILE_OPTIONS
    -Wno-missing-field-initializers)
target_link_libraries(quovix_gpu PRIVATE PNG::PNG ${CMAKE_DL_LIBS} tessik_build_flags)

include("${CMAKE_CURRENT_LIST_DIR}/spirv.cmake")

# The driver the GPU tests run on, as vulkaninfo sees it; skipped (77) without vulkaninfo or
# lavapipe, where the GPU tests skip too.
if(TESSIK_BUILD_TESTS)
    set(_icd /usr/share/vulkan/icd.d/lvp_icd.x86_64.json)
    add_test(NAME quovix_gpu_preflight
        COMMAND sh -c "command -v vulkaninfo >/dev/null && test -f ${_icd} || exit 77; \
VK_ICD_FILENAMES=${_icd} LP_NUM_THREADS=2 vulkaninfo --summary 2>/dev/null \
| grep -E 'deviceName|driverInfo' | grep llvmpipe")
    set_tests_properties(quovix_gpu_preflight PROPERTIES SKIP_RETURN_CODE 77)
endif()
