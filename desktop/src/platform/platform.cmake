# The platform seam of the native viewer (quovix_platform): the window surface, for now on a
# bare X11 window of its own.
find_package(X11 REQUIRED)
add_library(quovix_platform STATIC "${CMAKE_CURRENT_LIST_DIR}/surface.cpp")
target_include_directories(quovix_platform PUBLIC "${CMAKE_CURRENT_LIST_DIR}/..")
target_link_libraries(quovix_platform PUBLIC quovix_gpu PRIVATE X11::X11 tessik_build_flags)
