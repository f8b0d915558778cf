// How the renderer names an element, as the hub's translation produces it. A plain record, here
// so that the hub's slot queries and publishers need nothing of the renderer; the renderer's
// scene commands name it as native_renderer::ElementPair.
#pragma once

#include <compare>
#include <cstdint>

namespace quovix::panel_state {

// How the renderer names an element: its model's renderer model number (the registry record's
// modelIndex + 1) and its express id within that model. Local id 0 names no element.
struct ElementPair {
    std::uint32_t model = 0;
    std::uint32_t local = 0;
    bool operator==(const ElementPair&) const = default;
    auto operator<=>(const ElementPair&) const = default;
};

} // namespace quovix::panel_state
