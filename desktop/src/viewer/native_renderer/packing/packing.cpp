// The upload side of packing: the device's policy, crease edges, the preparation of a batch's
// upload bytes and facts, and the chunk bounding of batches.
#include "viewer/native_renderer/packing/packing.hpp"

#include "viewer/native_chunks/native_chunks.hpp"
#include "viewer/native_index/native_index.hpp"
#include "viewer/native_renderer/env.hpp"
#include "viewer/native_renderer/packing/packing_hash.hpp"
#include "viewer/native_residency/native_residency.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace quovix::native_renderer::packing {

UploadPolicyCell UPLOAD_POLICY;
std::atomic<std::uint64_t> NEXT_PACKET{1};

std::optional<UploadPolicy> upload_policy() {
    std::lock_guard lock(UPLOAD_POLICY.mutex);
    return UPLOAD_POLICY.policy;
}

void publish_upload_policy(std::optional<UploadPolicy> policy) {
    std::lock_guard lock(UPLOAD_POLICY.mutex);
    UPLOAD_POLICY.policy = policy;
}

namespace {

static_assert(std::endian::native == std::endian::little,
              "upload bytes are the in-memory records; a big-endian host would need a swap");

// cos 30 degrees: two faces meeting at a sharper angle make a crease.
constexpr float CREASE_COSINE = 0.8660254f;

struct Adjacent {
    Vec3f normal{};
    std::uint8_t faces = 0;
    bool crease = false;
};

std::span<const std::uint8_t> record_bytes(std::span<const SceneVertex> vertices) {
    static_assert(sizeof(SceneVertex) == 24 && std::is_trivially_copyable_v<SceneVertex>);
    return {reinterpret_cast<const std::uint8_t*>(vertices.data()), vertices.size_bytes()};
}

std::span<const std::uint8_t> float_bytes(std::span<const float> floats) {
    return {reinterpret_cast<const std::uint8_t*>(floats.data()), floats.size_bytes()};
}

// Whether one batch may go up as it is: finite bounds within the extent limit, and the vertex,
// triangle and byte limits.
bool keeps_chunk_limits(const NativeModelBatch& batch) {
    float extent = 0.0f;
    for (int a = 0; a < 3; ++a) {
        if (!std::isfinite(batch.bounds_min[a]) || !std::isfinite(batch.bounds_max[a]))
            return false;
        extent = std::max(extent, batch.bounds_max[a] - batch.bounds_min[a]);
    }
    const std::uint64_t n = batch.vertices.size();
    const std::uint64_t triangle_indices =
        batch.opaque_indices.size() + batch.transparent_indices.size();
    const std::uint64_t bytes = 24 * n + 4 * (triangle_indices + batch.edge_indices.size());
    return extent <= native_chunks::MAX_CHUNK_EXTENT && n <= native_chunks::MAX_CHUNK_VERTICES &&
           triangle_indices <= 3 * native_chunks::MAX_CHUNK_TRIANGLES + 2 &&
           bytes <= native_chunks::MAX_CHUNK_BYTES;
}

std::vector<ElementFact> element_facts(const NativeModelBatch& batch) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    std::vector<ElementFact> facts;
    std::unordered_map<std::uint32_t, std::size_t, detail::U64Hash> fact_of;
    std::size_t current = 0;
    bool have_current = false;
    std::uint32_t current_slot = 0;
    for (const SceneVertex& v : batch.vertices) {
        if (!have_current || v.slot != current_slot) {
            auto [it, added] = fact_of.try_emplace(v.slot, facts.size());
            if (added) facts.push_back({v.slot, {inf, inf, inf}, {-inf, -inf, -inf}, 0, 0});
            current = it->second;
            current_slot = v.slot;
            have_current = true;
        }
        ElementFact& fact = facts[current];
        for (int a = 0; a < 3; ++a) {
            fact.min[a] = std::min(fact.min[a], v.position[a]);
            fact.max[a] = std::max(fact.max[a], v.position[a]);
        }
        ++fact.vertices;
    }
    const std::size_t n = batch.vertices.size();
    for (const auto* list : {&batch.opaque_indices, &batch.transparent_indices}) {
        for (std::size_t t = 0; t + 3 <= list->size(); t += 3) {
            const std::uint32_t first = (*list)[t];
            if (first >= n) continue;
            ++facts[fact_of.at(batch.vertices[first].slot)].triangles;
        }
    }
    std::sort(facts.begin(), facts.end(),
              [](const ElementFact& a, const ElementFact& b) { return a.slot < b.slot; });
    return facts;
}

