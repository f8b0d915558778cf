// The IPC command table: one row per command, fixed when the program is built. The rows are
// generated from tools/ipc_table/commands.py into the build folder (command_table.generated.cpp);
// the front end's list web/src/platform/commands.generated.ts comes from the same rows.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quovix::ipc {

enum class CommandKind : std::uint8_t {
    sync,  // runs on the main thread before the handler returns
    async, // runs on the blocking pool; its reply is posted to the main loop
};

enum class ReplyKind : std::uint8_t { json_value, null_value, optional_value, bytes_value };

enum class ParamType : std::uint8_t {
    // Injected from the call, never read from the payload.
    app,
    webview,
    window,
    hub,
    // Read from the payload by key.
    string,
    boolean,
    u8,
    u32,
    u64,
    usize,
    i64,
    f32,
    f64,
    json,   // any JSON value, handed on as its text
    record, // a JSON object, handed on as its text for the owner to read
    list_string,
    list_u8,
    list_u32,
    list_i64,
    list_f32,
    list_record,
    f32x3,
    f64x3,
    u8x3,
};

constexpr bool is_injected(ParamType t) {
    return t <= ParamType::hub;
}

struct ParamSpec {
    std::string_view key; // camelCase JSON key; empty for an injected value
    ParamType type;
    bool optional;
    std::string_view type_text; // as the table writes it: "list of u32", "Anchor", "(app)"
};

// Pages that may call a command, by the scheme of their top frame.
enum CallerMask : std::uint8_t {
    caller_app = 1,    // "quovix": the front end in the app's windows
    caller_eula = 2,   // "eula": the licence page
    caller_panels = 4, // "native-renderer": the native layout's diagnostic side panels
};

struct CommandSpec {
    std::string_view name;
    CommandKind kind;
    std::span<const ParamSpec> params; // declaration order, injected values included
    ReplyKind reply;
    std::string_view owner;      // module that owns the body
    bool built;                  // false: the row answers with its stand-in
    std::string_view raw_header; // non-empty: takes a raw request body with this header
    std::uint8_t callers;        // CallerMask bits
    // Non-empty: a raw request body may carry this argument (a list of u8, the row's only
    // payload argument) instead of JSON, with no header needed.
    std::string_view raw_arg;

    bool takes_raw_body() const { return !raw_header.empty(); }
    bool accepts_raw_arg() const { return !raw_arg.empty(); }
    bool reads_payload() const {
        for (const auto& p : params)
            if (!is_injected(p.type)) return true;
        return false;
    }
};

// Every row, in the table's order.
std::span<const CommandSpec> command_table();

// The row of `name`, compared byte for byte; nullptr for any other name.
const CommandSpec* find_command(std::string_view name);

} // namespace quovix::ipc
