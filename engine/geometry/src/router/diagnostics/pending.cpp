/*
 * Moves diagnostics out of the capture records into a held value and later notes them there again.
 */
#include "tessik/geometry/router/diagnostics/pending.hpp"

#include "processors/capture.hpp"

namespace tessik::geometry::router::diagnostics::pending {

Pending Pending::take_current() {
    Pending out;
    out.reports.curve_capped = processors::capture::curve_capped();
    out.reports.refused_faces = processors::capture::take_face_refused();
    for (auto& d : processors::capture::take_parts_dropped())
        out.reports.dropped_parts.emplace_back(std::move(d.what), d.count);
    // Clearing comes last, since the capped flag above is only read, not taken.
    processors::capture::clear_records();
    return out;
}

void Pending::publish() && {
    if (reports.curve_capped) processors::capture::note_curve_capped();
    for (const core::IfcType& type : reports.refused_faces)
        processors::bounds::note_face_refused(type);
    for (const auto& [what, count] : reports.dropped_parts)
        processors::bounds::note_parts_dropped(what, count);
}

void PendingDiagnosticState::publish_pending() {
    // The exchange leaves the state empty, so a second call publishes nothing.
    Pending{std::exchange(reports, {})}.publish();
}

Scope::~Scope() {
    // The inner records must be taken before the outer ones are republished, or both would land in
    // this state.
    state_.reports = Pending::take_current().reports;
    if (outer_) std::move(*outer_).publish();
}

} // namespace tessik::geometry::router::diagnostics::pending
