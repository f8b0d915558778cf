#include "app/seams/harness.hpp"

#include "app/harness/switches.hpp"
#include "app/seams/record.hpp"

namespace quovix::seams::harness {
namespace {

using quovix::harness::Check;

CheckResult not_built(std::string_view seam, Check check) {
    record(seam);
    return std::unexpected(quovix::harness::not_built_text(check));
}

} // namespace

CheckResult points_test(shell::App&) {
    return not_built("harness::points_test", Check::Points);
}
CheckResult label_test(shell::App&) {
    return not_built("harness::label_test", Check::Labels);
}
CheckResult close_test(shell::App&) {
    return not_built("harness::close_test", Check::Close);
}
CheckResult graphics_test(shell::App&) {
    return not_built("harness::graphics_test", Check::Graphics);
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
CheckResult federation_test(shell::App&) {
    return not_built("harness::federation_test", Check::Federation);
}
CheckResult stream_test(shell::App&) {
    return not_built("harness::stream_test", Check::Stream);
}
CheckResult soak_test(shell::App&) {
    return not_built("harness::soak_test", Check::Soak);
}
CheckResult smoke_test(shell::App&) {
    return not_built("harness::smoke_test", Check::Smoke);
}

} // namespace quovix::seams::harness
