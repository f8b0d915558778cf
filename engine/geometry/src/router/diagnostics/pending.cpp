#include "tessik/geometry/router/diagnostics/pending.hpp"

#include <algorithm>

namespace tessik::geometry::router::diagnostics::pending {

namespace {
thread_local std::vector<core::IfcType> FACE_REFUSED;
thread_local bool CURVE_CAPPED = false;

void add_unique(std::vector<core::IfcType>& list, const core::IfcType& type) {
    if (std::find(list.begin(), list.end(), type) == list.end()) list.push_back(type);
}
} // namespace

std::vector<core::IfcType>& face_refused() {
    return FACE_REFUSED;
}

bool& curve_capped() {
    return CURVE_CAPPED;
}

void note_face_refused(const core::IfcType& type) {
    add_unique(FACE_REFUSED, type);
}

Pending Pending::take_current() {
    Pending out;
    out.reports.curve_capped = std::exchange(CURVE_CAPPED, false);
    out.reports.refused_faces = std::exchange(FACE_REFUSED, {});
    return out;
}

void Pending::publish() && {
    if (reports.curve_capped) CURVE_CAPPED = true;
    for (const core::IfcType& type : reports.refused_faces) add_unique(FACE_REFUSED, type);
}

void PendingDiagnosticState::publish_pending() {
    Pending{std::exchange(reports, {})}.publish();
}

Scope::~Scope() {
    state_.reports = Pending::take_current().reports;
    if (outer_) std::move(*outer_).publish();
}

} // namespace tessik::geometry::router::diagnostics::pending
