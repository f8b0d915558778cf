// Per-thread processor notes (refused face types, the capped-curve flag), kept per element. An
// element's work can be suspended and resumed on a thread that handled other elements meanwhile;
// each element gets its own notes back and never sees another's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessik/core/generated/schema.hpp"

namespace tessik::geometry::router::diagnostics::pending {

struct SourceReports {
    std::vector<core::IfcType> refused_faces;
    // Parts left out, as (what and why, count).
    std::vector<std::pair<std::string, std::uint64_t>> dropped_parts;
    bool curve_capped = false;
    bool operator==(const SourceReports&) const = default;
};

// A snapshot of the thread's state.
struct Pending {
    SourceReports reports;

    // The thread's current state; the thread's list is left empty and its flag cleared.
    static Pending take_current();
    // Merged into the thread's state: a set flag sets it (a clear one never clears it), refused
    // types are added unless present.
    void publish() &&;
};

// What an element keeps between its epochs.
struct PendingDiagnosticState {
    SourceReports reports;
    // Moves the content out and publishes it.
    void publish_pending();
};

// While alive, the thread's state belongs to one element. Ending it stores what the thread holds
// into the element's state and restores the outer snapshot.
class Scope {
public:
    Scope(Pending outer, PendingDiagnosticState& state) : outer_(std::move(outer)), state_(state) {}
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

private:
    std::optional<Pending> outer_;
    PendingDiagnosticState& state_;
};

} // namespace tessik::geometry::router::diagnostics::pending
