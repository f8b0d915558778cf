# The window shell's benchmarks, run by hand under Xvfb: `ninja quovix_shell_bench` then
# `xvfb-run -a dbus-run-session -- <build>/desktop/quovix_shell_bench`.
add_executable(quovix_shell_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/shell_bench.cpp")
target_link_libraries(quovix_shell_bench PRIVATE app_lib quovix_shell_gtk tessik_build_flags)
