/*
 * Lowers a B-spline surface record to a plan that owns its data, then evaluates that plan without
 * the decoder. Lowering runs from cheap checks to costly ones: degrees, then an estimate of the
 * sampling work from the raw list sizes, and only then the control points, weights and knots. The
 * first failure ends it with an error. Evaluation hands the plan to the surface tessellator and
 * moves the resulting lists out.
 */
#include "advanced_face/bspline_plan.hpp"

#include "advanced_face/bspline.hpp"
#include "advanced_face/bspline_parse.hpp"
#include "math/saturating.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace tessik::geometry::advanced_face::bspline_plan {

namespace {

using core::AttributeValue;

// An absent or non-numeric degree takes the fallback. The limit is applied before the narrowing
// cast because 4294967299, for example, would otherwise wrap to 3 and pass the degree bound.
std::uint32_t degree_at(const core::DecodedEntity& e, std::size_t i, std::uint32_t fallback) {
    const AttributeValue* v = e.get(i);
    const std::optional<double> d = v ? v->as_float() : std::nullopt;
    if (!d) return fallback;
    const std::uint64_t u = math::saturate_to_u64(*d);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(u, 0xffffffffu));
}

// Unsigned addition wraps on overflow, and a wrapped sum is smaller than either operand, which is
// what the comparison detects.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t s = a + b;
    return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

// The division tests for overflow before multiplying; a zero a is excluded first because it would
// be the divisor.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return a * b;
}

// Passes null through, so an absent attribute and one of another kind look the same to the
// callers.
const AttributeValue::List* list_of(const AttributeValue* v) {
    return v ? v->get_if<AttributeValue::List>() : nullptr;
}

// Reads a whole attribute as numbers or fails; a bad entry is not skipped, since that would shift
// the later knots against their multiplicities. The name only serves the error texts.
Result<std::vector<double>> number_list(const core::DecodedEntity& e, std::size_t i,
                                        const char* name) {
    if (e.attribute_count() <= i) {
        return std::unexpected(Error::geometry(fmt::format("BSplineSurface missing {}", name)));
    }
    const AttributeValue::List* list = list_of(e.get(i));
    if (!list) return std::unexpected(Error::geometry(fmt::format("Expected {} list", name)));
    std::vector<double> out;
    out.reserve(list->size());
    for (const AttributeValue& item : *list) {
        const std::optional<double> d = item.as_float();
        if (!d) {
            return std::unexpected(
                Error::geometry(fmt::format("BSplineSurface {} entry is not a number", name)));
        }
        out.push_back(*d);
    }
    return out;
}

} // namespace

