/*
 * Reads B-spline curve records and samples them as polylines for edges, with helpers for edge
 * vertices and trim parameters. Parsing has three outcomes that the samplers map differently: a
 * usable curve is sampled, an unusable one gives just the start point or an empty polyline, and a
 * refused one gives no value. Edge sampling starts at a given vertex and leaves out the far end,
 * whereas the polyline entry point works out both ends from the curve itself. Size caps are tested
 * before the points are read, and hitting one is recorded for the current thread.
 */
#include "advanced_face/curves.hpp"

#include "advanced_face/bspline.hpp"
#include "advanced_face/bspline_parse.hpp"
#include "math/saturating.hpp"
#include "processors/capture.hpp"
#include "record_values.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace tessik::geometry::advanced_face::curves {

// One flag per thread. Parsing sets it and does not clear it, so its value covers the curves
// parsed on this thread since it was last reset.
thread_local bool CURVE_CAPPED = false;

namespace {

using core::AttributeValue;
using core::IfcType;
using detail::dist2;
using detail::list_at;
using detail::to_vec;

constexpr double END_INSET = 1e-6;

bool iequals(std::string_view a, std::string_view b) {
    // Sizes are compared first so that std::equal cannot run past b. The casts matter because
    // tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The item's construction report must say that the curve was drawn coarser than its record, so
// the cap goes to the thread's capture records as well as to the flag.
void note_capped() {
    CURVE_CAPPED = true;
    processors::capture::note_curve_capped();
}

// The spans only borrow from c for the duration of the call; a curve without weights passes an
// empty span and is evaluated as a plain sum.
Vec3d evaluate(const BSplineCurve& c, double u) {
    const std::span<const double> w =
        c.weights ? std::span<const double>(*c.weights) : std::span<const double>();
    return bspline::evaluate_bspline_curve(c.degree, c.control, w, c.weights.has_value(), u,
                                           c.knots);
}

} // namespace

// An empty optional means that no usable pair of lists was found, while Refused means that a pair
// was found but holds an entry of the wrong kind. parse_bspline_curve turns the first into
// Unusable and passes the second on.
std::variant<std::optional<CurveKnots>, Refused> parse_curve_knots(const core::DecodedEntity& e) {
    if (e.attribute_count() <= 6) return std::optional<CurveKnots>{};
    auto pair_at = [&](std::size_t m, std::size_t k)
        -> std::optional<std::pair<const AttributeValue::List*, const AttributeValue::List*>> {
        const auto* ml = list_at(e, m);
        const auto* kl = list_at(e, k);
        // Multiplicities and knots are matched by position, so lists of unequal length do not
        // count as a pair.
        if (ml && kl && ml->size() == kl->size() && !ml->empty()) return std::pair{ml, kl};
        return std::nullopt;
    };
    auto lists = pair_at(5, 6);
    // Attributes 5 and 6 are tried first; the pair one place further on is a fallback for when
    // they do not match.
    if (!lists && e.attribute_count() >= 8) lists = pair_at(6, 7);
    if (!lists) return std::optional<CurveKnots>{};
    CurveKnots out;
    for (const AttributeValue& m : *lists->first) {
        const auto v = m.as_int();
        if (!v) return Refused{};
        out.multiplicities.push_back(*v);
    }
    for (const AttributeValue& k : *lists->second) {
        const auto v = k.as_float();
        if (!v) return Refused{};
        out.knots.push_back(*v);
    }
    return std::optional<CurveKnots>{std::move(out)};
}

// Any failure gives no value, and parse_bspline_curve refuses a rational curve without weights.
// The sign of a weight is not tested here; evaluation leaves the sum undivided when it is not
// positive.
std::optional<std::vector<double>> parse_curve_weights(const core::DecodedEntity& e,
                                                       std::size_t control_points) {
    if (e.attribute_count() <= 8) return std::nullopt;
    const auto* list = list_at(e, 8);
    if (!list || list->size() != control_points) return std::nullopt;
    std::vector<double> out;
    out.reserve(control_points);
    for (const AttributeValue& w : *list) {
        const auto v = w.as_float();
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

ParsedCurve parse_bspline_curve(const core::DecodedEntity& curve, core::EntityDecoder& decoder) {
    BSplineCurve c;
    const AttributeValue* d = curve.get(0);
    const std::optional<double> degree = d ? d->as_float() : std::nullopt;
    c.degree = degree ? static_cast<std::uint32_t>(
                            std::min<std::uint64_t>(math::saturate_to_u64(*degree), 0xffffffffu))
                      : 3u;
    // This test comes before the control points are touched, so an over-large degree costs no
    // point lookups.
    if (c.degree > MAX_CURVE_DEGREE) {
        note_capped();
        return Unusable{};
    }
    const auto* points = list_at(curve, 1);
    if (!points) return Unusable{};
    if (points->size() > MAX_CURVE_CONTROL_POINTS) {
        note_capped();
        return Unusable{};
    }
    c.control.reserve(points->size());
    for (const AttributeValue& item : *points) {
        const auto* ref = item.get_if<AttributeValue::EntityRef>();
        if (!ref) return Refused{};
        auto p = decoder.point3(ref->id);
        if (!p) return Refused{};
        c.control.push_back(to_vec(*p));
    }
    if (curve.ifc_type == IfcType(IfcType::IfcRationalBSplineCurveWithKnots)) {
        c.weights = parse_curve_weights(curve, c.control.size());
        if (!c.weights) return Refused{};
    }
    // A curve of degree p needs at least p + 1 control points: a cubic with three points is
    // unusable.
    if (c.degree >= c.control.size()) return Unusable{};
    auto knots = parse_curve_knots(curve);
    if (std::holds_alternative<Refused>(knots)) return Refused{};
    auto& parsed = std::get<std::optional<CurveKnots>>(knots);
    if (!parsed) return Unusable{};
    // Falling knots have no curve between them: drawn straight rather than collapsed.
    if (!std::is_sorted(parsed->knots.begin(), parsed->knots.end())) return Unusable{};
    std::vector<double> multiplicities(parsed->multiplicities.begin(),
                                       parsed->multiplicities.end());
    c.knots = bspline_parse::expand_knots(parsed->knots, multiplicities);
    // Guarantees at least p + 1 knots, which sample_between relies on: it reads knots[p] and
    // knots[m - 1 - p], and the subtraction would wrap with fewer. An expansion over the cap is
    // empty and ends here too.
    if (c.knots.size() <= c.degree) return Unusable{};
    return c;
}

std::optional<Vec3d> extract_vertex_coords(const core::DecodedEntity& vertex,
                                           core::EntityDecoder& decoder) {
    const AttributeValue* g = vertex.get(0);
    const auto* ref = g ? g->get_if<AttributeValue::EntityRef>() : nullptr;
    if (!ref) return std::nullopt;
    auto p = decoder.point3(ref->id);
    if (!p) return std::nullopt;
    return to_vec(*p);
}

// An absent attribute is a success holding nothing, so callers can tell it from a reference that
// fails to resolve.
core::Result<std::optional<core::DecodedEntity>> resolve_present(const core::AttributeValue* value,
                                                                 core::EntityDecoder& decoder) {
    if (!value) return std::optional<core::DecodedEntity>{};
    return decoder.resolve_ref(*value);
}

std::optional<double> read_trim_parameter(const core::AttributeValue& trim) {
    const auto* list = trim.get_if<AttributeValue::List>();
    if (!list) return std::nullopt;
    std::optional<double> value;
    // The last number in the list wins, and items such as point references are passed over: a
    // reference followed by IFCPARAMETERVALUE(0.25) gives 0.25.
    for (const AttributeValue& item : *list) {
        if (item.is<AttributeValue::Integer>() || item.is<AttributeValue::Float>()) {
            value = item.as_float();
        } else if (const auto* typed = item.get_if<AttributeValue::Typed>()) {
            const AttributeValue* inner = item.typed_value();
            const std::optional<double> v = inner ? inner->as_float() : std::nullopt;
            if (iequals(typed->name, "IFCPARAMETERVALUE")) {
                // A parameter value without a number clears what was read before, whereas the
                // branch below leaves it alone.
                value = v;
            } else if (v) {
                value = v;
            }
        }
    }
    return value;
}

// Both trims must have a parameter, or there is no range. The pair keeps the record's order, which
// may be falling; sample_between sorts it.
std::optional<std::pair<double, double>> trim_parameter_range(const core::DecodedEntity& trimmed) {
    if (trimmed.attribute_count() < 3) return std::nullopt;
    const auto t1 = read_trim_parameter(*trimmed.get(1));
    const auto t2 = read_trim_parameter(*trimmed.get(2));
    if (!t1 || !t2) return std::nullopt;
    return std::pair{*t1, *t2};
}

std::vector<Vec3d> sample_between(const BSplineCurve& curve, Vec3d first, bool forward,
                                  std::optional<std::pair<double, double>> range,
                                  tessellation::TessellationQuality quality) {
    const std::size_t p = curve.degree, m = curve.knots.size();
    // The curve's domain inside its knots. For {0, 0, 0, 1, 1, 1} and degree 2 these are knots[2]
    // = 0 and knots[3] = 1.
    double lo = curve.knots[p], hi = curve.knots[m - 1 - p];
    if (range) {
        const double a = std::min(range->first, range->second);
        const double b = std::max(range->first, range->second);
        const double lo2 = std::max(a, lo), hi2 = std::min(b, hi);
        // A range that leaves (almost) nothing of the domain is taken as no range at all.
        if (hi2 - lo2 > 1e-12) {
            lo = lo2;
            hi = hi2;
        }
    }
    const std::size_t n = tessellation::scale_segments(2 * curve.control.size(), 4, 16, quality);
    std::vector<Vec3d> out;
    out.reserve(n);
    out.push_back(first);
    for (std::size_t i = 1; i < n; ++i) {
        const double f = static_cast<double>(i) / static_cast<double>(n);
        // Backward sampling walks the same interval from its upper end. With [0.2, 0.6] and n = 4
        // it visits 0.5, 0.4 and 0.3; the far end is left to the caller.
        double u = forward ? lo + f * (hi - lo) : hi - f * (hi - lo);
        u = std::max(std::min(u, hi - END_INSET), lo);
        const Vec3d q = evaluate(curve, u);
        // Compared with the last point kept, which at first is the given start, so repeated points
        // are not emitted and fewer than n points may come back.
        if (dist2(q, out.back()) < 1e-12) continue;
        out.push_back(q);
    }
    return out;
}

std::optional<std::vector<Vec3d>>
sample_bspline_edge_curve_range(const core::DecodedEntity& curve, Vec3d start, bool forward,
                                std::optional<std::pair<double, double>> range,
                                core::EntityDecoder& decoder,
                                tessellation::TessellationQuality quality) {
    ParsedCurve parsed = parse_bspline_curve(curve, decoder);
    if (std::holds_alternative<Refused>(parsed)) return std::nullopt;
    // Just the start point, so the edge is drawn straight to its far vertex.
    if (std::holds_alternative<Unusable>(parsed)) return std::vector<Vec3d>{start};
    return sample_between(std::get<BSplineCurve>(parsed), start, forward, range, quality);
}

std::optional<std::vector<Vec3d>>
sample_bspline_curve_polyline(const core::DecodedEntity& curve, core::EntityDecoder& decoder,
                              tessellation::TessellationQuality quality) {
    ParsedCurve parsed = parse_bspline_curve(curve, decoder);
    if (std::holds_alternative<Refused>(parsed)) return std::nullopt;
    if (std::holds_alternative<Unusable>(parsed)) return std::vector<Vec3d>{};
    const BSplineCurve& c = std::get<BSplineCurve>(parsed);
    const std::size_t p = c.degree, m = c.knots.size();
    std::vector<Vec3d> out =
        sample_between(c, evaluate(c, c.knots[p]), true, std::nullopt, quality);
    // Evaluated exactly at the end of the domain, which the inset in sample_between keeps its
    // samples away from. The basis is closed on the right, so a clamped curve ends on its last
    // control point.
    const Vec3d end = evaluate(c, c.knots[m - 1 - p]);
    if (out.empty() || dist2(out.back(), end) >= 1e-18) out.push_back(end);
    return out;
}

} // namespace tessik::geometry::advanced_face::curves
