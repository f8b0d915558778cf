// A boolean failure recorder of its own for tests of the boolean pieces.
#pragma once

#include <vector>

#include "tessik/geometry/router/processor.hpp"

namespace tessik::test {

struct BooleanRecorder : geometry::router::processor::BooleanRecorder {
    geometry::BoolFailureList list;
    geometry::BoolFailureList& failure_list() override { return list; }
    std::vector<geometry::BoolFailure> failures() { return *list.borrow(); }
    std::vector<geometry::router::diagnostics::BoolFailureKind> kinds() {
        std::vector<geometry::router::diagnostics::BoolFailureKind> out;
        for (const auto& f : failures()) out.push_back(f.reason.kind());
        return out;
    }
};

} // namespace tessik::test
