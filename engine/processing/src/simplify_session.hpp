// One element's meshes replaced by one simplified mesh at a level of detail, for the renderer's
// de-meshing of loaded models and the web view: merged in world space, simplified, and handed
// back both as drawn (relative to a new origin, in the caller's axis convention) and in the
// element's own placement frame in file units.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tessik::processing {

// One mesh of the element as it is drawn.
struct SimplifyPart {
    // Row-major, translation in elements 3, 7 and 11.
    std::optional<std::array<double, 16>> placement;
    // Relative to `origin`.
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<std::uint32_t> indices;
    std::array<double, 3> origin{};
};

struct SimplifiedElement {
    std::vector<float> render_positions;
    std::vector<float> render_normals;
    std::vector<std::uint32_t> render_indices;
    // In the element's placement frame, divided by the unit scale, Z up.
    std::vector<double> local_positions;
    std::vector<std::uint32_t> local_indices;
    std::array<double, 3> render_origin{};
    std::uint32_t triangles_before = 0;
    std::uint32_t triangles_after = 0;
    std::uint32_t cavities_dropped = 0;
};

enum class SimplifyFailure : std::uint8_t {
    NoGeometry = 0,
    MissingPlacement = 1,
    SingularPlacement = 2,
    EmptyResult = 3,
    InvalidUnitScale = 4,
};

// "no-geometry", "missing-placement", "singular-placement", "empty-result",
// "invalid-unit-scale".
std::string_view simplify_failure_text(SimplifyFailure failure);

namespace simplify_session {

// Level 0 and 1 keep half the triangles, 2 a quarter, 3 a tenth, 4 three percent; 5 and above
// give the element's box.
std::expected<SimplifiedElement, SimplifyFailure>
simplify_element(std::span<const SimplifyPart> parts, std::uint8_t level,
                 const std::array<double, 3>& extra_offset, bool y_up, double unit_scale);

} // namespace simplify_session

namespace simplify_math {

// C · M · C⁻¹ for the Y-up to Z-up axis change C; nothing when an element is not finite.
std::optional<std::array<double, 16>> finite_yup_to_zup(const std::array<double, 16>& m);
// One unit normal per vertex, area-weighted; (0, 0, 1) where the triangles have no area.
std::vector<float> averaged_vertex_normals(std::span<const float> positions,
                                           std::span<const std::uint32_t> indices);

} // namespace simplify_math

} // namespace tessik::processing
