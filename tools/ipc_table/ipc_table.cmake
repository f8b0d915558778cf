# The IPC command registry: generated into the build folder from tools/ipc_table/commands.py and
# compiled into app_lib. The same table writes the committed front-end list
# web/src/platform/commands.generated.ts; the test ipc_table_ts_current fails when that file is
# out of date.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_package(nlohmann_json 3.10 REQUIRED)

set(QUOVIX_IPC_TABLE_DIR "${CMAKE_SOURCE_DIR}/tools/ipc_table")
set(QUOVIX_IPC_TABLE_CPP "${CMAKE_CURRENT_BINARY_DIR}/generated/command_table.generated.cpp")
add_custom_command(
    OUTPUT "${QUOVIX_IPC_TABLE_CPP}"
    COMMAND Python3::Interpreter "${QUOVIX_IPC_TABLE_DIR}/ipc_table.py" --cpp "${QUOVIX_IPC_TABLE_CPP}"
    DEPENDS "${QUOVIX_IPC_TABLE_DIR}/ipc_table.py" "${QUOVIX_IPC_TABLE_DIR}/commands.py"
    COMMENT "Generating the IPC command table"
    VERBATIM)
target_sources(app_lib PRIVATE "${QUOVIX_IPC_TABLE_CPP}")
target_link_libraries(app_lib PUBLIC nlohmann_json::nlohmann_json)
target_compile_definitions(app_lib PUBLIC
    QUOVIX_COMMANDS_TS="${CMAKE_SOURCE_DIR}/web/src/platform/commands.generated.ts"
    QUOVIX_IPC_GOLDEN="${CMAKE_SOURCE_DIR}/desktop/tests/ipc_commands.golden")

if(TESSIK_BUILD_TESTS)
    add_test(NAME ipc_table_ts_current
        COMMAND Python3::Interpreter "${QUOVIX_IPC_TABLE_DIR}/ipc_table.py" --check-ts)
endif()
