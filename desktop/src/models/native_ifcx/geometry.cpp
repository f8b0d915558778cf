/*
 * Turns the JSON geometry of a composed document into world-space triangle meshes and point
 * clouds. The load passes walk the document, convert each geometry node under the world matrix and
 * owner the walk supplies, and move the result to the consumer. Numbers are checked while they are
 * still JSON, points are placed in f64, and narrowing to f32 comes last. Failures travel back as
 * text through std::expected, so the first bad value ends the pass. The only shared state is the
 * installed PCD reader, which must be set before a node with the key "pcd::base64" can be decoded.
 */
#include "models/native_ifcx/geometry.hpp"

#include "base/base64/base64.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace quovix::native_ifcx {
namespace {

constexpr std::string_view NON_NUMERIC = "IFCX geometry contains a non-finite/non-numeric value";

// Gate for the coordinates and matrix elements read from JSON. Integers are accepted and widened
// to double; booleans, strings and null are refused.
std::expected<double, std::string> number(const Json& value) {
    if (!value.is_number()) return std::unexpected(std::string(NON_NUMERIC));
    const double d = value.get<double>();
    // A Json value built in memory can hold NaN or infinity even though JSON text has no literal
    // for them.
    if (!std::isfinite(d)) return std::unexpected(std::string(NON_NUMERIC));
    return d;
}

// A non-negative integer literal (3.0 is not one).
std::optional<std::uint64_t> count_of(const Json& value) {
    // The parser stores non-negative integers as unsigned, so values read from a file normally
    // take this branch.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // Values built in memory hold small counts as signed integers.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// One channel of a point attribute as xyz (or rgb) triples.
std::expected<std::vector<std::array<double, 3>>, std::string>
channel(std::string_view key, const Json& value, const char* name) {
    // The iterator falls back to end() for a non-object, and the test below repeats is_object() so
    // that case gives the same error as an absent member.
    auto member = value.is_object() ? value.find(name) : value.end();
    if (!value.is_object() || member == value.end())
        return std::unexpected("IFCX points missing " + std::string(name));
    std::vector<std::array<double, 3>> out;
    // Only this key selects nested JSON arrays; any other key is read as base64 text.
    if (key == "points::array") {
        if (!member->is_array())
            return std::unexpected(std::string("IFCX points channel must be an array"));
        out.reserve(member->size());
        for (const auto& element : *member) {
            auto t = triple(element);
            if (!t) return std::unexpected(std::move(t.error()));
            out.push_back(*t);
        }
        return out;
    }
    if (!member->is_string())
        return std::unexpected(std::string("IFCX points channel must be base64"));
    auto bytes =
        base64::decode_base64(member->get_ref<const std::string&>());
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // A triple takes 3 x 4 = 12 bytes, so 24 bytes give two points and 20 are refused. This also
    // keeps the reads below inside the buffer. Zero bytes pass and give an empty channel, which
    // the caller has to judge.
    if (bytes->size() % 12 != 0)
        return std::unexpected(std::string("IFCX point channel is not xyz float32 triples"));
    out.reserve(bytes->size() / 12);
    for (std::size_t at = 0; at < bytes->size(); at += 12) {
        std::array<double, 3> t{};
        for (std::size_t i = 0; i < 3; ++i) {
            // The float is assembled lowest byte first, so the result does not depend on the
            // host's byte order: 00 00 80 3F becomes 0x3F800000, which is 1.0.
            std::uint32_t bits = 0;
            for (std::size_t b = 0; b < 4; ++b)
                bits |= std::uint32_t{(*bytes)[at + 4 * i + b]} << (8 * b);
            const float f = std::bit_cast<float>(bits);
            if (!std::isfinite(f)) return std::unexpected(std::string("IFCX non-finite point"));
            t[i] = f;
        }
        out.push_back(t);
    }
    return out;
}

// Guards g_pcd_reader, which set_pcd_reader replaces and decode_points copies, possibly on
// different threads.
std::mutex g_pcd_mutex;
PcdReader g_pcd_reader;

} // namespace

std::uint32_t pack_colour(const std::array<double, 3>& rgb) {
    // Alpha is set up front; the loop only ORs in the lower 24 bits. Example: {1.0, 0.5, 0.0}
    // scales to 255, 128 (127.5 rounds up) and 0, giving 0xFF0080FF.
    std::uint32_t packed = 0xFF000000u;
    for (std::size_t i = 0; i < 3; ++i) {
        const double scaled = std::round(std::clamp(rgb[i], 0.0, 1.0) * 255.0);
        packed |= static_cast<std::uint32_t>(std::clamp(scaled, 0.0, 255.0)) << (8 * i);
    }
    return packed;
}

std::expected<Matrix, std::string> transform(const std::map<std::string, Value>& attributes) {
    auto found = attributes.find("usd::xformop");
    // A missing attribute is a valid placement, while one that is present but malformed is an
    // error.
    if (found == attributes.end()) return IDENTITY;
    const Json& op = *found->second;
    auto rows = op.is_object() ? op.find("transform") : op.end();
    if (!op.is_object() || rows == op.end() || !rows->is_array())
        return std::unexpected(std::string("IFCX xformop needs a transform matrix"));
    if (rows->size() != 4) return std::unexpected(std::string("IFCX transform must be 4x4"));
    // A file whose last row is [5, 6, 7, 1] ends up with 5, 6, 7 in elements 12 to 14, where
    // placed() reads the translation.
    Matrix m{};
    for (std::size_t r = 0; r < 4; ++r) {
        const Json& row = (*rows)[r];
        if (!row.is_array())
            return std::unexpected(std::string("IFCX transform row is not an array"));
        if (row.size() != 4) return std::unexpected(std::string("IFCX transform must be 4x4"));
        for (std::size_t c = 0; c < 4; ++c) {
            auto v = number(row[c]);
            if (!v) return std::unexpected(std::move(v.error()));
            // Row r of the file is column r here.
            m[r * 4 + c] = *v;
        }
    }
    return m;
}

std::expected<std::array<double, 3>, std::string> triple(const Json& value) {
    // The size is checked before indexing because operator[] on a const Json array does no bounds
    // check.
    if (!value.is_array() || value.size() != 3)
        return std::unexpected(std::string("IFCX needs xyz triples"));
    std::array<double, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto v = number(value[i]);
        if (!v) return std::unexpected(std::move(v.error()));
        out[i] = *v;
    }
    return out;
}

