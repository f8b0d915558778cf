// The execution of one host part's opening cut: the effects it records, and the capture that
// turns the kernel's failures into a host-failure effect.
#pragma once

#include <cstdint>

#include "program/effects.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/exclusive_cell.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/telemetry_transaction.hpp"

namespace tessik::geometry::program::execute {

class Execution {
public:
    explicit Execution(std::uint8_t quality) : quality_(quality) {}

    // Each record holds the guard only for its append; recording while the guard is held
    // elsewhere stops the program.
    void record_rect_fast(const rect_fast::RectFastStats& stats);
    void record_host_cut_effect(std::uint32_t host, std::uint64_t before, std::uint64_t after,
                                std::uint64_t applied,
                                std::optional<router::diagnostics::HostBbox> box);
    void record_void_consumed_host(std::uint32_t host);
    void record_host_failures(std::uint32_t host, std::vector<BoolFailure> failures);
    // Appends every effect of a staged execution, in order.
    void accept(Execution&& staged);

    effects::EffectSet take_effects() { return effects_.take(); }
    // Exclusive access to the recorded effects, for steps that take back a losing attempt's
    // effects; held only briefly, never across a nested cut.
    ExclusiveCell<effects::EffectSet>::Borrow borrow_effects() { return effects_.borrow(); }
    std::uint8_t quality() const { return quality_; }

private:
    ExclusiveCell<effects::EffectSet> effects_;
    std::uint8_t quality_;
};

// While alive, the kernel records into `failures`; on destruction the captured failures become
// one host-failure effect of the execution (nothing when there are none).
class FailureCapture {
public:
    FailureCapture(Execution& execution, BoolFailureList& failures, std::uint32_t host)
        : execution_(execution), failures_(failures), host_(host) {}
    FailureCapture(const FailureCapture&) = delete;
    FailureCapture& operator=(const FailureCapture&) = delete;
    ~FailureCapture();

private:
    Execution& execution_;
    BoolFailureList& failures_;
    std::uint32_t host_;
};

// A cut's outcome with what it recorded: applied to the router only when the void control
// accepts it.
struct NumericalOutcome {
    Mesh mesh;
    effects::EffectSet effects;
    telemetry_transaction::EffectSet events;

    // Publishes the effects and commits the telemetry, then returns the mesh; under a stopped
    // execution account only the host-failure effects are published and the stop is returned.
    Result<Mesh> publish(router::GeometryRouter& router) &&;
};

} // namespace tessik::geometry::program::execute
