#include "processors/capture.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tessik::geometry::processors {

namespace {

struct Records {
    std::vector<core::IfcType> face_refused;
    bool curve_capped = false;
};

thread_local Records RECORDS;

void append_unique(std::vector<core::IfcType>& list, const core::IfcType& type) {
    const bool listed = std::any_of(list.begin(), list.end(), [&](const core::IfcType& t) {
        return construction::reports::same_type(t, type);
    });
    if (!listed) list.push_back(type);
}

// Reads and clears both records.
std::pair<std::vector<core::IfcType>, bool> take_all() {
    std::pair<std::vector<core::IfcType>, bool> out{std::move(RECORDS.face_refused),
                                                    RECORDS.curve_capped};
    RECORDS.face_refused.clear();
    RECORDS.curve_capped = false;
    return out;
}

void put_back(const std::vector<core::IfcType>& types, bool capped) {
    if (capped) RECORDS.curve_capped = true;
    for (const core::IfcType& t : types) bounds::note_face_refused(t);
}

} // namespace

void bounds::note_face_refused(const core::IfcType& type) {
    append_unique(RECORDS.face_refused, type);
}

namespace capture {

std::vector<core::IfcType> face_refused() {
    return RECORDS.face_refused;
}
bool curve_capped() {
    return RECORDS.curve_capped;
}
void note_curve_capped() {
    RECORDS.curve_capped = true;
}
std::vector<core::IfcType> take_face_refused() {
    std::vector<core::IfcType> out = std::move(RECORDS.face_refused);
    RECORDS.face_refused.clear();
    return out;
}
void clear_records() {
    take_all();
}

Scope::Scope() {
    auto [types, capped] = take_all();
    saved_types_ = std::move(types);
    saved_capped_ = capped;
}

Scope::~Scope() {
    if (!active_) return;
    auto [current, current_capped] = take_all();
    put_back(saved_types_, saved_capped_);
    put_back(current, current_capped);
}

ConstructionReports Scope::finish() {
    if (!active_) {
        std::fputs("active capture\n", stderr);
        std::abort();
    }
    auto [raised, raised_capped] = take_all();
    active_ = false;
    put_back(saved_types_, saved_capped_);
    saved_types_.clear();
    ConstructionReports reports;
    reports.refused_types = std::move(raised);
    reports.capped = raised_capped;
    return reports;
}

void restore_before_current(ConstructionReports reports) {
    auto [current, current_capped] = take_all();
    put_back(reports.refused_types, reports.capped);
    put_back(current, current_capped);
}

} // namespace capture

} // namespace tessik::geometry::processors
