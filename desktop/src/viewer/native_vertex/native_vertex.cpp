/*
 * Fits a group's positions to a per-axis 16-bit grid, then checks that the triangles drawn from
 * the rounded positions still look like the exact ones. `pack` first rounds and decodes each
 * vertex, escaping those too far off, then walks the triangle lists in rounds and escapes further
 * corners until no triangle fails or it gives up. Throughout, `effective` holds the position each
 * vertex will be drawn at, so the checks and the final error see the same data. Separately,
 * `record` adds each upload to process-wide relaxed atomics, which `stats` reads into JSON.
 */
#include "viewer/native_vertex/native_vertex.hpp"

#include "viewer/native_renderer/profiling/stat_counters.hpp"
#include "viewer/native_vertex/position_map.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace quovix::native_vertex {

std::atomic<std::uint64_t> DICTIONARY{0};
std::atomic<std::uint64_t> QUANTIZED{0};
std::atomic<std::uint64_t> COMPACT{0};
std::atomic<std::uint64_t> ESCAPES{0};
std::atomic<std::uint64_t> FALLBACK{0};
std::atomic<std::uint64_t> BYTES{0};
std::atomic<std::uint64_t> ORIGINAL{0};
std::atomic<std::uint64_t> ERROR{0}; // the bits of 0.0

namespace {

using Vec3 = std::array<float, 3>;

constexpr std::size_t MIN_VERTICES = 9;
// One less than the largest 16-bit value: flooring the origin can put the lowest vertex up to one
// step above it, and the highest must still land at or below 65535.
constexpr float MAX_COORDINATE_SPAN = 65534.0f;
// cos(about 0.1 degrees) as the nearest f32 below it.
constexpr float MIN_NORMAL_COSINE = std::bit_cast<float>(std::uint32_t{0x3F7FFFE6});
constexpr float MAX_AREA_CHANGE = 0.01f;
// Rounds that escape vertices; the next round must then find every triangle fine.
constexpr int REPAIR_ROUNDS = 3;

Vec3 sub(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
float distance(const Vec3& a, const Vec3& b) {
    const Vec3 d = sub(a, b);
    return std::sqrt(dot(d, d));
}

// 2^ceil(log2(ratio)) for a positive finite ratio, exactly (frexp, not a rounded logarithm), so
// extent / step never exceeds the coordinate span; 0 when it underflows.
float power_of_two_at_least(float ratio) {
    // `frexp` gives a mantissa in [0.5, 1): 0.3 is 0.6 * 2^-1 and yields 0.5, while 0.25 is 0.5 *
    // 2^-1 and needs the decrement to yield 0.25 rather than 0.5.
    int exponent = 0;
    const float mantissa = std::frexp(ratio, &exponent); // ratio = mantissa * 2^exponent
    if (mantissa == 0.5f) --exponent;                    // already a power of two
    return std::ldexp(1.0f, exponent);
}

// Whether quantising the corners keeps the triangle's facing and area: the normal turns by at
// most about 0.1 degrees and the area changes by at most 1 %.
bool triangle_fine(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& e0, const Vec3& e1,
                   const Vec3& e2) {
    // Untouched corners pass before any area test, so a degenerate triangle is accepted once its
    // corners are exact. A failing triangle therefore has at least one moved corner left to
    // escape.
    if (p0 == e0 && p1 == e1 && p2 == e2) return true;
    const Vec3 a = cross(sub(p1, p0), sub(p2, p0));
    const Vec3 b = cross(sub(e1, e0), sub(e2, e0));
    const float aa = dot(a, a);
    const float bb = dot(b, b);
    const float la = std::sqrt(aa);
    const float lb = std::sqrt(bb);
    // A zero or overflowing cross product has no usable normal, so a triangle that rounding
    // collapsed fails here.
    if (!std::isfinite(la) || !std::isfinite(lb) || aa == 0.0f || bb == 0.0f) return false;
    const Vec3 na = {a[0] / la, a[1] / la, a[2] / la};
    const Vec3 nb = {b[0] / lb, b[1] / lb, b[2] / lb};
    if (!(dot(na, nb) >= MIN_NORMAL_COSINE)) return false;
    // Both lengths are twice the triangle's area, so their ratio is the area ratio, accepted from
    // 0.99 to 1.01.
    return std::abs(lb / la - 1.0f) <= MAX_AREA_CHANGE;
}

// Every vertex's index of the first vertex with the same exact bit pattern.
std::vector<std::uint32_t> first_of_same_position(std::span<const Vec3> positions) {
    PositionMap map(positions.size());
    std::vector<std::uint32_t> first(positions.size());
    // The map keeps the value inserted first, so positions A, B, A give 0, 1, 0.
    for (std::size_t i = 0; i < positions.size(); ++i) {
        first[i] = map.find_or_insert(position_key(positions[i]), std::uint32_t(i)).first;
    }
    return first;
}

} // namespace

std::optional<PackedPositions> pack(std::span<const std::array<float, 3>> positions,
                                    std::span<const std::span<const std::uint32_t>> triangles,
                                    float world_scale) {
    const std::size_t n = positions.size();
    if (n < MIN_VERTICES || !std::isfinite(world_scale) || !(world_scale > 0.0f)) {
        return std::nullopt;
    }
    // Slots are u32 and the escape lists below index by u32.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

    // Start inverted so that the first vertex sets both bounds.
    Vec3 lo{}, hi{};
    for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = std::numeric_limits<float>::infinity();
        hi[axis] = -std::numeric_limits<float>::infinity();
    }
    for (const Vec3& p : positions) {
        for (int axis = 0; axis < 3; ++axis) {
            if (!std::isfinite(p[axis])) return std::nullopt;
            lo[axis] = std::min(lo[axis], p[axis]);
            hi[axis] = std::max(hi[axis], p[axis]);
        }
    }

