# The platform seam of the native viewer (quovix_platform): the window surface, and the bare X11
# window the GPU tests and the device benchmark present on.
find_package(X11 REQUIRED)
add_library(quovix_platform STATIC "${CMAKE_CURRENT_LIST_DIR}/surface.cpp")
target_include_directories(quovix_platform PUBLIC "${CMAKE_CURRENT_LIST_DIR}/../..")
target_link_libraries(quovix_platform PUBLIC quovix_gpu PRIVATE X11::X11 tessik_build_flags)
