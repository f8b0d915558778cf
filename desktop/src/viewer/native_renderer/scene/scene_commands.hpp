// The renderer commands that make the view follow the shared state: the
// selection and hover, the scene effects to recompute, projection and theme, grids, the
// point-cloud display, the precise mode, markup, mouse bindings and appearance. The calls that
// send them are in api_scene.hpp; protocol.hpp puts them into RenderCommand.
#pragma once

#include "state/panel_state/element_pair.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quovix::native_renderer {

// How the renderer names an element (model number, express id): the hub's record.
using ElementPair = panel_state::ElementPair;

// A hub value handed on whole; values in the hub never change once stored, so the command
// shares it instead of copying it.
using SharedJson = std::shared_ptr<const nlohmann::json>;

namespace command {
// Recompute the scene effects (colours, filters, ghosting, the clash clip box, deletions).
struct SceneEffects {};
struct Selection {
    std::optional<ElementPair> primary;
    std::vector<ElementPair> elements;
    std::uint64_t frame_seq = 0;
};
struct Hover {
    std::optional<ElementPair> element;
};
struct Projection {
    bool orthographic = false;
};
struct Theme {
    bool dark = true;
};
// The enabled grid options.
struct GridOptions {
    std::set<std::string> visible;
};
// Eye-dome lighting of point clouds.
struct PointEdl {
    bool enabled = true;
    float strength = 1.0f;
};
// The point classes shown; nothing shows them all.
struct PointClasses {
    std::optional<std::vector<std::uint8_t>> classes;
};
struct PointStyle {
    std::uint8_t mode = 0; // 0-5
    float size = 5.0f;
};
struct Precise {
    bool on = false;
};
struct Markup {
    SharedJson value;
};
struct MouseBindings {
    SharedJson value;
};
struct Appearance {
    SharedJson value;
};
} // namespace command

} // namespace quovix::native_renderer