    PackedPositions out;
    for (int axis = 0; axis < 3; ++axis) {
        const float extent = hi[axis] - lo[axis];
        // Two finite bounds can still overflow when subtracted, such as 3e38 and -3e38.
        if (!std::isfinite(extent)) return std::nullopt;
        // A flat axis would give a ratio of zero, so it takes step 1. An extent of 10 gives about
        // 0.000153 and so a step of 2^-12, about 0.000244; rounding on that axis alone can then be
        // off by 0.000122, which at world scale 1 is over the limit and escapes the vertex.
        const float step =
            extent == 0.0f ? 1.0f : power_of_two_at_least(extent / MAX_COORDINATE_SPAN);
        if (!std::isfinite(step) || !(step > 0.0f)) return std::nullopt;
        // A multiple of the step at or below the minimum, which keeps the grid coordinates from
        // going negative.
        const float origin = std::floor(lo[axis] / step) * step;
        if (!std::isfinite(origin)) return std::nullopt;
        out.step[axis] = step;
        out.origin[axis] = origin;
    }

    // The position each vertex ends up drawn at: decoded, or exact once escaped.
    std::vector<Vec3> effective(n);
    out.quantised.resize(n);
    out.escaped.assign(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& p = positions[i];
        Vec3 decoded{};
        for (int axis = 0; axis < 3; ++axis) {
            const float q = std::round((p[axis] - out.origin[axis]) / out.step[axis]);
            // Checked before the cast, since converting a float outside the 16-bit range is
            // undefined behaviour.
            if (!std::isfinite(q) || q < 0.0f || q > 65535.0f) return std::nullopt;
            out.quantised[i][axis] = static_cast<std::uint16_t>(q);
            decoded[axis] = q * out.step[axis] + out.origin[axis];
        }
        // The limit is in metres, so an offset of 0.05 units passes at scale 0.001 (0.00005 m) but
        // escapes at scale 1.
        const float error = distance(decoded, p) * world_scale;
        if (!std::isfinite(error)) return std::nullopt;
        // The rounded coordinates stay in `quantised` even for an escaped vertex; only the flag
        // tells the two kinds apart.
        if (error > ERROR_LIMIT_METRES) {
            out.escaped[i] = true;
            effective[i] = p;
        } else {
            effective[i] = decoded;
        }
    }

