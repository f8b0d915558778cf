/*
 * Tallies the drawable meshes of a load and turns the counts into log text that compares vertex
 * encodings by size. Each add() call updates the running stats and two hash sets that live as long
 * as the tally, so a load may be handed over in several portions. The distinct counts are read
 * from those sets at the end of each call, which keeps stats() current between calls. lines()
 * works from the finished counts alone, and log() builds the text only when a log is installed.
 */
#include "viewer/native_renderer/load/geometry_stats.hpp"
#include "viewer/native_renderer/load/text_fill.hpp"

#include "base/logging/logging.hpp"

#include <tessik/processing/processor.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>

namespace quovix::native_renderer::load {
namespace {

constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::load::geometry_stats";
constexpr double MIB = 1024.0 * 1024.0;

// The shortest text that reads back as `value`.
std::string shortest(double value) {
    // The shortest form of a double needs at most 24 characters, so 64 cannot overflow and the
    // error code is not checked. to_chars writes no terminator, hence the string is built from the
    // pointer range.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// The seed is shifted into the result, so the order of the values matters: (1, 2, 3) and (3, 2, 1)
// take different paths. The added constant keeps a zero coordinate from passing through as zero.
std::size_t mix(std::size_t seed, std::uint64_t value) {
    // The 64-bit finaliser of splitmix, folded into the running seed.
    value += 0x9e3779b97f4a7c15ULL;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    value ^= value >> 31;
    return seed ^ (static_cast<std::size_t>(value) + 0x9e3779b9 + (seed << 6) + (seed >> 2));
}

// Decides what enters the statistics at all. A mesh that fails here adds nothing to any count, not
// even to the number of meshes.
bool drawable(const tessik::processing::MeshData& m) {
    return m.kind != 1 && m.kind != 2 && !m.positions.empty() && !m.indices.empty();
}

} // namespace

// The class is the floor of log2 of the diagonal in centimetres: 0.5 m gives 50 cm, log2 is about
// 5.64, so class 5, which spans 32 to 64 cm. Anything under 1 cm falls into class 0, and infinity
// into the last class.
std::size_t size_class(double diagonal_m) {
    double scaled = 100.0 * diagonal_m; // centimetres
    if (!(scaled >= 1.0)) scaled = 1.0; // also NaN
    const double b = std::floor(std::log2(scaled));
    return b >= static_cast<double>(SIZE_CLASSES - 1) ? SIZE_CLASSES - 1
                                                      : static_cast<std::size_t>(b);
}

std::vector<std::string> GeometryStats::lines(std::string_view label) const {
    const std::string name(label);
    // At least 1, so a tally without triangles prints figures instead of dividing by zero.
    const double t = static_cast<double>(std::max<std::uint64_t>(triangles, 1));
    const auto per_t = [&](double v) { return fixed(v / t, 2); };
    const double v = static_cast<double>(vertices);
    const double upn = static_cast<double>(unique_position_normals);
    const double w = static_cast<double>(welded_element_positions);
    // Estimated bytes per encoding: vertex size times vertex count, plus 12 bytes per triangle for
    // three u32 indices or 6 for three u16. With 4 vertices and 2 triangles the current form takes
    // 44 * 4 + 12 * 2 = 200 bytes, or 100 per triangle.
    const double current = 44.0 * v + 12.0 * t;
    const double welded = 24.0 * upn + 12.0 * t;
    const double quantized = 12.0 * upn + 12.0 * t;
    const double quantized_u16 = 12.0 * upn + 6.0 * t;
    const double flat16 = 16.0 * w + 12.0 * t;
    const double flat8 = 8.0 * w + 6.0 * t;
    const auto mb = [](double bytes) { return fixed(bytes / MIB, 0); };
    const auto bpt = [&](double bytes) { return fixed(bytes / t, 0); };

    std::vector<std::string> out;
    out.push_back(
        fill("native geometry stats {}: meshes={} triangles={} vertices={} (v/t {}); "
             "unique position+normal={} (v/t {}), unique position={} (v/t {})",
             {name, std::to_string(meshes), std::to_string(triangles), std::to_string(vertices),
              per_t(v), std::to_string(unique_position_normals), per_t(upn),
              std::to_string(unique_positions), per_t(static_cast<double>(unique_positions))}));
    out.push_back(fill("native geometry stats {}: MB / bytes per triangle - current 44 B vertex {} "
                       "/ {}; welded float pos+normal {} / {}; quantized 12 B vertex {} / {}; "
                       "quantized + u16 indices {} / {}",
                       {name, mb(current), bpt(current), mb(welded), bpt(welded), mb(quantized),
                        bpt(quantized), mb(quantized_u16), bpt(quantized_u16)}));
    out.push_back(
        fill("native geometry stats {}: welded per element (unique positions {} = v/t {}) "
             "- flat normals + 16 B vertex {} MB / {} B per triangle; + 16-bit positions "
             "and u16 indices (8 B vertex) {} MB / {} B per triangle; vs current {} MB",
             {name, std::to_string(welded_element_positions), per_t(w), mb(flat16), bpt(flat16),
              mb(flat8), bpt(flat8), mb(current)}));
    std::uint64_t all = 0;
    for (const auto count : triangles_by_size) all += count;
    const double denominator = all == 0 ? 1.0 : static_cast<double>(all);
    std::string shares;
    // Reports every second class from 3 to 13. The share is cumulative, so the triangles of the
    // classes between are included in the next bound printed. A bound is left out when its own
    // class has no element.
    for (std::size_t b = 3; b <= 13; b += 2) {
        if (elements_by_size[b] == 0) continue;
        std::uint64_t below = 0;
        for (std::size_t i = 0; i <= b; ++i) below += triangles_by_size[i];
        if (!shares.empty()) shares += "; ";
        // The upper limit of class b in metres: for b = 3, 2u << 3 is 16 cm, printed as 0.16.
        shares += "<" + shortest(static_cast<double>(2u << b) / 100.0) +
                  " m: " + fixed(static_cast<double>(below) / denominator * 100.0, 0) +
                  " % of triangles";
    }
    out.push_back("native geometry stats " + name +
                  ": elements by bounding diameter, cumulative share of triangles - " + shares);
    return out;
}

void GeometryStats::log(std::string_view label) const {
    if (!logging::installed()) return; // the lines cost a few formats each; skip them unread
    for (const auto& line : lines(label)) logging::info(LOG_TARGET, line);
}

std::size_t GeometryTally::Hash::operator()(const PositionKey& k) const {
    std::size_t seed = 0;
    for (const auto v : k.p) seed = mix(seed, v);
    return seed;
}

std::size_t GeometryTally::Hash::operator()(const PositionNormalKey& k) const {
    std::size_t seed = 0;
    for (const auto v : k.p) seed = mix(seed, v);
    for (const auto v : k.n) seed = mix(seed, v);
    return seed;
}

void GeometryTally::add(std::span<const tessik::processing::MeshData> meshes) {
    for (const auto& mesh : meshes) {
        if (!drawable(mesh)) continue;
        const std::size_t count = mesh.positions.size() / 3;
        const std::uint64_t triangles = mesh.indices.size() / 3;
        stats_.meshes += 1;
        stats_.vertices += count;
        stats_.triangles += triangles;

        // The box starts from the first vertex, not from zero, so a mesh far from its origin is
        // not measured as if it reached back to it.
        std::array<float, 3> lo{mesh.positions[0], mesh.positions[1], mesh.positions[2]};
        std::array<float, 3> hi = lo;
        // Fresh for each mesh, so equal positions in two meshes count twice here, unlike in the
        // model-wide sets.
        std::unordered_set<PositionKey, Hash> welded;
        welded.reserve(count);
        for (std::size_t v = 0; v < count; ++v) {
            PositionNormalKey key;
            PositionKey local;
            for (std::size_t a = 0; a < 3; ++a) {
                const float p = mesh.positions[3 * v + a];
                lo[a] = std::min(lo[a], p);
                hi[a] = std::max(hi[a], p);
                // Widened before the origin is added, so vertices of meshes with different origins
                // meet in one key when their model positions agree exactly. Nearly equal positions
                // remain distinct, as there is no tolerance.
                key.p[a] = std::bit_cast<std::uint64_t>(static_cast<double>(p) + mesh.origin[a]);
                local.p[a] = std::bit_cast<std::uint32_t>(p);
                // A mesh without (enough) normals counts as having zero normals.
                const std::size_t n = 3 * v + a;
                key.n[a] =
                    n < mesh.normals.size() ? std::bit_cast<std::uint32_t>(mesh.normals[n]) : 0u;
            }
            positions_.insert(PositionKey{key.p});
            position_normals_.insert(key);
            welded.insert(local);
        }
        stats_.welded_element_positions += welded.size();

        double squared = 0.0;
        for (std::size_t a = 0; a < 3; ++a) {
            const double d = static_cast<double>(hi[a]) - static_cast<double>(lo[a]);
            squared += d * d;
        }
        const std::size_t b = size_class(std::sqrt(squared));
        stats_.elements_by_size[b] += 1;
        stats_.triangles_by_size[b] += triangles;
    }
    // Assigned, not added: the sets already hold the vertices of earlier calls, and summing would
    // count them again.
    stats_.unique_positions = positions_.size();
    stats_.unique_position_normals = position_normals_.size();
}

} // namespace quovix::native_renderer::load
