#include "app/seams/harness.hpp"

#include "app/seams/record.hpp"

namespace quovix::seams {
namespace {

// A step of the smoke sequence not built yet fails with its own name.
harness::CheckResult step_not_built(std::string_view name) {
    record(name);
    return std::unexpected(std::string(name) + " is not built yet");
}

} // namespace
} // namespace quovix::seams

namespace quovix::seams::harness {

CheckResult smoke_new_features(shell::App&) {
    return step_not_built("harness::smoke_new_features");
}

} // namespace quovix::seams::harness

namespace quovix::seams::tables_window {
harness::CheckResult smoke_test(shell::App&) {
    return step_not_built("tables_window::smoke_test");
}
} // namespace quovix::seams::tables_window

namespace quovix::seams::native_feedback {
CheckResult smoke_test(shell::App&) {
    return step_not_built("native_feedback::smoke_test");
}
} // namespace quovix::seams::native_feedback
