// Which element labels show each frame, where, and which win where they would overlap: the
// selected or hovered element's label first, then the nearer, then the earlier in the list. The
// renderer hands in what it knows of the scene through `LabelScene`; the result is the text
// items the overlay draws, in drawing priority order.
#pragma once

#include "viewer/native_renderer/interaction/screen.hpp"
#include "viewer/native_renderer/labels/native_labels.hpp"
#include "viewer/native_renderer/overlays/native_text.hpp"
#include "viewer/native_renderer/render_commands.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quovix::native_renderer::labels {

using interaction::Box;
using interaction::Screen;
using Slot = std::uint32_t;

// Labels from the page beyond this many candidates never reach the layout.
inline constexpr std::size_t MAX_LABEL_CANDIDATES = 5000;
// Drawn round the text when the labels have no background.
inline constexpr native_text::Rgba LABEL_HALO{0.0f, 0.0f, 0.0f, 0.35f};

struct LabelStyle {
    bool background_enabled = false;
    native_text::Rgba background{};
    native_text::Rgba text{};
};

struct LabelCandidate {
    std::size_t index = 0; // in the label list
    float x = 0.0f;
    float y = 0.0f;
    float distance_sq = 0.0f; // from the camera eye
    bool flagged = false;     // selected or hovered
    bool operator==(const LabelCandidate&) const = default;
};

// The section as it cuts the geometry: the half-space n . p > d is cut away, and so is
// everything outside the clip box.
struct SectionCut {
    struct Plane {
        Vec3 normal{};
        float offset = 0.0f;
    };
    std::optional<Plane> plane;
    std::optional<Box> clip;
    bool cuts(const Vec3& point) const;
};

// What the labels read of the renderer.
struct LabelScene {
    std::function<std::optional<Slot>(std::uint32_t model, std::uint32_t express_id)> slot_of;
    std::function<std::optional<Vec3>(Slot)> centre;
    std::function<bool(Slot)> hidden;  // by its entity-state flags
    std::function<bool(Slot)> flagged; // selected or hovered
    SectionCut cut;
    Screen screen;
    Vec3 eye{};
};

// Whether an entity-state word hides its element: any of 0x80, 0x20, 0x02, 0x01 in its top byte.
bool state_hides(std::uint32_t state);

// The candidates that survive the filters, in list order.
std::vector<LabelCandidate> collect_candidates(const std::vector<LabelSpec>& labels,
                                               const LabelScene& scene);
// Flagged first, then nearer (NaN last), then earlier; at most MAX_LABEL_CANDIDATES kept.
void order_candidates(std::vector<LabelCandidate>& candidates);

// The label's item before layout, at the scale factor `scale`.
native_text::TextItem label_item(const std::string& text, const LabelCandidate& c,
                                 const LabelStyle& style, float scale);

// The screen box of an item, as the overlay will draw it; it holds the item's position.
using ItemBounds = std::function<native_labels::Rect(const native_text::TextItem&)>;

// Greedy layout of ordered candidates over `area` with a margin of 6 x scale: the items kept,
// in candidate order.
std::vector<native_text::TextItem> lay_out_labels(const std::vector<LabelSpec>& labels,
                                                  const std::vector<LabelCandidate>& ordered,
                                                  const LabelStyle& style,
                                                  const native_labels::Rect& area, float scale,
                                                  const ItemBounds& bounds);

// The whole pass: filter, order, lay out.
std::vector<native_text::TextItem> label_items(const std::vector<LabelSpec>& labels,
                                               const LabelScene& scene, const LabelStyle& style,
                                               float scale, const ItemBounds& bounds);

// The centres of instanced elements, rebuilt only when the number of instances changes (a
// model loaded or removed), so that a frame does not walk every instance.
struct InstanceCentres {
    std::unordered_map<Slot, Vec3> centres;
    std::optional<std::size_t> built_for;

    // `build` gives (slot, centre) pairs; of several for one slot the last wins.
    void refresh(std::size_t instance_total,
                 const std::function<std::vector<std::pair<Slot, Vec3>>()>& build);
    std::optional<Vec3> find(Slot slot) const;
};

// An element's anchor: the centre of its element box when it has one, else its instance centre.
std::optional<Vec3> label_centre(const std::optional<Box>& element_box,
                                 const InstanceCentres& instances, Slot slot);

} // namespace quovix::native_renderer::labels