std::expected<std::array<double, 3>, std::string> placed(const std::array<double, 3>& p,
                                                         const Matrix& m) {
    // For an affine matrix elements 3, 7 and 11 are 0 and element 15 is 1, so w is 1 and the
    // division changes nothing. A w close to zero would send the point towards infinity, hence the
    // threshold.
    const double w = p[0] * m[3] + p[1] * m[7] + p[2] * m[11] + m[15];
    if (!std::isfinite(w) || std::abs(w) < 1e-12)
        return std::unexpected(std::string("IFCX invalid homogeneous transform"));
    std::array<double, 3> out{};
    for (std::size_t r = 0; r < 3; ++r) {
        out[r] = (p[0] * m[r] + p[1] * m[4 + r] + p[2] * m[8 + r] + m[12 + r]) / w;
        // Finite inputs can still overflow in the products, so each result is checked again.
        if (!std::isfinite(out[r]))
            return std::unexpected(std::string("IFCX invalid homogeneous transform"));
    }
    return out;
}

// Placing a point by the product equals placing it by b and then by a. With a moving x by 10 and b
// scaling by 2, x = 1 becomes 12; swapping the arguments would give 22.
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix out{};
    for (std::size_t c = 0; c < 4; ++c)
        for (std::size_t r = 0; r < 4; ++r) {
            double sum = 0.0;
            for (std::size_t k = 0; k < 4; ++k) sum += a[k * 4 + r] * b[c * 4 + k];
            out[c * 4 + r] = sum;
        }
    return out;
}

