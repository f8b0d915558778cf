// The renderer commands that drive the view directly: labels, sections, entity visibility and
// colour, screenshots, camera poses, BCF viewpoints and the cancelling of loads. The calls that
// build and send them are in api_commands.hpp; protocol.hpp puts them into RenderCommand.
#pragma once

#include "viewer/native_renderer/records.hpp"
#include "base/runtime/oneshot.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quovix::native_renderer {

// One text label pinned to an element: the element's renderer model number and express id,
// and its lines joined by line feeds.
struct LabelSpec {
    std::uint32_t model = 0;
    std::uint32_t express_id = 0;
    std::string text;
    bool operator==(const LabelSpec&) const = default;
};

// A section plane along a model axis at a fraction of the model's extent.
struct AxisPlane {
    std::uint8_t axis = 0;
    float fraction = 0.0f;
    bool flip = false;
    bool operator==(const AxisPlane&) const = default;
};
// A section box inset from the model's bounds by a fraction.
struct SectionBox {
    float inset = 0.0f;
    bool operator==(const SectionBox&) const = default;
};
struct ClearPlane {
    bool operator==(const ClearPlane&) const = default;
};
struct ClearBox {
    bool operator==(const ClearBox&) const = default;
};
// A plane of any orientation, placed at a fraction along its normal through the model.
struct OrientedPlane {
    Vec3 normal{};
    float fraction = 0.0f;
    bool flip = false;
    bool caps = false;
    bool operator==(const OrientedPlane&) const = default;
};
// A plane of any orientation through a given point.
struct AnchoredPlane {
    Vec3 normal{};
    Vec3 point{};
    float fraction = 0.0f;
    bool flip = false;
    bool caps = false;
    bool operator==(const AnchoredPlane&) const = default;
};
using SectionCommand =
    std::variant<AxisPlane, SectionBox, ClearPlane, ClearBox, OrientedPlane, AnchoredPlane>;

enum class EntityAction { hide, show, isolate, color, show_all, clear_colors, xray_on, xray_off };
using Rgb = std::array<std::uint8_t, 3>;
// The actions on listed elements carry their ids (and "color" its rgb; the x-ray actions come
// from the hub only); show_all and clear_colors carry none. `model`: the renderer model number the
// ids belong to, if given.
struct EntityCommand {
    EntityAction action = EntityAction::show_all;
    std::vector<std::uint32_t> ids;
    std::optional<Rgb> rgb;
    std::optional<std::uint32_t> model;
    bool operator==(const EntityCommand&) const = default;
};

template <class T>
using Answer = runtime::OneshotSender<std::expected<T, std::string>>;

namespace command {
// Replaces every label of the view; no answer.
struct Labels {
    std::vector<LabelSpec> labels;
    std::uint32_t text_color = 0;
    std::optional<std::uint32_t> background;
};
struct Section {
    SectionCommand section;
};
struct Entities {
    EntityCommand entities;
};
// Writes the next frame to a PNG file.
struct Screenshot {
    std::string path;
    Answer<ScreenshotInfo> answer;
};
struct CameraPoseGet {
    Answer<CameraPoseV1> answer;
};
struct CameraPoseSet {
    CameraPoseV1 pose;
    Answer<void> answer;
};
struct BcfApply {
    BcfScene scene;
    Answer<void> answer;
};
// Drops the geometry being loaded for these renderer model numbers.
struct CancelLoads {
    std::vector<std::uint32_t> models;
};
} // namespace command

} // namespace quovix::native_renderer
