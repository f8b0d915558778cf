// Text labels pinned to elements in the native view. The page names elements by global id; the
// labels reach the renderer as (renderer model number, express id) pairs through the model
// registry, and each call replaces the renderer's whole label set.
#pragma once

#include "viewer/native_renderer/render_commands.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::panel_state {

struct ModelRecord;
class SharedState;

inline constexpr std::uint32_t DEFAULT_LABEL_TEXT_COLOR = 0x111827;
inline constexpr std::uint32_t DEFAULT_LABEL_BACKGROUND = 0xFFFFFF;

// One requested label: the element's global id and its lines, top to bottom.
struct LabelItem {
    std::int64_t id = 0;
    std::vector<std::string> lines;
};

// "#RRGGBB" (hexadecimal digits in either case, white space around it allowed) as 0xRRGGBB;
// anything else is `fallback`.
std::uint32_t parse_label_color(std::string_view text, std::uint32_t fallback);
// The lines joined with one line feed between neighbours.
std::string label_text(std::span<const std::string> lines);
// The labels of the items that have lines and whose id lies in a registered model's range, in
// the items' order.
std::vector<native_renderer::LabelSpec> label_specs(std::span<const ModelRecord> models,
                                                    std::span<const LabelItem> items);

// Replaces the renderer's labels with those of `items`. A malformed colour falls back to its
// default; without `background_enabled` the labels have no background. Without a hub no id
// can be placed, so the labels are cleared.
void native_labels_set(SharedState* state, std::span<const LabelItem> items,
                       std::string_view text_color, std::string_view background_color,
                       bool background_enabled);

// native_labels_set, on the hub registered with manage().
void register_label_commands(ipc::Dispatcher& dispatcher);

} // namespace quovix::panel_state
