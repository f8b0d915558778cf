// Shared pieces of the plane-weld tests: a fresh operation budget, bitwise soup comparison and
// the weld faces of a host.
#pragma once

#include <cstring>
#include <vector>

#include "kernel/plane_weld/selection.hpp"
#include "kernel/soup.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace tessik::test::plane_weld {

using geometry::kernel::NearBand;
using geometry::kernel::Soup;
using geometry::kernel::Tri;
using geometry::kernel::plane_weld::selection::Face;

// The budget of one fresh operation, with every cap unlimited; the thread's values come back
// when it ends.
struct FreshBudget {
    geometry::kernel::budget::ThreadValues saved = geometry::kernel::budget::current_values();
    FreshBudget() {
        geometry::kernel::budget::load_values({});
        geometry::kernel::budget::begin();
    }
    ~FreshBudget() { geometry::kernel::budget::load_values(saved); }
    FreshBudget(const FreshBudget&) = delete;
    FreshBudget& operator=(const FreshBudget&) = delete;
};

// Bit for bit, -0.0 and +0.0 apart.
inline bool same_bits(const Soup& a, const Soup& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Tri)) == 0;
}

inline Soup concat(Soup a, const Soup& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The weld faces of the host, in order, degenerate triangles dropped.
inline std::vector<Face> faces_of(const std::vector<Tri>& host, const NearBand& scale) {
    std::vector<Face> out;
    for (const Tri& t : host)
        if (auto f = Face::create(t, scale)) out.push_back(*f);
    return out;
}

} // namespace tessik::test::plane_weld
