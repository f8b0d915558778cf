// Presentation layers: the layer names that IfcPresentationLayerAssignment records give
// representations and representation items, and the memo of layer searches over shape
// representations (a found name belongs to the representation where it was found and to the
// representations that reached it through mapped items).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tessik/core/decoder.hpp"
#include "tessik/core/id_map.hpp"

namespace tessik::processing::color_layer {

// Assigned representation or item express id to its layer name.
using LayerMap = core::IdMap<std::string>;
// Representation express id to the layer found there, or none when the search found none.
using LayerMemo = core::IdMap<std::optional<std::string>>;
// Representation express id to the representation it was first reached from.
using ParentLinks = core::IdMap<std::uint32_t>;

// Enters the assignment's name for each assigned item that has none yet: an item assigned to
// several layers keeps the first in file order. An assignment without a name adds nothing.
void collect_presentation_layer_assignments(LayerMap& layers,
                                            const core::DecodedEntity& assignment);

// Records a search that found `name` at representation `hit`: the visited representations on
// the chain from `hit` up through the parent links get the name, every other visited one none.
// `visited` is used up.
void memoise_hit(std::uint32_t hit, const std::string& name, const ParentLinks& parents,
                 core::IdSet& visited, LayerMemo& memo);

// The layer of a shape representation: its own assignment, an item's, or one found through
// mapped items; the search's outcome is memoised.
std::optional<std::string> search_representation(std::uint32_t representation,
                                                 const LayerMap& layers, LayerMemo& memo,
                                                 core::EntityDecoder& decoder);

} // namespace tessik::processing::color_layer