// The chunks of a batch beyond the limits, each its own batch of the source's records. The first
// chunk inherits the camera-fit samples and the CPU query copy, which keep the source's vertex
// numbering. Each chunk is encoded on its own box, so a lossy encoding could place a vertex
// shared by two chunks differently in each and open a crack along the cut: chunks are `exact`.
std::expected<std::vector<NativeModelBatch>, std::string> chunk_batches(NativeModelBatch batch) {
    auto chunks = native_chunks::partition(batch.vertices.size(), batch.vertices,
                                           batch.opaque_indices, batch.transparent_indices,
                                           batch.edge_indices, native_chunks::ChunkPolicy{});
    if (!chunks) return std::unexpected(std::move(chunks.error()));
    native_chunks::SPLIT_INPUTS.fetch_add(1, std::memory_order_relaxed);

    std::vector<NativeModelBatch> out;
    out.reserve(chunks->size());
    for (native_chunks::Chunk& chunk : *chunks) {
        NativeModelBatch& b = out.emplace_back();
        b.vertices.reserve(chunk.vertices.size());
        for (const std::uint32_t i : chunk.vertices) b.vertices.push_back(batch.vertices[i]);
        b.opaque_indices = std::move(chunk.opaque);
        b.transparent_indices = std::move(chunk.transparent);
        b.edge_indices = std::move(chunk.edges);
        // Vertices of one element mostly follow each other: skip runs before sorting.
        for (const SceneVertex& v : b.vertices)
            if (b.slots.empty() || b.slots.back() != v.slot) b.slots.push_back(v.slot);
        std::sort(b.slots.begin(), b.slots.end());
        b.slots.erase(std::unique(b.slots.begin(), b.slots.end()), b.slots.end());
        b.bounds_min = chunk.min;
        b.bounds_max = chunk.max;
        b.exact = true;
    }
    if (!out.empty()) {
        out.front().fit_samples = std::move(batch.fit_samples);
        out.front().query_geometry = std::move(batch.query_geometry);
    }
    return out;
}

} // namespace

