// The command table against its golden copy, the stand-in registry against the unbuilt rows,
// and the front end's generated list against the registry compiled into the program.
#include "app/command_bodies/command_bodies.hpp"
#include "bridge/ipc/command_table.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/ipc/stand_ins.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quovix {
namespace {

using ipc::CommandKind;
using ipc::CommandSpec;

// Binary mode keeps every byte as stored, line endings included. A path that can't be opened gives
// an empty string rather than an error, which is why both callers assert that the text is not
// empty before using it.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// These words are part of the golden file's format, so changing one changes every row with that
// reply. The switch has no default; a value outside the four cases falls through to "?".
const char* reply_word(ipc::ReplyKind r) {
    switch (r) {
    case ipc::ReplyKind::json_value:
        return "json";
    case ipc::ReplyKind::null_value:
        return "null";
    case ipc::ReplyKind::optional_value:
        return "optional";
    case ipc::ReplyKind::bytes_value:
        return "bytes";
    }
    return "?";
}

// One line per row: "name kind (params) -> reply", params as the tables write them.
std::string row_line(const CommandSpec& c) {
    // For example, a sync row `foo` with an injected parameter of type text `T`, then an optional
    // key `k` of type text `string`, and a null reply, gives `foo sync (T, k: optional string) ->
    // null`.
    std::string line =
        std::string(c.name) + " " + (c.kind == CommandKind::sync ? "sync" : "async") + " (";
    for (std::size_t i = 0; i < c.params.size(); ++i) {
        const auto& p = c.params[i];
        if (i) line += ", ";
        // Injected parameters are written by type alone, without their key or an optional mark.
        if (ipc::is_injected(p.type)) {
            line += p.type_text;
        } else {
            line += std::string(p.key) + ": " + (p.optional ? "optional " : "") +
                    std::string(p.type_text);
        }
    }
    line += ")";
    // The raw-body notes sit between the closing bracket and the arrow, and golden rows are
    // compared as whole strings, so this order matters.
    if (c.takes_raw_body()) line += " raw body " + std::string(c.raw_header);
    if (c.accepts_raw_arg()) line += " or raw body " + std::string(c.raw_arg);
    line += std::string(" -> ") + reply_word(c.reply);
    return line;
}

TEST(IpcTable, HasTheNamesAndKindsOfTheTables) {
    auto table = ipc::command_table();
    EXPECT_EQ(table.size(), 148u);
    std::set<std::string_view> names;
    // Lower-case words joined by single underscores: a leading digit, a doubled underscore or a
    // trailing one fails the match.
    const std::regex snake("[a-z][a-z0-9]*(_[a-z0-9]+)*");
    for (const auto& c : table) {
        names.insert(c.name);
        EXPECT_TRUE(c.name.size() >= 4 && c.name.size() <= 39) << c.name;
        EXPECT_TRUE(std::regex_match(std::string(c.name), snake)) << c.name;
        // Addresses are compared, so the lookup must return the table's own row; a copy with equal
        // fields would fail, and so would one of two rows sharing a name.
        EXPECT_EQ(ipc::find_command(c.name), &c);
    }
    EXPECT_EQ(names.size(), 148u) << "names are unique";
    auto syncs = std::count_if(table.begin(), table.end(),
                               [](const CommandSpec& c) { return c.kind == CommandKind::sync; });
    EXPECT_EQ(syncs, 88);
    // Every row that is not sync counts as async here: 148 - 88 = 60. Adding a command means
    // updating the total and one of the two kind counts.
    EXPECT_EQ(table.size() - syncs, 60u);
}

TEST(IpcTable, MatchesTheGoldenRows) {
    std::string golden = read_file(QUOVIX_IPC_GOLDEN);
    // Stops here with the path in the message, instead of reporting a puzzling row-count mismatch
    // against an empty list.
    ASSERT_FALSE(golden.empty()) << QUOVIX_IPC_GOLDEN;
    std::istringstream lines(golden);
    std::vector<std::string> want;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && !line.starts_with("#")) want.push_back(line);
    std::vector<std::string> got;
    for (const auto& c : ipc::command_table()) got.push_back(row_line(c));
    // Must be an ASSERT, because the loop below indexes both vectors by the same `i`. The reported
    // row number counts kept rows, not lines of the golden file, since blank and `#` lines were
    // dropped.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "row " << i;
}

TEST(IpcTable, StandInsAreExactlyTheUnbuiltRows) {
    std::vector<std::string_view> unbuilt;
    for (const auto& c : ipc::command_table())
        if (!c.built) unbuilt.push_back(c.name);
    auto stand_ins = ipc::stand_in_commands();
    EXPECT_EQ(std::vector<std::string_view>(stand_ins.begin(), stand_ins.end()), unbuilt);
}

