// Stand-ins for the self-checks that are not built yet. The start-up dispatch
// (app/harness/dispatch.hpp) runs one of these on the check's thread when its switch is on: each
// records its call (seams::calls()) and fails with "{check} is not built yet", so a switch never
// does nothing silently.
#pragma once

#include <expected>
#include <string>

namespace quovix::shell {
class App;
}

namespace quovix::seams::harness {

using CheckResult = std::expected<void, std::string>;

CheckResult label_test(shell::App& app);
CheckResult close_test(shell::App& app);
CheckResult residency_pressure_test(shell::App& app);
CheckResult spill_reload_test(shell::App& app);
CheckResult bcf_panel_test(shell::App& app);
CheckResult sun_panel_test(shell::App& app);
CheckResult stream_test(shell::App& app);
CheckResult soak_test(shell::App& app);

} // namespace quovix::seams::harness

// The smoke's GUI checks and focused branches.
namespace quovix::seams::native_feedback {
using quovix::seams::harness::CheckResult;
CheckResult surfaces_smoke(shell::App& app);
CheckResult federation_smoke(shell::App& app);
CheckResult open_formats_smoke(shell::App& app);
CheckResult smoke_memory_advice(shell::App& app);
CheckResult grids_smoke(shell::App& app);
CheckResult tool_ui_smoke(shell::App& app);
} // namespace quovix::seams::native_feedback
