// Stand-ins for the self-checks that are not built yet. The start-up dispatch
// (app/harness/dispatch.hpp) runs one of these on the check's thread when its switch is on: each
// records its call (seams::calls()) and fails with "{check} is not built yet", so a switch never
// does nothing silently.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace quovix::shell {
class App;
}

namespace quovix::seams::harness {

using CheckResult = std::expected<void, std::string>;

// The smoke sequence's later steps, each failing "{name} is not built yet" with its own name.
CheckResult smoke_new_features(shell::App& app);

} // namespace quovix::seams::harness

namespace quovix::seams::tables_window {
quovix::seams::harness::CheckResult smoke_test(shell::App& app);
} // namespace quovix::seams::tables_window

// The smoke's GUI checks and focused branches.
namespace quovix::seams::native_feedback {
using quovix::seams::harness::CheckResult;
CheckResult smoke_test(shell::App& app);
} // namespace quovix::seams::native_feedback