// The stand-in registry is exactly the rows that name later work, in the table's order, and
// every entry names one of the works this program leaves to later issues.
TEST(IpcTable, StandInRegistryIsTheLaterRows) {
    // Matching is on the whole text, so "point clouds" does not cover "point clouds: check and
    // probe"; a new wording needs its own entry.
    const std::set<std::string_view> later_work = {
        "self-update",
        "usage reports",
        "point clouds",
        "point clouds: check and probe",
        "automation control server",
        "built-in self-checks",
        "editing: edit log and edit sessions",
        "export and schema conversion",
        "clash",
        "BIM panels: BCF views and topics",
        "element mesh simplification",
        "dock registry, marketplace and plugin panels",
    };
    std::vector<std::string> want;
    for (const ipc::StandInRow& r : ipc::table_stand_ins()) {
        want.push_back(std::string(r.command) + " | " + std::string(r.later) +
                       (r.body ? " | body" : " | seam"));
        const ipc::CommandSpec* spec = ipc::find_command(r.command);
        // Ends the test on an unknown command, since `spec` is dereferenced next.
        ASSERT_NE(spec, nullptr) << r.command;
        EXPECT_EQ(spec->built, !r.body) << r.command;
    }
    std::vector<std::string> got;
    for (const ipc::StandIn& s : ipc::stand_in_registry()) {
        got.push_back(std::string(s.name) + " | " + std::string(s.later) +
                      (s.body ? " | body" : " | seam"));
        EXPECT_TRUE(later_work.contains(s.later)) << s.name << ": " << s.later;
    }
    EXPECT_EQ(got, want);
    for (const ipc::StandIn& s : ipc::stand_in_seams())
        EXPECT_TRUE(later_work.contains(s.later)) << s.name << ": " << s.later;
    // A row that is not built always names its later work.
    for (const auto& c : ipc::command_table()) {
        if (c.built) continue;
        EXPECT_TRUE(std::ranges::any_of(ipc::table_stand_ins(),
                                        [&](const auto& r) { return r.command == c.name; }))
            << c.name;
    }
}

TEST(IpcTable, EveryRowHasABody) {
    shell::TestShell shell;
    ipc::Dispatcher dispatcher;
    startup::register_command_bodies(dispatcher, shell.app(), {false, {"quovix-desktop"}});
    for (const auto& c : ipc::command_table()) EXPECT_TRUE(dispatcher.has_body(c.name)) << c.name;
    // The capital letter keeps "Ping" outside the snake-case names the table allows, and
    // registering it must report false.
    EXPECT_FALSE(dispatcher.register_body("Ping", {}));
}

TEST(IpcTable, OnlyTheLicencePageAndSidePanelsHaveListsOfTheirOwn) {
    std::vector<std::string_view> eula, panels, app;
    for (const auto& c : ipc::command_table()) {
        // `callers` is a set of bits, so one command can land in several lists. With 148 rows and
        // 146 in the app list, at least eight of the ten panel commands must carry both bits.
        if (c.callers & ipc::caller_eula) eula.push_back(c.name);
        if (c.callers & ipc::caller_panels) panels.push_back(c.name);
        if (c.callers & ipc::caller_app) app.push_back(c.name);
    }
    EXPECT_EQ(eula, (std::vector<std::string_view>{"eula_accept", "eula_decline"}));
    EXPECT_EQ(app.size(), 146u);
    // Sorted so that the panel check ignores table order; the licence pair above is compared in
    // table order.
    std::sort(panels.begin(), panels.end());
    EXPECT_EQ(panels, (std::vector<std::string_view>{
                          "native_spike_add_ifc", "native_spike_cull", "native_spike_entities",
                          "native_spike_model_visible", "native_spike_open_federation",
                          "native_spike_open_ifc", "native_spike_remove_model",
                          "native_spike_section", "native_spike_set_panel", "native_spike_tool"}));
}

// The committed TypeScript list carries the same rows, in the same order, as the registry the
// program was built with (ctest's ipc_table_ts_current checks it byte for byte).
TEST(IpcTable, FrontEndListMatchesTheRegistry) {
    std::string ts = read_file(QUOVIX_COMMANDS_TS);
    ASSERT_FALSE(ts.empty()) << QUOVIX_COMMANDS_TS;
    // Relies on the generated layout: single quotes, `name` directly before `kind`, and a comma
    // after each. `\s*` lets the two sit on separate lines. An entry written differently is not
    // matched and shows up as missing from `got`.
    const std::regex row(R"(name: '([a-z0-9_]+)',\s*kind: '(sync|async)',)");
    std::vector<std::string> got, want;
    for (auto it = std::sregex_iterator(ts.begin(), ts.end(), row); it != std::sregex_iterator();
         ++it)
        got.push_back((*it)[1].str() + " " + (*it)[2].str());
    for (const auto& c : ipc::command_table())
        want.push_back(std::string(c.name) + (c.kind == CommandKind::sync ? " sync" : " async"));
    EXPECT_EQ(got, want);
}

} // namespace
} // namespace quovix
