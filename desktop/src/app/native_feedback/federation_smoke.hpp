// The federation GUI smoke: an IFCX model, a relocated IFC and a point cloud opened together and
// driven through the side panels as a user would: a model tag typed in the file card, IFCX overlay
// layers added, switched, reordered and removed (and a layer file that does not exist refused
// without touching the scene), each model moved in its placement form, the moves committed,
// undone and redone, and the federation saved and reopened with the same placements, tag, layers
// and entity ids. The pure parts (the element table's minimum, the fixture texts, the setup's
// model entries, the readiness report) are apart so that tests reach them without a window.
#pragma once

#include "app/native_feedback/driver.hpp"
#include "state/panel_state/hub.hpp"

#include <array>
#include <cstdint>
#include "app/native_feedback/geometry_table.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_feedback {

inline constexpr std::string_view MISSING_BOUNDS = "Missing native geometry bounds";
inline constexpr std::string_view ARTIFACT_REQUIRED = "Artifact directory required";
inline constexpr std::string_view SURVEY_XYZ =
    "500001 5400000 10\n500002 5400001 11\n500003 5400002 12\n";
inline constexpr std::string_view RELEASE_PLACEMENT = "#20=IFCLOCALPLACEMENT($,#13);";
inline constexpr std::string_view LOCATED_PLACEMENT =
    "#16=IFCCARTESIANPOINT((500000.,5400000.,10.));\n#17=IFCAXIS2PLACEMENT3D(#16,#11,#12);\n"
    "#20=IFCLOCALPLACEMENT($,#17);";
inline constexpr std::string_view NO_RELEASE_PLACEMENT =
    "Release test model has no placement #20 to relocate";
inline constexpr std::string_view FIRE_RATING_KEY = "bsi::ifc::v5a::Pset_WallCommon::FireRating";
inline constexpr std::string_view FIRE_RATING = "L14-90";

using WorldMin = std::array<double, 3>;

namespace federation {

// The smallest world x, y and z over the element boxes of an element geometry table. The table
// is read only within its length: a header or element run it does not hold is refused.
std::expected<WorldMin, std::string> world_min_of(std::span<const std::uint8_t> table);
// The same over the renderer's table of the record's model.
std::expected<WorldMin, std::string> world_min(const panel_state::ModelRecord& record);

// The release model with its site placement moved to the far world position.
std::expected<std::string, std::string> located_text(std::string_view release);
// The overlay layer that gives the IFCX wall its fire rating (compact, keys sorted).
std::string fire_ifcx_text();

// Three ready models and no load pending in the renderer's tool report.
bool ready_models(const Json& report, std::int64_t count);

// Each of the first min(actual, expected) minima within 0.03 of its expected value on every axis;
// an unavailable minimum does not match.
bool minima_match(const std::vector<std::expected<WorldMin, std::string>>& actual,
                  const std::vector<WorldMin>& expected);

} // namespace federation

// One entry per registry record for a federation setup file: order, name, path, tag, layers (null
// when there are none) and the transform the edit snapshot `edits` holds for the record's id.
Json federation_model_entries(const std::vector<panel_state::ModelRecord>& models,
                              const Json& edits);

CheckResult federation_smoke(shell::App& app);

} // namespace quovix::native_feedback
