// The vertex and index encoders over one large batch: 262,144 vertices of 2,048 elements (each a
// closed grid of quads whose positions three vertices share, as split normals leave them), its
// triangles, then the decode of the result and the index bytes. Each figure is the median of a
// few runs in milliseconds, plus the encoded sizes.
#include "viewer/native_index/native_index.hpp"
#include "viewer/native_renderer/packing/vertex.hpp"
#include "viewer/native_vertex/native_vertex.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

using namespace quovix::native_renderer::vertex;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t ELEMENTS = 2048;
constexpr std::uint32_t SIDE = 8; // grid points per side: 64 positions, 128 vertices
constexpr int RUNS = 5;

double median_ms(const std::function<void()>& body) {
    std::vector<double> times;
    for (int i = 0; i < RUNS; ++i) {
        const auto start = Clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Batch {
    std::vector<SceneVertex> vertices;
    std::vector<std::uint32_t> triangles;
};

// Each element: a grid of SIDE x SIDE points on a tilted plane somewhere in a 200 m site, each
// point stored as two vertices (two normals); elements interleaved as a streamed batch has them.
Batch make_batch() {
    Batch batch;
    std::mt19937 rng(27);
    std::uniform_real_distribution<float> site(-100.0f, 100.0f);
    std::uniform_real_distribution<float> size(0.2f, 6.0f);
    std::vector<std::vector<std::uint32_t>> per_element(ELEMENTS);
    for (std::uint32_t e = 0; e < ELEMENTS; ++e) {
        const float x0 = site(rng), y0 = site(rng), z0 = site(rng) / 10;
        const float w = size(rng), h = size(rng);
        for (std::uint32_t j = 0; j < SIDE; ++j) {
            for (std::uint32_t i = 0; i < SIDE; ++i) {
                const float u = w * float(i) / (SIDE - 1), v = h * float(j) / (SIDE - 1);
                for (int copy = 0; copy < 2; ++copy) {
                    SceneVertex vertex;
                    vertex.position = {x0 + u, y0 + v * 0.8f, z0 + v * 0.6f};
                    vertex.color = {200, 180, 160, 255};
                    vertex.normal = {0, std::int8_t(copy ? -76 : 76), 102, 0};
                    vertex.slot = e + 1;
                    per_element[e].push_back(std::uint32_t(batch.vertices.size()));
                    batch.vertices.push_back(vertex);
                }
            }
        }
    }
    for (std::uint32_t e = 0; e < ELEMENTS; ++e) {
        const auto& ids = per_element[e];
        auto at = [&](std::uint32_t i, std::uint32_t j) { return ids[2 * (j * SIDE + i)]; };
        for (std::uint32_t j = 0; j + 1 < SIDE; ++j) {
            for (std::uint32_t i = 0; i + 1 < SIDE; ++i) {
                batch.triangles.insert(batch.triangles.end(),
                                       {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j),
                                        at(i + 1, j + 1), at(i, j + 1)});
            }
        }
    }
    return batch;
}

} // namespace

int main() {
    const Batch batch = make_batch();
    const std::span<const std::uint32_t> lists[] = {batch.triangles};
    std::optional<EncodedVertices> encoded;
    const double encode_ms =
        median_ms([&] { encoded = encoded_vertices(batch.vertices, lists, false, 1.0f); });
    std::printf("vertices: %zu\n", batch.vertices.size());
    std::printf("encode_ms: %.2f\n", encode_ms);
    if (!encoded) {
        std::printf("encoding: none\n");
        return 1;
    }
    std::printf("encoding: %s\n", encoded->packed.dictionary ? "dictionary" : "compact");
    std::printf("encoded_bytes: %zu\n",
                encoded->bytes.size() + 4 * encoded->packed.position_table.size());
    std::printf("f32_bytes: %zu\n", 24 * batch.vertices.size());
    std::printf("escaped: %llu\n", static_cast<unsigned long long>(encoded->packed.escaped));
    std::printf("max_error_m: %.3g\n", double(encoded->packed.max_error_metres));

    const CachedVertexEncoding cached =
        encoded->packed.dictionary
            ? CachedVertexEncoding(CachedDictionary{encoded->packed.position_table})
            : CachedVertexEncoding(
                  CachedCompact{encoded->packed.position_table, encoded->packed.decode_rows});
    std::optional<std::vector<SceneVertex>> decoded;
    std::printf("decode_ms: %.2f\n", median_ms([&] {
                    decoded = decode_cached_vertices(cached, encoded->bytes, batch.vertices.size());
                }));
    if (!decoded) return 1;

    std::vector<std::uint8_t> index_bytes;
    const bool wide = quovix::native_index::needs_wide(lists);
    std::printf("index_encode_ms: %.2f\n", median_ms([&] {
                    index_bytes = quovix::native_index::encode(batch.triangles, wide);
                }));
    std::printf("index_bytes: %zu\n", index_bytes.size());
    std::printf("index_wide: %d\n", int(wide));
    return 0;
}