Result<BSplinePlan> lower_bspline(const core::DecodedEntity& surface, core::EntityDecoder& decoder,
                                  const std::vector<std::vector<double>>* weights,
                                  tessellation::TessellationQuality quality, Vec3d offset) {
    BSplinePlan plan;
    plan.u_degree = degree_at(surface, 0, 3);
    plan.v_degree = degree_at(surface, 1, 1);
    // Checked first so that the degree terms in the work estimate below stay small.
    if (plan.u_degree > bspline::MAX_DEGREE || plan.v_degree > bspline::MAX_DEGREE) {
        return std::unexpected(Error::geometry(
            fmt::format("BSplineSurface degree ({}, {}) exceeds the {} bound (#4901)",
                        plan.u_degree, plan.v_degree, bspline::MAX_DEGREE)));
    }

    // The grid's size is judged from the raw lists before any point is read.
    const AttributeValue::List* rows_list =
        surface.attribute_count() >= 3 ? list_of(surface.get(2)) : nullptr;
    std::size_t rows = 0, longest = 0, first = 0;
    if (rows_list) {
        rows = rows_list->size();
        std::size_t i = 0;
        // Rows that are not lists are passed over while measuring; the reading loop further down
        // rejects them.
        for (const AttributeValue& row : *rows_list) {
            if (const auto* r = row.get_if<AttributeValue::List>()) {
                longest = std::max(longest, r->size());
                if (i == 0) first = r->size();
            }
            ++i;
        }
    }
    // The base count is three segments per control row in u and three per point of the first row
    // in v, so denser grids are sampled more finely.
    plan.u_segments = static_cast<std::uint32_t>(
        std::min<std::size_t>(tessellation::scale_segments(3 * rows, 8, 24, quality), 0xffffffffu));
    plan.v_segments = static_cast<std::uint32_t>(std::min<std::size_t>(
        tessellation::scale_segments(3 * first, 4, 24, quality), 0xffffffffu));
    const std::uint64_t samples =
        sat_mul(std::uint64_t{plan.u_segments} + 1, std::uint64_t{plan.v_segments} + 1);
    const std::uint64_t p = plan.u_degree, q = plan.v_degree;
    // Cost of one sample: the control grid plus one basis table per direction. A 4 by 4 grid of
    // degree 3 in both directions gives 16 + 3 * 7 + 3 * 7 = 58; at 12 by 12 segments that is 169
    // samples and 9802 units of work. Saturation makes an enormous grid fail the bound instead of
    // wrapping below it.
    const std::uint64_t per_sample =
        sat_add(sat_add(sat_mul(rows, longest), sat_mul(p, sat_add(rows, p))),
                sat_mul(q, sat_add(longest, q)));
    const std::uint64_t work = sat_mul(samples, per_sample);
    if (work > MAX_SAMPLING_WORK) {
        return std::unexpected(Error::geometry(
            fmt::format("BSplineSurface sampling work ({} = {} samples * ({}x{} control points + "
                        "degree-{}/{} basis tables)) exceeds the {} bound (#4901)",
                        work, samples, rows, longest, p, q, MAX_SAMPLING_WORK)));
    }

    // A record without control points measured zero rows above and so passed the work bound; it
    // gets its own error here.
    if (surface.attribute_count() < 3) {
        return std::unexpected(Error::geometry("BSplineSurface missing ControlPointsList"));
    }
    if (!rows_list) return std::unexpected(Error::geometry("Expected control point list"));
    plan.control.reserve(rows);
    for (const AttributeValue& row : *rows_list) {
        const auto* r = row.get_if<AttributeValue::List>();
        if (!r) return std::unexpected(Error::geometry("Expected control point row"));
        std::vector<Vec3d>& out = plan.control.emplace_back();
        out.reserve(r->size());
        for (const AttributeValue& item : *r) {
            const auto* ref = item.get_if<AttributeValue::EntityRef>();
            if (!ref) {
                return std::unexpected(
                    Error::geometry("BSplineSurface control point is not a reference"));
            }
            auto point = decoder.point3(ref->id);
            if (!point) return std::unexpected(Error{Error::Core{point.error()}});
            // The offset is taken off in double, before evaluation narrows the positions to float.
            // Near 500000 neighbouring floats are 0.03125 apart, so detail lost there could not be
            // recovered by shifting later.
            out.push_back({(*point)[0] - offset.x, (*point)[1] - offset.y, (*point)[2] - offset.z});
        }
    }

    // The shapes must agree row by row, because the tessellator treats a weight it cannot find as
    // 1 and would bend the surface without an error.
    if (weights) {
        bool fits = weights->size() == plan.control.size();
        for (std::size_t r = 0; fits && r < weights->size(); ++r) {
            fits = (*weights)[r].size() == plan.control[r].size();
        }
        if (!fits) {
            return std::unexpected(Error::geometry(
                "RationalBSplineSurface WeightsData does not match the control-point grid"));
        }
        // Copied, so the plan does not depend on the caller's vector when it is evaluated later.
        plan.weights = *weights;
    }

    auto um = number_list(surface, 7, "UMultiplicities");
    if (!um) return std::unexpected(um.error());
    auto vm = number_list(surface, 8, "VMultiplicities");
    if (!vm) return std::unexpected(vm.error());
    auto uk = number_list(surface, 9, "UKnots");
    if (!uk) return std::unexpected(uk.error());
    auto vk = number_list(surface, 10, "VKnots");
    if (!vk) return std::unexpected(vk.error());
    // Falling knots give spans of negative length: the grid would collapse onto one parameter
    // line and the face would silently come out as slivers.
    for (const auto& [knots, name] : {std::pair{&*uk, "UKnots"}, std::pair{&*vk, "VKnots"}}) {
        // Equal neighbours pass, so a knot value listed twice is accepted.
        if (!std::is_sorted(knots->begin(), knots->end())) {
            return std::unexpected(Error::geometry(
                fmt::format("BSplineSurface {} are not in increasing order", name)));
        }
    }
    // An expansion over the cap comes back empty and is not an error here. The tessellator then
    // finds too few knots and evaluate returns empty lists.
    plan.u_knots = bspline_parse::expand_knots(*uk, *um);
    plan.v_knots = bspline_parse::expand_knots(*vk, *vm);
    return plan;
}

// Callable on an rvalue only, so a stored plan is given up with std::move. The vectors of the
// finished grid are moved, not copied, into the result.
BSplinePlan::Grid BSplinePlan::evaluate() && {
    auto grid =
        bspline::tessellate_bspline_surface(u_degree, v_degree, control, u_knots, v_knots,
                                            weights ? &*weights : nullptr, u_segments, v_segments);
    if (!grid) return {};
    return {std::move(grid->positions), std::move(grid->indices)};
}

} // namespace tessik::geometry::advanced_face::bspline_plan