    std::vector<std::uint32_t> first_same; // built when a repair first needs it
    std::vector<std::uint32_t> repair;
    std::vector<bool> escape_position;
    // Moving one corner back to its exact place changes the other triangles that share it, so all
    // of them are tested again. Rounds 1 to 3 may escape vertices; a fourth that still finds a bad
    // triangle rejects the group.
    for (int round = 1;; ++round) {
        repair.clear();
        for (const std::span<const std::uint32_t>& list : triangles) {
            // One or two indices left over at the end of a list are ignored.
            for (std::size_t t = 0; t + 3 <= list.size(); t += 3) {
                const std::uint32_t i0 = list[t], i1 = list[t + 1], i2 = list[t + 2];
                if (i0 >= n || i1 >= n || i2 >= n) return std::nullopt;
                if (triangle_fine(positions[i0], positions[i1], positions[i2], effective[i0],
                                  effective[i1], effective[i2])) {
                    continue;
                }
                // Corners already exact are skipped, as escaping them again would change nothing.
                for (const std::uint32_t corner : {i0, i1, i2}) {
                    if (effective[corner] != positions[corner]) repair.push_back(corner);
                }
            }
        }
        if (repair.empty()) break;
        if (round > REPAIR_ROUNDS) return std::nullopt;
        // A position shared by several vertices stays shared: escape all of them together.
        if (first_same.empty()) {
            first_same = first_of_same_position(positions);
            escape_position.assign(n, false);
        }
        // Marks collect on each position's first vertex and are kept between rounds; the sweep
        // below then spreads them to its duplicates. Escaping only one of them would open a crack
        // between triangles that meet there.
        for (const std::uint32_t v : repair) escape_position[first_same[v]] = true;
        for (std::size_t i = 0; i < n; ++i) {
            if (escape_position[first_same[i]]) {
                out.escaped[i] = true;
                effective[i] = positions[i];
            }
        }
    }

    // Measured after the repairs, so escaped vertices count as zero and the maximum covers only
    // those still drawn from the grid.
    for (std::size_t i = 0; i < n; ++i) {
        const float error = distance(effective[i], positions[i]) * world_scale;
        if (error > out.max_error) out.max_error = error;
    }
    return out;
}

// An encoded block raises `COMPACT` and exactly one of `DICTIONARY` and `QUANTIZED`, so those two
// add up to it. The byte totals include plain blocks too.
void record(const UploadRecord& upload) {
    if (upload.encoded) {
        (upload.dictionary ? DICTIONARY : QUANTIZED).fetch_add(1, std::memory_order_relaxed);
        COMPACT.fetch_add(1, std::memory_order_relaxed);
        ESCAPES.fetch_add(upload.escaped, std::memory_order_relaxed);
        native_renderer::stat_counters::raise_max_f64(ERROR, upload.max_error);
    } else {
        FALLBACK.fetch_add(1, std::memory_order_relaxed);
    }
    BYTES.fetch_add(upload.uploaded_bytes, std::memory_order_relaxed);
    // The baseline is six f32 per vertex: 1000 vertices count as 24000 bytes.
    ORIGINAL.fetch_add(24 * upload.vertex_count, std::memory_order_relaxed);
}

// Each counter is loaded on its own, so a report made during an upload may show only part of that
// record.
nlohmann::json stats() {
    const std::uint64_t bytes = BYTES.load(std::memory_order_relaxed);
    const std::uint64_t original = ORIGINAL.load(std::memory_order_relaxed);
    nlohmann::json out = nlohmann::json::object();
    out["compactBatches"] = COMPACT.load(std::memory_order_relaxed);
    out["dictionaryBatches"] = DICTIONARY.load(std::memory_order_relaxed);
    out["encodedBytesIncludingDecode"] = bytes;
    out["errorLimitMetres"] = double(ERROR_LIMIT_METRES);
    out["escapedVertices"] = ESCAPES.load(std::memory_order_relaxed);
    out["f32EquivalentBytes"] = original;
    out["fallbackBatches"] = FALLBACK.load(std::memory_order_relaxed);
    out["maxWorldErrorMetres"] = std::bit_cast<double>(ERROR.load(std::memory_order_relaxed));
    out["quantizedBatches"] = QUANTIZED.load(std::memory_order_relaxed);
    // Clamped because the unsigned difference would wrap to a huge number when the uploads take
    // more than the baseline.
    out["savedBytes"] = original > bytes ? original - bytes : std::uint64_t{0};
    out["scope"] = "initial uploads; CPU geometry and normals unchanged";
    return out;
}

} // namespace quovix::native_vertex