double determinant(const Matrix& m) {
    // Laplace expansion over 2x2 minors of the first two and last two columns.
    auto e = [&](std::size_t r, std::size_t c) { return m[c * 4 + r]; };
    // e(r, c) hides the column-major storage. The s terms are 2x2 minors of rows 0 and 1, the c
    // terms those of rows 2 and 3, and the sum pairs each s with the c built from the two
    // remaining columns.
    const double s0 = e(0, 0) * e(1, 1) - e(1, 0) * e(0, 1);
    const double s1 = e(0, 0) * e(1, 2) - e(1, 0) * e(0, 2);
    const double s2 = e(0, 0) * e(1, 3) - e(1, 0) * e(0, 3);
    const double s3 = e(0, 1) * e(1, 2) - e(1, 1) * e(0, 2);
    const double s4 = e(0, 1) * e(1, 3) - e(1, 1) * e(0, 3);
    const double s5 = e(0, 2) * e(1, 3) - e(1, 2) * e(0, 3);
    const double c5 = e(2, 2) * e(3, 3) - e(3, 2) * e(2, 3);
    const double c4 = e(2, 1) * e(3, 3) - e(3, 1) * e(2, 3);
    const double c3 = e(2, 1) * e(3, 2) - e(3, 1) * e(2, 2);
    const double c2 = e(2, 0) * e(3, 3) - e(3, 0) * e(2, 3);
    const double c1 = e(2, 0) * e(3, 2) - e(3, 0) * e(2, 2);
    const double c0 = e(2, 0) * e(3, 1) - e(3, 0) * e(2, 1);
    return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

std::expected<tessik::processing::MeshData, std::string>
mesh_data(const Json& mesh, const Matrix& world, std::uint32_t owner, const Colour& colour) {
    auto points = mesh.is_object() ? mesh.find("points") : mesh.end();
    if (!mesh.is_object() || points == mesh.end() || !points->is_array())
        return std::unexpected(std::string("IFCX mesh needs points"));
    // World positions stay in f64 here because the origin, the f32 positions and the normals are
    // all derived from them.
    std::vector<std::array<double, 3>> vertices;
    vertices.reserve(points->size());
    for (const auto& point : *points) {
        auto t = triple(point);
        if (!t) return std::unexpected(std::move(t.error()));
        auto p = placed(*t, world);
        if (!p) return std::unexpected(std::move(p.error()));
        vertices.push_back(*p);
    }

    tessik::processing::MeshData out;
    out.express_id = owner;
    out.ifc_type_name = "IfcBuildingElementProxy";
    out.color = colour;
    // The first vertex becomes the origin, so its stored position is 0, 0, 0. With no points the
    // origin keeps its default.
    if (!vertices.empty()) out.origin = vertices.front();
    out.positions.reserve(vertices.size() * 3);
    for (const auto& v : vertices)
        for (std::size_t i = 0; i < 3; ++i) {
            // Subtracting before the cast saves the small digits: near 500000 a float steps by
            // about 0.03, so 500000.01 would lose its fraction, while the offset 0.01 survives.
            const float f = static_cast<float>(v[i] - out.origin[i]);
            if (!std::isfinite(f))
                return std::unexpected(
                    std::string("IFCX mesh exceeds the native coordinate range"));
            out.positions.push_back(f);
        }

    auto indices = mesh.find("faceVertexIndices");
    if (indices == mesh.end() || !indices->is_array())
        return std::unexpected(std::string("IFCX mesh needs faceVertexIndices"));
    std::vector<std::uint32_t> corners;
    corners.reserve(indices->size());
    for (const auto& index : *indices) {
        // The range checks precede the cast to 32 bits, so a large index cannot wrap into a valid
        // one. They also make the unchecked vertex lookups further down legal.
        auto i = count_of(index);
        if (!i || *i >= (std::uint64_t{1} << 32) || *i >= vertices.size())
            return std::unexpected(std::string("IFCX mesh index is outside points"));
        corners.push_back(static_cast<std::uint32_t>(*i));
    }

    auto& triangles = out.indices;
    auto counts = mesh.find("faceVertexCounts");
    if (counts != mesh.end() && counts->is_array()) {
        // start never exceeds corners.size(), because each count is compared with what is left
        // before it is added; the unsigned subtraction therefore cannot wrap.
        std::uint64_t start = 0;
        for (const auto& value : *counts) {
            auto n = count_of(value);
            if (!n) return std::unexpected(std::string("IFCX invalid face count"));
            if (*n > corners.size() - start)
                return std::unexpected(std::string("IFCX face counts exceed indices"));
            // Splits the face into a fan around its first corner: corners 0 1 2 3 give 0 1 2 and 0
            // 2 3. A face with fewer than three corners yields no triangle but still consumes its
            // indices.
            for (std::uint64_t j = 1; j + 1 < *n; ++j) {
                triangles.push_back(corners[start]);
                triangles.push_back(corners[start + j]);
                triangles.push_back(corners[start + j + 1]);
            }
            start += *n;
        }
        // Counts of 4 and 3 need exactly seven indices; leftovers mean the two arrays disagree.
        if (start != corners.size())
            return std::unexpected(std::string("IFCX face counts do not cover indices"));
    } else {
        // Without an array of counts, the indices are taken as a plain triangle list.
        if (corners.size() % 3 != 0)
            return std::unexpected(
                std::string("IFCX triangle index count is not a multiple of three"));
        triangles = std::move(corners);
    }

    // A mirroring placement, such as a scale of -1 along x, has a negative determinant and
    // reverses the winding. Swapping two corners of each triangle restores it, and this must come
    // before the normals, which take their direction from the corner order.
    if (determinant(world) < 0.0)
        for (std::size_t t = 0; t + 2 < triangles.size(); t += 3)
            std::swap(triangles[t + 1], triangles[t + 2]);

    out.normals.assign(vertices.size() * 3, 0.0f);
    for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const auto& a = vertices[triangles[t]];
        const auto& b = vertices[triangles[t + 1]];
        const auto& c = vertices[triangles[t + 2]];
        const std::array<double, 3> u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const std::array<double, 3> v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        // The cross product is left unnormalised: its length is twice the triangle's area, so
        // larger triangles weigh more in the normals of the vertices they share.
        const std::array<float, 3> n{static_cast<float>(u[1] * v[2] - u[2] * v[1]),
                                     static_cast<float>(u[2] * v[0] - u[0] * v[2]),
                                     static_cast<float>(u[0] * v[1] - u[1] * v[0])};
        for (std::size_t k = 0; k < 3; ++k)
            for (std::size_t i = 0; i < 3; ++i) out.normals[triangles[t + k] * 3 + i] += n[i];
    }
    for (std::size_t v = 0; v < vertices.size(); ++v) {
        float* n = &out.normals[v * 3];
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const float inverse = 1.0f / length;
        // Unused vertices and those touched only by degenerate triangles have length zero. A tiny
        // length can also make the inverse overflow. Both get a zero normal instead of NaN or
        // infinity.
        if (length == 0.0f || !std::isfinite(inverse)) {
            n[0] = n[1] = n[2] = 0.0f;
            continue;
        }
        for (std::size_t i = 0; i < 3; ++i) n[i] *= inverse;
    }
    return out;
}

