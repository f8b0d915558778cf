/*
 * Turns an IFC edge into an ordered list of 3D points and sweeps a thin flat ribbon along it, so
 * that a curve without volume still gets triangles. Points come from sampling an edge curve, from
 * following an oriented edge to the edge it wraps, or from the two vertices of a straight edge.
 * Both processor entry points share this resolving step: one goes on to build the mesh at once,
 * the other hands the points over as a constructor. Malformed references travel back as errors,
 * while a point list too degenerate to sweep yields an empty mesh.
 */
#include "processors/structural_edge.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "advanced_face/edge_loop.hpp"
#include "tessik/geometry/vec.hpp"

namespace tessik::geometry::structural_edge {

namespace {

using core::AttributeValue;
using core::IfcType;

Error fail(std::string message) {
    return Error::geometry(std::move(message));
}

// Divides by the length without a zero check, so callers must rule out a vanishing vector first,
// as the 1e-9 tests in ribbon_mesh do.
Vec3d unit(Vec3d v) {
    const double l = length(v);
    return {v.x / l, v.y / l, v.z / l};
}

} // namespace

// Follows edge attribute, IfcVertexPoint and IfcCartesianPoint in turn, checking the type at each
// hop. Errors from the decoder are passed on, while a missing reference or wrong type gets a
// message naming the entity.
Result<std::array<double, 3>> resolve_vertex_point(const core::DecodedEntity& edge,
                                                   std::size_t index,
                                                   core::EntityDecoder& decoder) {
    const AttributeValue* attribute = edge.get(index);
    const auto* ref = attribute ? attribute->get_if<AttributeValue::EntityRef>() : nullptr;
    if (!ref)
        return std::unexpected(fail(
            fmt::format("IfcEdge #{} missing vertex reference at attribute {}", edge.id, index)));
    auto vertex = decoder.decode_by_id(ref->id);
    if (!vertex) return std::unexpected(Error(std::move(vertex.error())));
    if (vertex->ifc_type != IfcType(IfcType::IfcVertexPoint))
        return std::unexpected(fail(fmt::format("IfcEdge #{} vertex #{} is {}, expected "
                                                "IfcVertexPoint",
                                                edge.id, vertex->id, vertex->ifc_type.name())));
    const AttributeValue* geometry_attr = vertex->get(0);
    const auto* geometry_ref =
        geometry_attr ? geometry_attr->get_if<AttributeValue::EntityRef>() : nullptr;
    if (!geometry_ref)
        return std::unexpected(
            fail(fmt::format("IfcVertexPoint #{} missing VertexGeometry", vertex->id)));
    auto point = decoder.decode_by_id(geometry_ref->id);
    if (!point) return std::unexpected(Error(std::move(point.error())));
    if (point->ifc_type != IfcType(IfcType::IfcCartesianPoint))
        return std::unexpected(fail(
            fmt::format("IfcVertexPoint #{} VertexGeometry #{} is {}, expected IfcCartesianPoint",
                        vertex->id, point->id, point->ifc_type.name())));
    const AttributeValue* coords = point->get(0);
    const auto* list = coords ? coords->get_if<AttributeValue::List>() : nullptr;
    if (!list)
        return std::unexpected(
            fail(fmt::format("IfcCartesianPoint #{} missing coordinates", point->id)));
    if (list->size() != 2 && list->size() != 3)
        return std::unexpected(
            fail(fmt::format("IfcCartesianPoint #{} must be 2D or 3D", point->id)));
    // Starting from zeros lets a 2D point land in the plane z = 0: (3, 4) becomes {3, 4, 0}. The
    // size check above keeps the index within the array.
    std::array<double, 3> out{0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < list->size(); ++i) {
        const auto value = list->float_at(i);
        if (!value || !std::isfinite(*value))
            return std::unexpected(
                fail(fmt::format("IfcCartesianPoint #{} has a non-finite coordinate", point->id)));
        out[i] = *value;
    }
    return out;
}

// Recursion happens only through oriented edges, and the caller supplies depth 0 and an empty
// visited set. The two specific types are tested before the general IfcEdge branch because both
// are subtypes of it and would otherwise be read as straight edges.
Result<EdgePoints> resolve_edge_points(const core::DecodedEntity& edge,
                                       core::EntityDecoder& decoder,
                                       tessellation::TessellationQuality quality,
                                       std::uint32_t depth,
                                       std::unordered_set<std::uint32_t>& visited) {
    if (depth >= EDGE_DEPTH_LIMIT)
        return std::unexpected(fail(fmt::format("Ifc edge reference walk exceeded {} levels at #{}",
                                                EDGE_DEPTH_LIMIT, edge.id)));
    // Each level follows a single reference, so meeting an id twice means the chain loops back on
    // itself.
    if (!visited.insert(edge.id).second)
        return std::unexpected(fail(fmt::format("Ifc edge reference cycle at #{}", edge.id)));
    if (edge.ifc_type == IfcType(IfcType::IfcEdgeCurve)) {
        namespace el = advanced_face::edge_loop;
        auto sampled = el::sample_edge_curve_points_or_refuse(edge, true, decoder, quality);
        if (std::holds_alternative<el::CurveRefused>(sampled))
            return std::unexpected(fail(
                fmt::format("IfcEdgeCurve #{} has a curve whose points do not resolve", edge.id)));
        if (std::holds_alternative<el::NoVertices>(sampled))
            return std::unexpected(
                fail(fmt::format("IfcEdgeCurve #{} has no resolvable endpoints", edge.id)));
        EdgePoints out;
        for (const Vec3d& p : std::get<el::PointList>(sampled)) out.push_back({p.x, p.y, p.z});
        return out;
    }
    if (edge.ifc_type == IfcType(IfcType::IfcOrientedEdge)) {
        const AttributeValue* element_attr = edge.get(2);
        const auto* ref =
            element_attr ? element_attr->get_if<AttributeValue::EntityRef>() : nullptr;
        if (!ref)
            return std::unexpected(
                fail(fmt::format("IfcOrientedEdge #{} missing EdgeElement", edge.id)));
        auto element = decoder.decode_by_id(ref->id);
        if (!element) return std::unexpected(Error(std::move(element.error())));
        if (!element->ifc_type.is_subtype_of(IfcType(IfcType::IfcEdge)))
            return std::unexpected(
                fail(fmt::format("IfcOrientedEdge #{} EdgeElement #{} is {}, expected IfcEdge",
                                 edge.id, element->id, element->ifc_type.name())));
        auto points = resolve_edge_points(*element, decoder, quality, depth + 1, visited);
        if (!points) return points;
        // Only an explicit false reverses the list; any other value keeps the element's order. The
        // flip is applied on the way out of the recursion, so two nested oriented edges that are
        // both false cancel out.
        if (edge.get_bool(3) == core::schema_gen::BOOL_FALSE)
            std::reverse(points->begin(), points->end());
        return points;
    }
    if (edge.ifc_type.is_subtype_of(IfcType(IfcType::IfcEdge))) {
        auto start = resolve_vertex_point(edge, 0, decoder);
        if (!start) return std::unexpected(std::move(start.error()));
        auto end = resolve_vertex_point(edge, 1, decoder);
        if (!end) return std::unexpected(std::move(end.error()));
        return EdgePoints{*start, *end};
    }
    return std::unexpected(
        fail(fmt::format("Expected IfcEdge, got {} #{}", edge.ifc_type.name(), edge.id)));
}

// Builds one side and face vector per segment, then two vertices per point and two triangles per
// segment. Fewer than two distinct points give an empty mesh, not an error.
Mesh ribbon_mesh(std::span<const std::array<double, 3>> input) {
    std::vector<Vec3d> points;
    points.reserve(input.size());
    for (const auto& p : input) {
        const Vec3d v{p[0], p[1], p[2]};
        // Drops exact consecutive repeats, which would give a segment without direction. Nearly
        // equal points are kept.
        if (points.empty() || !(points.back() == v)) points.push_back(v);
    }
    if (points.size() < 2) return Mesh{};
    const bool closed = points.size() > 2 && points.front() == points.back();
    // A closed path loses its repeated last point, so the final segment wraps to vertex pair 0. A,
    // B, C, D, A becomes n = 4 with 4 segments; an open A, B, C has n = 3 and 2 segments.
    if (closed) points.pop_back();
    const std::size_t n = points.size();
    const std::size_t segments = closed ? n : n - 1;
    std::vector<Vec3d> side(segments), face(segments);
    const Vec3d z{0, 0, 1}, x{1, 0, 0};
    for (std::size_t l = 0; l < segments; ++l) {
        const Vec3d d = points[(l + 1) % n] - points[l];
        const double s = std::max({std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)});
        if (!(s > 0.0) || !std::isfinite(s)) return Mesh{};
        // Scaling by the largest component first keeps the squares inside the length from
        // overflowing or underflowing on extreme segments.
        const Vec3d t = unit(d * (1.0 / s));
        // Frame without a predecessor: the side is horizontal and the face leans upwards. For t =
        // (1, 0, 0) the side is (0, -1, 0) and the face (0, 0, 1). A vertical segment has no cross
        // product with z, so x is used instead.
        const auto fresh = [&] {
            const Vec3d c = cross(t, z);
            side[l] = length(c) > 1e-9 ? unit(c) : unit(cross(t, x));
            face[l] = cross(side[l], t);
        };
        if (l == 0) {
            fresh();
            continue;
        }
        // Carries the previous face over by removing its component along the new direction, which
        // keeps the ribbon from twisting abruptly between segments. Starting afresh each time
        // could flip it where the path passes through vertical.
        const Vec3d b = face[l - 1] - t * dot(face[l - 1], t);
        if (length(b) > 1e-9) {
            face[l] = unit(b);
            side[l] = unit(cross(t, face[l]));
            continue;
        }
        // Reached when the new direction runs along the old face, as when a level path turns
        // straight up. The old side is perpendicular to that face, so it still gives a usable
        // frame.
        const Vec3d a = side[l - 1] - t * dot(side[l - 1], t);
        if (length(a) > 1e-9) {
            side[l] = unit(a);
            face[l] = cross(side[l], t);
            continue;
        }
        fresh();
    }
    Mesh mesh = Mesh::with_capacity(2 * n, 6 * segments);
    for (std::size_t i = 0; i < n; ++i) {
        Vec3d offset, normal;
        const bool end = !closed && (i == 0 || i + 1 == n);
        // The ends of an open path touch one segment and take its frame unchanged; every other
        // point blends its two neighbours. On a closed path, point 0 blends the last segment with
        // the first.
        if (end) {
            const std::size_t l = i == 0 ? 0 : segments - 1;
            offset = side[l] * RIBBON_HALF_WIDTH;
            normal = face[l];
        } else {
            const std::size_t prev = i == 0 ? segments - 1 : i - 1, next = i % segments;
            const Vec3d m = side[prev] + side[next];
            // The sides cancel when the path doubles back on itself, leaving no mitre direction,
            // so the incoming side is used.
            if (length(m) <= 1e-9) {
                offset = side[prev] * RIBBON_HALF_WIDTH;
            } else {
                const Vec3d mh = unit(m);
                // Cosine of half the angle between the sides. Dividing by it keeps the ribbon's
                // width constant through the bend: at 90 degrees c is about 0.707 and the offset
                // about 1.414 half widths. MITRE_LIMIT caps the offset as a length, not as a
                // ratio, so sharp bends do not spike.
                const double c = std::fabs(dot(side[prev], mh));
                offset = c <= 1e-9 ? side[prev] * RIBBON_HALF_WIDTH
                                   : mh * std::min(RIBBON_HALF_WIDTH / c, MITRE_LIMIT);
            }
            const Vec3d b = face[prev] + face[next];
            normal = length(b) > 1e-9 ? unit(b) : face[prev];
        }
        const std::array<double, 3> nn{normal.x, normal.y, normal.z};
        const Vec3d lo = points[i] - offset, hi = points[i] + offset;
        // The low vertex must come before the high one: the index loop relies on point i owning
        // vertices 2i and 2i + 1.
        mesh.add_vertex({lo.x, lo.y, lo.z}, nn);
        mesh.add_vertex({hi.x, hi.y, hi.z}, nn);
    }
    for (std::size_t l = 1; l <= segments; ++l) {
        const auto a = static_cast<std::uint32_t>(2 * (l - 1));
        const auto b = static_cast<std::uint32_t>(2 * (l % n));
        // This winding makes the triangles face the same way as the segment's face vector. The
        // modulo above matters only for the last segment of a closed path, where l equals n and b
        // becomes 0.
        mesh.indices.insert(mesh.indices.end(), {a, a + 1, b + 1, a, b + 1, b});
    }
    return mesh;
}

} // namespace tessik::geometry::structural_edge