std::vector<std::uint32_t> crease_edge_indices(std::span<const SceneVertex> vertices,
                                               std::span<const std::uint32_t> triangles) {
    const std::size_t n = vertices.size();
    constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
    // Open-addressing tables sized once (at most one entry per index), so that no entry costs an
    // allocation: level batches of tens of thousands of triangles run this on every packet.
    const auto table_size = [](std::size_t entries) {
        std::size_t size = 16;
        while (size < 2 * entries) size *= 2;
        return size;
    };

    // Weld by position bits and slot, so vertices split only for their colour or normal join.
    // The table holds the first vertex of each key; the key is read back from it.
    std::vector<std::uint32_t> representative(n, NONE);
    {
        const auto key_of = [&](std::uint32_t i) {
            const SceneVertex& v = vertices[i];
            return detail::Key4{std::bit_cast<std::uint32_t>(v.position[0]),
                                std::bit_cast<std::uint32_t>(v.position[1]),
                                std::bit_cast<std::uint32_t>(v.position[2]), v.slot};
        };
        std::vector<std::uint32_t> first_of(table_size(std::min(n, triangles.size())), NONE);
        const std::size_t mask = first_of.size() - 1;
        for (const std::uint32_t i : triangles) {
            if (i >= n || representative[i] != NONE) continue;
            const detail::Key4 key = key_of(i);
            for (std::size_t h = detail::Key4Hash{}(key)&mask;; h = (h + 1) & mask) {
                if (first_of[h] == NONE) {
                    first_of[h] = i;
                    representative[i] = i;
                    break;
                }
                if (key_of(first_of[h]) == key) {
                    representative[i] = first_of[h];
                    break;
                }
            }
        }
    }

    // Edge keys (smaller representative above) and their records in order of first use; a key
    // of two equal halves never occurs, so all ones marks an empty place.
    constexpr std::uint64_t EMPTY = ~std::uint64_t{0};
    std::vector<std::uint64_t> edge_keys(table_size(triangles.size()), EMPTY);
    std::vector<std::uint32_t> edge_at(edge_keys.size());
    const std::size_t edge_mask = edge_keys.size() - 1;
    std::vector<Adjacent> edges;
    std::vector<std::uint64_t> edge_of;
    edges.reserve(triangles.size());
    edge_of.reserve(triangles.size());
    for (std::size_t t = 0; t + 3 <= triangles.size(); t += 3) {
        const std::array<std::uint32_t, 3> c{triangles[t], triangles[t + 1], triangles[t + 2]};
        if (c[0] >= n || c[1] >= n || c[2] >= n) continue;
        const Vec3f& p0 = vertices[c[0]].position;
        const Vec3f& p1 = vertices[c[1]].position;
        const Vec3f& p2 = vertices[c[2]].position;
        const Vec3f u{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const Vec3f w{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        Vec3f normal{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                     u[0] * w[1] - u[1] * w[0]};
        const float length2 = normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2];
        // A sliver has no direction to compare: none of its edges counts, boundary or not.
        if (!(length2 > std::numeric_limits<float>::epsilon())) continue;
        const float length = std::sqrt(length2);
        for (float& x : normal) x /= length;
        for (int e = 0; e < 3; ++e) {
            std::uint32_t a = representative[c[e]];
            std::uint32_t b = representative[c[(e + 1) % 3]];
            if (a == b) continue;
            if (a > b) std::swap(a, b);
            const std::uint64_t key = static_cast<std::uint64_t>(a) << 32 | b;
            std::size_t h = detail::U64Hash{}(key)&edge_mask;
            while (edge_keys[h] != EMPTY && edge_keys[h] != key) h = (h + 1) & edge_mask;
            if (edge_keys[h] == EMPTY) {
                edge_keys[h] = key;
                edge_at[h] = static_cast<std::uint32_t>(edges.size());
                edges.push_back(Adjacent{normal, 1, false});
                edge_of.push_back(key);
                continue;
            }
            Adjacent& adj = edges[edge_at[h]];
            if (adj.faces < 255) ++adj.faces;
            const float cosine =
                adj.normal[0] * normal[0] + adj.normal[1] * normal[1] + adj.normal[2] * normal[2];
            // Faces folded back onto each other (over 150 degrees apart) are not a crease.
            if (std::abs(cosine) < CREASE_COSINE) adj.crease = true;
        }
    }

    std::vector<std::uint64_t> kept;
    for (std::size_t i = 0; i < edges.size(); ++i)
        if (edges[i].faces == 1 || edges[i].faces >= 3 || edges[i].crease)
            kept.push_back(edge_of[i]);
    std::sort(kept.begin(), kept.end());
    std::vector<std::uint32_t> out;
    out.reserve(2 * kept.size());
    for (const std::uint64_t key : kept) {
        out.push_back(static_cast<std::uint32_t>(key >> 32));
        out.push_back(static_cast<std::uint32_t>(key));
    }
    return out;
}

PreparedBatch prepare_batch(NativeModelBatch& batch, const UploadPolicy& policy) {
    PreparedBatch prepared;
    prepared.policy = policy;

    EncodedCache cache = std::exchange(batch.encoded, EncodedCache{NotEncoded{}});
    std::optional<vertex::EncodedVertices> encoding;
    if (std::holds_alternative<NotEncoded>(cache)) {
        const std::array<std::span<const std::uint32_t>, 2> lists{batch.opaque_indices,
                                                                  batch.transparent_indices};
        encoding = vertex::encoded_vertices(batch.vertices, lists, batch.exact, 1.0f);
    } else if (auto* cached = std::get_if<vertex::EncodedVertices>(&cache)) {
        encoding = std::move(*cached);
    }
    // The shader reads the position table through one storage binding; a larger table cannot be
    // bound, so such a batch goes up as plain records.
    if (encoding && 4 * static_cast<std::uint64_t>(encoding->packed.position_table.size()) >
                        policy.max_storage_buffer_binding_size)
        encoding.reset();

    const std::span<const std::uint8_t> vertex_bytes =
        encoding ? std::span<const std::uint8_t>(encoding->bytes) : record_bytes(batch.vertices);
    const std::span<const std::uint8_t> table_bytes =
        encoding ? float_bytes(encoding->packed.position_table) : std::span<const std::uint8_t>{};

    const std::span<const std::uint32_t> edges =
        policy.crease_edges ? std::span<const std::uint32_t>(batch.edge_indices)
                            : std::span<const std::uint32_t>{};
    const std::array<std::span<const std::uint32_t>, 3> lists{batch.opaque_indices,
                                                              batch.transparent_indices, edges};
    const bool wide = native_index::needs_wide(lists);
    prepared.opaque_index_bytes = native_index::encode(batch.opaque_indices, wide);
    prepared.transparent_index_bytes = native_index::encode(batch.transparent_indices, wide);
    prepared.edge_index_bytes = native_index::encode(edges, wide);
    prepared.u32_indices = wide;

    if (vertex_bytes.size() <= policy.max_buffer_size) {
        const std::array<std::span<const std::uint8_t>, 5> sections{
            vertex_bytes, prepared.opaque_index_bytes, prepared.transparent_index_bytes,
            prepared.edge_index_bytes, table_bytes};
        if (auto offset = residency::spill_write(sections)) {
            residency::SpillRef spill;
            spill.offset = *offset;
            spill.vertex_bytes = vertex_bytes.size();
            spill.position_bytes = table_bytes.size();
            spill.checksum = native_residency::checksum(sections);
            spill.opaque_index_count = static_cast<std::uint32_t>(batch.opaque_indices.size());
            spill.blended_index_count =
                static_cast<std::uint32_t>(batch.transparent_indices.size());
            spill.edge_index_count = static_cast<std::uint32_t>(edges.size());
            spill.index_format =
                wide ? residency::IndexFormat::uint32 : residency::IndexFormat::uint16;
            spill.dictionary_positions = encoding && encoding->packed.dictionary;
            prepared.spill = spill;
        }
    }

    prepared.elements = element_facts(batch);
    prepared.encoded = std::move(encoding);
    return prepared;
}

std::expected<std::vector<NativeModelBatch>, std::string>
bounded_model_batches(NativeModelBatch batch) {
    std::vector<NativeModelBatch> whole;
    if (env_equals("QUOVIX_NATIVE_D27_LEGACY_CHUNKS", "1")) {
        whole.push_back(std::move(batch));
        return whole;
    }
    for (const SceneVertex& v : batch.vertices)
        for (const float x : v.position)
            if (!std::isfinite(x)) return std::unexpected("Non-finite native chunk position");

    const std::size_t n = batch.vertices.size();
    if (batch.opaque_indices.size() % 3 != 0 || batch.transparent_indices.size() % 3 != 0 ||
        batch.edge_indices.size() % 2 != 0)
        return std::unexpected("Invalid native chunk topology");
    for (const auto* list :
         {&batch.opaque_indices, &batch.transparent_indices, &batch.edge_indices})
        for (const std::uint32_t i : *list)
            if (i >= n) return std::unexpected("Invalid native chunk topology");

    if (keeps_chunk_limits(batch)) {
        whole.push_back(std::move(batch));
        return whole;
    }
    return chunk_batches(std::move(batch));
}

} // namespace quovix::native_renderer::packing