void set_pcd_reader(PcdReader reader) {
    std::lock_guard lock(g_pcd_mutex);
    g_pcd_reader = std::move(reader);
}

std::expected<std::vector<PointRecord>, std::string>
decode_points(std::string_view key, const Json& value, const Matrix& world) {
    if (key == "pcd::base64") {
        if (!value.is_string())
            return std::unexpected(std::string("IFCX pcd::base64 must be a string"));
        auto bytes =
            base64::decode_base64(value.get_ref<const std::string&>());
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        PcdReader reader;
        {
            std::lock_guard lock(g_pcd_mutex);
            // Copying the reader lets it run outside the lock, so a long decode does not block
            // set_pcd_reader or other decodes.
            reader = g_pcd_reader;
        }
        if (!reader) return std::unexpected(std::string(PCD_NOT_AVAILABLE));
        auto points = reader(*bytes);
        if (!points) return std::unexpected(std::move(points.error()));
        // The reader's positions are moved into world space in place; its colours stay as they
        // are.
        for (auto& p : *points) {
            auto moved = placed(p.position, world);
            if (!moved) return std::unexpected(std::move(moved.error()));
            p.position = *moved;
        }
        if (points->empty()) return std::unexpected(std::string("IFCX point cloud is empty"));
        return points;
    }

    auto positions = channel(key, value, "positions");
    if (!positions) return std::unexpected(std::move(positions.error()));
    if (positions->empty()) return std::unexpected(std::string("IFCX point cloud is empty"));
    std::vector<std::array<double, 3>> colours;
    // Colours are optional, and an explicit null counts as absent. The channel call for positions
    // has already proved that value is an object.
    if (auto c = value.find("colors"); c != value.end() && !c->is_null()) {
        auto read = channel(key, value, "colors");
        if (!read) return std::unexpected(std::move(read.error()));
        // Since positions are not empty, an empty colour channel fails here too. An empty colours
        // vector below therefore means there was no channel, and colours[i] is in range otherwise.
        if (read->size() != positions->size())
            return std::unexpected(std::string("IFCX point colors do not match positions"));
        colours = std::move(*read);
    }
    std::vector<PointRecord> out;
    out.reserve(positions->size());
    for (std::size_t i = 0; i < positions->size(); ++i) {
        auto p = placed((*positions)[i], world);
        if (!p) return std::unexpected(std::move(p.error()));
        out.push_back(
            PointRecord{*p, colours.empty() ? DEFAULT_POINT_COLOUR : pack_colour(colours[i])});
    }
    return out;
}

