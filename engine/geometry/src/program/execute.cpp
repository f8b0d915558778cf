/*
 * Records what a host's cut did, merges staged work into its parent, and finally either publishes
 * everything or, after a stop, only the failures.
 */
#include "program/execute.hpp"

#include "tessik/geometry/resource/resource.hpp"

namespace tessik::geometry::program::execute {

void Execution::record_rect_fast(const rect_fast::RectFastStats& stats) {
    // These statistics belong to no host, so the id is a plain 0.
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

// The staged effects are taken out before this execution's guard is borrowed, so the guard covers
// just the append.
void Execution::accept(Execution&& staged) {
    effects::EffectSet taken = staged.take_effects();
    effects_.borrow()->append(std::move(taken));
}

// Runs on early returns too. It records through the execution, so no guard from `borrow_effects`
// may be alive at this point.
FailureCapture::~FailureCapture() {
    std::vector<BoolFailure> captured = failures_.take();
    if (!captured.empty()) execution_.record_host_failures(host_, std::move(captured));
}

// The stop is checked before anything is published; on a stop the telemetry stays uncommitted and
// the mesh is dropped.
Result<Mesh> NumericalOutcome::publish(router::GeometryRouter& router) && {
    if (std::optional<core::ProgramStop> stop = resource::check_current()) {
        // A stopped cut is abandoned: its failures are still facts about the host, but its
        // statistics, cut records and events describe work that is thrown away.
        std::move(effects).keep_host_failures().publish(router);
        return std::unexpected(Error(std::move(*stop)));
    }
    std::move(effects).publish(router);
    std::move(events).commit();
    return std::move(mesh);
}

} // namespace tessik::geometry::program::execute
