// Relative-to-centre detection: whether a file's model lies so far from the origin that f32
// positions need a common offset removed, from a small sample of element translations, with the
// placement bounds of the raw file as the fallback.
#include <algorithm>
#include <cmath>

#include "tessik/core/model_bounds.hpp"
#include "tessik/core/parser/geometry_sampling.hpp"
#include "tessik/geometry/representation/select.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::router {

namespace {

constexpr double DISTANT = core::model_bounds::DISTANT_COORDINATE;

bool any_beyond(const std::array<double, 3>& p, double limit) {
    return std::abs(p[0]) > limit || std::abs(p[1]) > limit || std::abs(p[2]) > limit;
}

bool finite(const std::array<double, 3>& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

} // namespace

std::optional<GeometryRouter::RtcDetection>
GeometryRouter::detect_rtc_offset_for_file(std::string_view bytes, core::EntityDecoder& decoder) {
    if (const auto anchor = detect_rtc_anchor_for_file(bytes, decoder))
        return RtcDetection{any_beyond(*anchor, DISTANT), *anchor};
    const core::model_bounds::PlacementBounds bounds =
        core::model_bounds::scan_placement_bounds(bytes, unit_scale_);
    if (bounds.count == 0) return std::nullopt;
    bool far = false;
    for (int a = 0; a < 3; ++a)
        far = far || std::abs(bounds.min[a] * unit_scale_) > DISTANT ||
              std::abs(bounds.max[a] * unit_scale_) > DISTANT;
    if (!far) return RtcDetection{};
    std::array<double, 3> centre{};
    for (int a = 0; a < 3; ++a) centre[a] = ((bounds.min[a] + bounds.max[a]) * 0.5) * unit_scale_;
    return RtcDetection{true, centre};
}

std::optional<std::array<double, 3>>
GeometryRouter::detect_rtc_anchor_for_file(std::string_view bytes, core::EntityDecoder& decoder) {
    namespace sampling = core::parser::geometry_sampling;
    sampling::GeometrySamplingPass pass(bytes,
                                        [&](std::uint32_t id, std::size_t start, std::size_t end) {
                                            return sample_rtc_offset(id, start, end, decoder);
                                        });
    std::array<std::vector<double>, 3> axes;
    while (const auto sample = pass.next_sample())
        for (int a = 0; a < 3; ++a) axes[a].push_back((*sample)[a]);
    if (axes[0].empty()) return std::nullopt;
    std::array<double, 3> median{};
    for (int a = 0; a < 3; ++a) {
        std::sort(axes[a].begin(), axes[a].end());
        median[a] = axes[a][axes[a].size() / 2];
    }
    if (!any_beyond(median, DISTANT)) return std::array<double, 3>{0.0, 0.0, 0.0};
    return median;
}

std::optional<std::array<double, 3>>
GeometryRouter::sample_rtc_offset(std::uint32_t id, std::size_t start, std::size_t end,
                                  core::EntityDecoder& decoder) {
    // An element the decoder already holds is not decoded again.
    auto element = decoder.decode_at_with_id(id, start, end);
    if (!element) return std::nullopt;
    return sample_element_translation(*element, decoder);
}

std::optional<std::array<double, 3>>
GeometryRouter::sample_element_translation(const core::DecodedEntity& element,
                                           core::EntityDecoder& decoder) {
    using V = core::AttributeValue;
    if (element.attribute_count() < 7) return std::nullopt;
    const V& representation = *element.get(6);
    if (representation.is<V::Null>() || representation.is<V::Derived>()) return std::nullopt;
    if (representation::select::is_drawing_camera_annotation(element)) return std::nullopt;
    auto placed = placement_in_frame(element, decoder);
    if (!placed) return std::nullopt;
    const placement::Matrix m = placed->value_or(placement::Matrix::identity());
    const std::array<double, 3> t{m.e[12] * unit_scale_, m.e[13] * unit_scale_,
                                  m.e[14] * unit_scale_};
    if (!finite(t)) return std::nullopt;
    if (any_beyond(t, DISTANT)) return t;
    if (const auto v = sample_first_geometry_vertex(element, decoder)) {
        placement::Matrix scaled = m;
        scaled.e[12] = t[0];
        scaled.e[13] = t[1];
        scaled.e[14] = t[2];
        const auto p = transforms::apply_point(
            scaled, {(*v)[0] * unit_scale_, (*v)[1] * unit_scale_, (*v)[2] * unit_scale_});
        if (finite(p)) return p;
    }
    if (element_has_body_representation(element, decoder)) return t;
    return std::nullopt;
}

bool GeometryRouter::element_has_body_representation(const core::DecodedEntity& element,
                                                     core::EntityDecoder& decoder) {
    auto shape = representation::product_shape_with_type_check(element, decoder, false);
    if (!shape || !*shape) return false;
    const auto body = representation::select::Select::shape_body();
    for (const core::DecodedEntity& rep : (*shape)->representations)
        if (body.admits(element, rep, false)) return true;
    return false;
}

} // namespace tessik::geometry::router