bool is_spatial(std::string_view type) {
    constexpr std::string_view SPATIAL[] = {"IfcProject",        "IfcSite",  "IfcBuilding",
                                            "IfcBuildingStorey", "IfcSpace", "IfcFacility",
                                            "IfcFacilityPart"};
    return std::find(std::begin(SPATIAL), std::end(SPATIAL), type) != std::end(SPATIAL);
}

std::expected<void, std::string> load_meshes(const Document& document,
                                             const MeshConsumer& consumer) {
    return document.walk(
        [&](const GeometryVisit& v) -> std::expected<void, std::string> {
            // The conversion comes before the test for triangles, so a malformed mesh stops the
            // pass even if it would have drawn nothing.
            auto mesh = mesh_data(v.value, v.world, v.owner, v.colour);
            if (!mesh) return std::unexpected(std::move(mesh.error()));
            const Entity* entity = document.entity(v.owner);
            if (!entity) return std::unexpected(std::string("IFCX entity missing"));
            if (mesh->indices.empty()) return {};
            // Replaces the placeholder type set by mesh_data, which knows only the owner's id.
            mesh->ifc_type_name = entity->type;
            return consumer(std::move(*mesh));
        },
        {});
}

std::expected<void, std::string> load_points(const Document& document,
                                             const PointsConsumer& consumer) {
    // The empty first callback makes the walk skip meshes, the mirror image of load_meshes.
    return document.walk({}, [&](const GeometryVisit& v) -> std::expected<void, std::string> {
        auto points = decode_points(v.key, v.value, v.world);
        if (!points) return std::unexpected(std::move(points.error()));
        return consumer(v.owner, std::move(*points));
    });
}

std::expected<void, std::string>
load_meshes_layers(const std::string& model_path, const std::vector<panel_state::IfcxLayer>& layers,
                   const MeshConsumer& consumer) {
    // The local shared pointer keeps the document alive for the whole pass, even if the caches
    // drop it meanwhile.
    auto document = open_layers(model_path, layers);
    if (!document) return std::unexpected(std::move(document.error()));
    return load_meshes(**document, consumer);
}

std::expected<void, std::string>
load_points_layers(const std::string& model_path, const std::vector<panel_state::IfcxLayer>& layers,
                   const PointsConsumer& consumer) {
    auto document = open_layers(model_path, layers);
    if (!document) return std::unexpected(std::move(document.error()));
    return load_points(**document, consumer);
}

} // namespace quovix::native_ifcx
