/*
 * Gives the unbuilt checks a body that leaves a record and then fails with a text naming what is
 * not built. The app parameter is unused throughout. Two helpers do the work: the harness checks
 * take their text from the check's enum value, while the smoke steps build theirs from the
 * recorded name.
 */
#include "app/seams/harness.hpp"

#include "app/harness/switches.hpp"
#include "app/seams/record.hpp"

namespace quovix::seams {
namespace {

// A step of the smoke sequence not built yet fails with its own name.
harness::CheckResult step_not_built(std::string_view name) {
    // The same name serves the record and the error, for example "native_feedback::grids_smoke is
    // not built yet", so the two can be matched.
    record(name);
    return std::unexpected(std::string(name) + " is not built yet");
}

} // namespace
} // namespace quovix::seams

namespace quovix::seams::harness {
namespace {

using quovix::harness::Check;

// The seam name goes only into the record and the error text comes from the check, so a caller
// must pass two that belong together. The text function is fully qualified because plain harness
// would name the enclosing namespace here.
CheckResult not_built(std::string_view seam, Check check) {
    record(seam);
    return std::unexpected(quovix::harness::not_built_text(check));
}

} // namespace

CheckResult label_test(shell::App&) {
    return not_built("harness::label_test", Check::Labels);
}
CheckResult close_test(shell::App&) {
    return not_built("harness::close_test", Check::Close);
}
CheckResult residency_pressure_test(shell::App&) {
    return not_built("harness::residency_pressure_test", Check::ResidencyPressure);
}
CheckResult spill_reload_test(shell::App&) {
    return not_built("harness::spill_reload_test", Check::SpillReload);
}
CheckResult bcf_panel_test(shell::App&) {
    return not_built("harness::bcf_panel_test", Check::BcfPanel);
}
CheckResult sun_panel_test(shell::App&) {
    return not_built("harness::sun_panel_test", Check::SunPanel);
}
CheckResult stream_test(shell::App&) {
    return not_built("harness::stream_test", Check::Stream);
}
CheckResult soak_test(shell::App&) {
    return not_built("harness::soak_test", Check::Soak);
}

} // namespace quovix::seams::harness

namespace quovix::seams::native_feedback {
CheckResult surfaces_smoke(shell::App&) {
    return step_not_built("native_feedback::surfaces_smoke");
}
CheckResult federation_smoke(shell::App&) {
    return step_not_built("native_feedback::federation_smoke");
}
CheckResult open_formats_smoke(shell::App&) {
    return step_not_built("native_feedback::open_formats_smoke");
}
CheckResult smoke_memory_advice(shell::App&) {
    return step_not_built("native_feedback::smoke_memory_advice");
}
CheckResult grids_smoke(shell::App&) {
    return step_not_built("native_feedback::grids_smoke");
}
CheckResult tool_ui_smoke(shell::App&) {
    return step_not_built("native_feedback::tool_ui_smoke");
}
} // namespace quovix::seams::native_feedback
