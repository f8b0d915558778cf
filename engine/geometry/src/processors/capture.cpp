/*
 * Keeps per-thread records of refused face types, dropped parts and a capped curve, and lets a
 * Scope separate what is raised inside it from what was there before. Opening a Scope sets the
 * existing records aside and starts empty; finish hands back the new ones and reinstates the old.
 * A Scope destroyed without finish merges both sets, older first. These paths share take_all and
 * put_back.
 */
#include "processors/capture.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tessik::geometry::processors {

namespace {

using construction::reports::DroppedParts;

struct Records {
    std::vector<core::IfcType> face_refused;
    std::vector<DroppedParts> dropped;
    bool curve_capped = false;
};

// One set per thread, so a Scope sees only what its own thread raises and has to end on the thread
// that opened it.
thread_local Records RECORDS;

// Keeps the order in which types were first seen.
void append_unique(std::vector<core::IfcType>& list, const core::IfcType& type) {
    const bool listed = std::any_of(list.begin(), list.end(), [&](const core::IfcType& t) {
        return construction::reports::same_type(t, type);
    });
    if (!listed) list.push_back(type);
}

struct Taken {
    std::vector<core::IfcType> types;
    bool capped = false;
    std::vector<DroppedParts> dropped;
};

// Reads and clears all records.
Taken take_all() {
    Taken out{std::move(RECORDS.face_refused), RECORDS.curve_capped, std::move(RECORDS.dropped)};
    // A moved-from vector has no guaranteed content, so it is cleared explicitly.
    RECORDS.face_refused.clear();
    RECORDS.dropped.clear();
    RECORDS.curve_capped = false;
    return out;
}

void put_back(const std::vector<core::IfcType>& types, bool capped,
              const std::vector<DroppedParts>& dropped = {}) {
    // The flag is only ever raised here, so putting back an uncapped set does not wipe a cap noted
    // meanwhile. The lists are replayed through the note functions, which drop repeated types.
    if (capped) RECORDS.curve_capped = true;
    for (const core::IfcType& t : types) bounds::note_face_refused(t);
    for (const DroppedParts& d : dropped) bounds::note_parts_dropped(d.what, d.count);
}

} // namespace

void bounds::note_face_refused(const core::IfcType& type) {
    append_unique(RECORDS.face_refused, type);
}

void bounds::note_parts_dropped(std::string_view what, std::uint64_t count) {
    construction::reports::add_dropped(RECORDS.dropped, what, count);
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
std::vector<DroppedParts> take_parts_dropped() {
    std::vector<DroppedParts> out = std::move(RECORDS.dropped);
    RECORDS.dropped.clear();
    return out;
}
void clear_records() {
    take_all();
}

Scope::Scope() {
    Taken saved = take_all();
    saved_types_ = std::move(saved.types);
    saved_capped_ = saved.capped;
    saved_dropped_ = std::move(saved.dropped);
}

Scope::~Scope() {
    // After finish the saved records are already back, so there is nothing left to merge.
    if (!active_) return;
    Taken current = take_all();
    put_back(saved_types_, saved_capped_, saved_dropped_);
    put_back(current.types, current.capped, current.dropped);
}

ConstructionReports Scope::finish() {
    // A Scope can be finished once; a second call aborts the process.
    if (!active_) {
        std::fputs("active capture\n", stderr);
        std::abort();
    }
    // Must come before put_back, or the outer records would end up in this Scope's report.
    Taken raised = take_all();
    active_ = false;
    put_back(saved_types_, saved_capped_, saved_dropped_);
    saved_types_.clear();
    saved_dropped_.clear();
    ConstructionReports reports;
    reports.refused_types = std::move(raised.types);
    reports.capped = raised.capped;
    reports.dropped = std::move(raised.dropped);
    return reports;
}

// Merges a finished report in as if it had been raised earlier: a report of [A] over current [B,
// A] leaves [A, B].
void restore_before_current(ConstructionReports reports) {
    Taken current = take_all();
    put_back(reports.refused_types, reports.capped, reports.dropped);
    put_back(current.types, current.capped, current.dropped);
}

} // namespace capture

} // namespace tessik::geometry::processors
