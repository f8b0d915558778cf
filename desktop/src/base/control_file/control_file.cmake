# The control file unit as a library of its own: no GTK and nothing of app_lib, so that the
# command-line client links it too.
add_library(quovix_control_file STATIC "${CMAKE_CURRENT_LIST_DIR}/control_file.cpp")
target_include_directories(quovix_control_file PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")
target_link_libraries(quovix_control_file PUBLIC nlohmann_json::nlohmann_json PRIVATE tessik_build_flags)