namespace tessik::geometry::processors {

// Each item starts with its own visited set, so an edge shared by several items is not mistaken
// for a cycle.
Result<structural_edge::EdgePoints>
IfcEdgeProcessor::lower(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                        tessellation::TessellationQuality quality) {
    std::unordered_set<std::uint32_t> visited;
    return structural_edge::resolve_edge_points(item, decoder, quality, 0, visited);
}

Result<Mesh> IfcEdgeProcessor::process(const core::DecodedEntity& item,
                                       core::EntityDecoder& decoder, const core::IfcSchema&,
                                       tessellation::TessellationQuality quality) {
    auto points = lower(item, decoder, quality);
    if (!points) return std::unexpected(std::move(points.error()));
    return structural_edge::ribbon_mesh(*points);
}

// An empty optional means declined, which happens whenever an offset is given, before anything is
// decoded. A failed resolve is instead returned as an error inside the optional, so callers must
// tell the two apart.
std::optional<Result<program::OwnedConstructor>>
IfcEdgeProcessor::lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                              tessellation::TessellationQuality quality,
                              const std::optional<router::processor::Offset>& offset) {
    using Out = Result<program::OwnedConstructor>;
    if (offset) return std::nullopt;
    auto points = lower(item, decoder, quality);
    if (!points) return Out(std::unexpected(std::move(points.error())));
    return Out(program::OwnedConstructor(program::construct::StructuralEdge{std::move(*points)}));
}

// These match the three branches of resolve_edge_points, whose last branch also admits other
// IfcEdge subtypes, for instance as the element of an oriented edge.
std::vector<core::IfcType> IfcEdgeProcessor::supported_types() const {
    return {core::IfcType(core::IfcType::IfcEdge), core::IfcType(core::IfcType::IfcEdgeCurve),
            core::IfcType(core::IfcType::IfcOrientedEdge)};
}

} // namespace tessik::geometry::processors
