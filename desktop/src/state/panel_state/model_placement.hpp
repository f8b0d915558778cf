// A model's placement: one rigid transform with a length-unit factor, its JSON form, and the
// renderer's table of the placements in force.
//
// The transform of a placement turns a model point first about X, then about Y, then about Z
// (world axes through the origin, angles in degrees), and then moves it by the translation
// times lengthUnitScale. The scale applies to the translation only, never to the model.
//
// JSON form: {"tx", "ty", "tz", "rx", "ry", "rz", "lengthUnitScale"} (in this order, each a
// number written in floating-point form), or an array of the same six or seven numbers.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::panel_state {

struct ModelRecord;

// How far a placement may move a model along each axis, in world units (metres): 10,000 km.
// Beyond it the renderer's single-precision positions lose the model entirely, and no real site
// lies further from a project's origin.
inline constexpr double MAX_OFFSET = 1e7;

struct Placement {
    double tx = 0.0;
    double ty = 0.0;
    double tz = 0.0;
    double rx = 0.0; // degrees
    double ry = 0.0;
    double rz = 0.0;
    double length_unit_scale = 1.0;

    // True when the scale is finite and above 0 (subnormals count), the six values are finite,
    // so is every entry of the rotation, and each axis of the scaled translation lies within
    // MAX_OFFSET of the origin.
    bool valid() const;
    // Whether the scaled translation stays within MAX_OFFSET on each axis (false for NaN).
    bool within_reach() const;

    // The rotation R = Rz · Ry · Rx, row by row.
    std::array<double, 9> rotation() const;
    // The 4×4 matrix that places a model point p at R·p + t, row by row.
    std::array<double, 16> matrix() const;
    // `point` placed.
    std::array<double, 3> apply(const std::array<double, 3>& point) const;

    bool operator==(const Placement&) const = default;
};

// Decodes a placement from its JSON form. The six angles and offsets are required, the scale
// defaults to 1.0, any JSON number counts, and another type, a missing member or a member that
// is not one of the seven (or an array of another length) is an error naming what is wrong.
// Members given twice cannot be seen in a parsed value: parse texts with
// parse_json_unique_members.
std::expected<Placement, std::string> placement_from_json(const nlohmann::json& value);
// Parses `text` refusing duplicate members, then decodes it.
std::expected<Placement, std::string> placement_from_json_text(std::string_view text);
// The JSON object in member order, each value a floating-point number.
nlohmann::ordered_json placement_to_json(const Placement& placement);
// Its compact text, e.g. {"tx":1.0,"ty":0.0,...,"lengthUnitScale":1.0}.
std::string placement_json_text(const Placement& placement);

// JSON text parsed as nlohmann does, except that an object naming a member twice is an error
// (nlohmann alone keeps the last), with a message that names the member and where it is.
std::expected<nlohmann::json, std::string> parse_json_unique_members(std::string_view text);

namespace model_placement {

inline constexpr std::string_view INVALID_MAP = "Invalid model placement map";
inline constexpr std::string_view NOT_LOADED = "Placed model is no longer loaded";
inline constexpr std::string_view INVALID_PLACEMENT = "Invalid model placement: ";
inline constexpr std::string_view NOT_FINITE =
    "Model placement values and length unit must be finite";
inline constexpr std::string_view OUT_OF_REACH =
    "Model placement moves the model more than 10,000 km from the origin";

// Checks a placement map (model id → placement) against the open models, member by member in
// ascending name order, stopping at the first fault. {} always passes.
std::expected<void, std::string> validate(const std::vector<ModelRecord>& models,
                                          const nlohmann::json& map);

// Rebuilds the renderer's table from `map`: each registered model with a valid placement in the
// map, keyed by its renderer model number (modelIndex + 1); anything else is skipped. True when
// the table changed, so the loaded geometry must be placed again.
bool reconcile(const std::vector<ModelRecord>& models, const nlohmann::json& map);

// The placement in force for a renderer model number, or the identity placement.
Placement for_renderer(std::uint32_t renderer_model_number);

namespace testing {
// Empties the table, as at start.
void reset();
} // namespace testing

} // namespace model_placement

} // namespace quovix::panel_state
