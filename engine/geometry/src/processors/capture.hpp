// Per-thread construction records (refused face types, the capped-curve flag) and the capture
// that attributes to one processor step exactly the records that step raised. Scopes nest: each
// sets the records of earlier work aside and puts them back when it finishes.
#pragma once

#include <utility>
#include <vector>

#include "construction/reports.hpp"
#include "tessik/core/generated/schema.hpp"

namespace tessik::geometry::processors::bounds {

// Appends the type to the thread's refused-face list unless an equal type is listed.
void note_face_refused(const core::IfcType& type);
// Counts `count` parts of an item left out for the reason that `what` names.
void note_parts_dropped(std::string_view what, std::uint64_t count);

// Notes the type when the result is an error; returns the result unchanged.
template <class R>
R noting_refusal(const core::IfcType& type, R result) {
    if (!result) note_face_refused(type);
    return result;
}

} // namespace tessik::geometry::processors::bounds

namespace tessik::geometry::processors::capture {

using construction::ConstructionReports;

// The thread's records as they stand (copies), for diagnostics and tests.
std::vector<core::IfcType> face_refused();
bool curve_capped();
// Raised by the curve samplers when a curve hits its degree or control-point cap.
void note_curve_capped();
// Takes and empties the refused-face list (the product diagnostics' read).
std::vector<core::IfcType> take_face_refused();
// Takes and empties the counts of dropped parts.
std::vector<construction::reports::DroppedParts> take_parts_dropped();
// Empties both records (before an item's first source step).
void clear_records();

class Scope {
public:
    // Sets the current records aside.
    Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    // An unfinished scope merges: the records of before, then those raised in it.
    ~Scope();

    // The records raised since the scope opened; the records of before are restored. Finishing
    // twice stops the program ("active capture").
    ConstructionReports finish();

private:
    bool active_ = true;
    std::vector<core::IfcType> saved_types_;
    std::vector<construction::reports::DroppedParts> saved_dropped_;
    bool saved_capped_ = false;
};

// Runs one step inside a scope and returns its result with the records it raised.
template <class Step>
auto capture(Step&& step) -> std::pair<decltype(std::forward<Step>(step)()), ConstructionReports> {
    Scope scope;
    auto result = std::forward<Step>(step)();
    ConstructionReports reports = scope.finish();
    return {std::move(result), std::move(reports)};
}

// Puts reports back into the thread's records ahead of the current ones, so that nothing held
// by an abandoned step is lost.
void restore_before_current(ConstructionReports reports);

} // namespace tessik::geometry::processors::capture
