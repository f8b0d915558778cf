// Edge-connected components of one run of near-coplanar facets, and the choice of patches.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "facet_weld/fit.hpp"

namespace tessik::geometry::facet_weld::components {

struct Components {
    std::vector<std::size_t> parent; // per facet of the run
    std::vector<std::size_t> size;
    std::size_t count = 0;
};

// Given the run and its components (facet indices ascending in each, groups ordered by their
// first facet), true when the components are to be fitted separately.
using Eligibility =
    std::function<bool(std::span<const std::size_t>, const std::vector<std::vector<std::size_t>>&)>;
using Projection = std::function<void(std::span<const std::size_t>)>;

// Splits the run (ascending facet indices) into components and calls `project` once per patch:
// the whole run, or every component in order when there are several of two facets or more and
// `separate` agrees.
void for_each(std::span<const std::size_t> run, std::span<const Facet> facets,
              const Eligibility& separate, const Projection& project);

} // namespace tessik::geometry::facet_weld::components
