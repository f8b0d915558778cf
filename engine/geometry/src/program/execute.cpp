#include "tessik/geometry/program/execute.hpp"

#include "tessik/geometry/stand_ins.hpp"

namespace tessik::geometry::program::execute {

void Execution::record_rect_fast(const rect_fast::RectFastStats& stats) {
    effects_.borrow()->push({0, stats});
}

void Execution::record_host_cut_effect(std::uint32_t host, std::uint64_t before,
                                       std::uint64_t after, std::uint64_t applied,
                                       std::optional<router::diagnostics::HostBbox> box) {
    effects_.borrow()->push({host, effects::HostCutEffect{before, after, applied, box}});
}

void Execution::record_void_consumed_host(std::uint32_t host) {
    effects_.borrow()->push({host, effects::VoidConsumedHost{}});
}

void Execution::record_host_failures(std::uint32_t host, std::vector<BoolFailure> failures) {
    effects_.borrow()->push({host, effects::HostFailures{std::move(failures)}});
}

void Execution::accept(Execution&& staged) {
    effects::EffectSet taken = staged.take_effects();
    effects_.borrow()->append(std::move(taken));
}

FailureCapture::~FailureCapture() {
    std::vector<BoolFailure> captured = failures_.take();
    if (!captured.empty()) execution_.record_host_failures(host_, std::move(captured));
}

Result<Mesh> NumericalOutcome::publish(router::GeometryRouter& router) && {
    TESSIK_STAND_IN("program::execute::NumericalOutcome::publish");
    // No execution account can be installed yet, so the outcome is never stopped.
    std::move(effects).publish(router);
    std::move(events).commit();
    return std::move(mesh);
}

} // namespace tessik::geometry::program::execute
