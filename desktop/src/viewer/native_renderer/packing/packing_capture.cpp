// The packet groups of a packet turned into the geometry cache's stored packets. Slots are
// assigned afresh in every process, so the stored vertices carry their element's express id
// instead; positions are stored relative to the model origin rather than the federation origin
// of the session that wrote them, so the packet workers shift them by the load's capture offset.
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/packing/packet_workers.hpp"

#include "viewer/native_index/native_index.hpp"

#include <tessik/core/worker_pool.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace quovix::native_renderer::packing {
namespace {

namespace ngc = native_geometry_cache;
using vertex::CachedCompact;
using vertex::CachedDictionary;
using vertex::CachedF32;

constexpr std::size_t F32_STRIDE = 24;
constexpr std::size_t COMPACT_STRIDE = 20;
constexpr std::size_t DICTIONARY_STRIDE = 16;

std::size_t stride_of(const ngc::CachedVertexEncoding& encoding) {
    if (std::holds_alternative<CachedCompact>(encoding)) return COMPACT_STRIDE;
    if (std::holds_alternative<CachedDictionary>(encoding)) return DICTIONARY_STRIDE;
    return F32_STRIDE;
}

std::vector<std::uint8_t> scene_bytes(std::span<const SceneVertex> vertices) {
    std::vector<std::uint8_t> bytes(vertices.size() * F32_STRIDE);
    if (!vertices.empty()) std::memcpy(bytes.data(), vertices.data(), bytes.size());
    return bytes;
}

// Colour, normal and slot: the last twelve bytes of every record.
void put_tail(std::uint8_t* at, const SceneVertex& v) {
    std::memcpy(at, v.color.data(), 4);
    std::memcpy(at + 4, v.normal.data(), 4);
    std::memcpy(at + 8, &v.slot, 4);
}

struct TripletHash {
    std::size_t operator()(const std::array<std::uint32_t, 3>& k) const noexcept {
        std::uint64_t h = k[0];
        h = h * 0x9E3779B97F4A7C15ull ^ k[1];
        h = h * 0x9E3779B97F4A7C15ull ^ k[2];
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

// A far level's dictionary block, when it is smaller than the plain records: distinct positions
// by bit pattern in order of first appearance.
std::optional<std::pair<CachedDictionary, std::vector<std::uint8_t>>>
level_dictionary(std::span<const SceneVertex> vertices) {
    CachedDictionary dictionary;
    std::vector<std::uint8_t> bytes(vertices.size() * DICTIONARY_STRIDE);
    std::unordered_map<std::array<std::uint32_t, 3>, std::uint32_t, TripletHash> seen;
    seen.reserve(vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const SceneVertex& v = vertices[i];
        const std::array<std::uint32_t, 3> key{std::bit_cast<std::uint32_t>(v.position[0]),
                                               std::bit_cast<std::uint32_t>(v.position[1]),
                                               std::bit_cast<std::uint32_t>(v.position[2])};
        auto [at, fresh] = seen.try_emplace(key, 0u);
        if (fresh) {
            if (dictionary.position_table.size() > std::numeric_limits<std::uint32_t>::max() - 3)
                return std::nullopt;
            at->second = static_cast<std::uint32_t>(dictionary.position_table.size());
            dictionary.position_table.insert(dictionary.position_table.end(), v.position.begin(),
                                             v.position.end());
        }
        std::uint8_t* record = bytes.data() + DICTIONARY_STRIDE * i;
        std::memcpy(record, &at->second, 4);
        put_tail(record + 4, v);
    }
    const std::uint64_t cost =
        DICTIONARY_STRIDE * vertices.size() + 4 * dictionary.position_table.size();
    if (cost >= F32_STRIDE * vertices.size()) return std::nullopt;
    return std::pair{std::move(dictionary), std::move(bytes)};
}

// The stored vertex block of `batch`, copied: its prepared encoding, else its cached one, else
// (far levels) a dictionary built here, else the plain records.
void vertex_block(const NativeModelBatch& batch, ngc::CachedPacket& out) {
    const vertex::EncodedVertices* encoded = nullptr;
    bool plain = false;
    if (batch.prepared) {
        if (batch.prepared->encoded)
            encoded = &*batch.prepared->encoded;
        else
            plain = true;
    } else if (const auto* cached = std::get_if<vertex::EncodedVertices>(&batch.encoded)) {
        encoded = cached;
    } else if (std::holds_alternative<NoEncoding>(batch.encoded)) {
        plain = true;
    }
    if (encoded) {
        const vertex::PackedVertexBatch& packed = encoded->packed;
        if (packed.dictionary) {
            out.encoding = CachedDictionary{packed.position_table};
        } else {
            out.encoding = CachedCompact{packed.position_table, packed.decode_rows};
            out.max_world_error = packed.max_error_metres;
            out.escaped_vertices = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(packed.escaped, std::numeric_limits<std::uint32_t>::max()));
        }
        out.vertex_bytes = encoded->bytes;
        return;
    }
    if (!plain && batch.lod_threshold > 0.0f) {
        if (auto dictionary = level_dictionary(batch.vertices)) {
            out.encoding = std::move(dictionary->first);
            out.vertex_bytes = std::move(dictionary->second);
            return;
        }
    }
    out.encoding = CachedF32{};
    out.vertex_bytes = scene_bytes(batch.vertices);
}

Vec3f shifted(const Vec3f& p, const Vec3f& offset) {
    return {p[0] + offset[0], p[1] + offset[1], p[2] + offset[2]};
}

// Bounds a reader accepts: finite (an empty batch has none, and keeps zeros).
Vec3f finite_or_zero(const Vec3f& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) ? p : Vec3f{};
}

} // namespace

ngc::CachedPacketGroup capture_packet_group(std::span<const std::vector<NativeModelBatch>> groups,
                                            const Vec3f& offset,
                                            const entities::SharedEntityIndex& entities) {
    // 1. Slots to express ids, under the read lock only for the lookups. The vertices are
    // asked too, so a vertex whose slot a merge left out of the list still names its element.
    std::unordered_map<std::uint32_t, std::uint32_t> express_of;
    {
        std::vector<std::uint32_t> wanted;
        for (const auto& group : groups)
            for (const NativeModelBatch& batch : group) {
                wanted.insert(wanted.end(), batch.slots.begin(), batch.slots.end());
                std::uint32_t last = 0;
                for (const SceneVertex& v : batch.vertices)
                    if (v.slot != last) wanted.push_back(last = v.slot);
            }
        std::ranges::sort(wanted);
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        const auto index = entities.read();
        for (const std::uint32_t slot : wanted)
            if (slot != 0) express_of.emplace(slot, index->entity(slot).local);
    }
    const auto express = [&](std::uint32_t slot) {
        const auto found = express_of.find(slot);
        return found == express_of.end() ? 0u : found->second;
    };
    const bool u32_forced = force_u32_indices();
    const bool zero_offset = offset[0] == 0.0f && offset[1] == 0.0f && offset[2] == 0.0f;

    ngc::CachedPacketGroup out(groups.size());
    tessik::core::worker_pool::for_each_index(groups.size(), [&](std::size_t g) {
        const std::vector<NativeModelBatch>& group = groups[g];
        std::vector<ngc::CachedPacket>& packets = out[g];
        packets.reserve(group.size());
        for (const NativeModelBatch& batch : group) {
            ngc::CachedPacket& p = packets.emplace_back();
            p.lod_threshold = batch.lod_threshold;
            p.exact = batch.exact;
            p.vertex_count = static_cast<std::uint32_t>(batch.vertices.size());
            // 3.1-3.3
            vertex_block(batch, p);
            vertex::translate_encoded_positions(p.encoding, p.vertex_bytes, offset);
            const std::size_t stride = stride_of(p.encoding);
            // An element's vertices mostly come in a run: one lookup per run.
            std::uint32_t last_slot = 0, last_id = 0;
            for (std::size_t at = stride - 4; at + 4 <= p.vertex_bytes.size(); at += stride) {
                std::uint32_t slot = 0;
                std::memcpy(&slot, p.vertex_bytes.data() + at, 4);
                if (slot != last_slot) {
                    last_slot = slot;
                    last_id = express(slot);
                }
                std::memcpy(p.vertex_bytes.data() + at, &last_id, 4);
            }
            // 3.4
            p.fit_samples.reserve(batch.fit_samples.size());
            for (const Vec3f& s : batch.fit_samples)
                p.fit_samples.push_back(zero_offset ? s : shifted(s, offset));
            p.bounds_min = finite_or_zero(shifted(batch.bounds_min, offset));
            p.bounds_max = finite_or_zero(shifted(batch.bounds_max, offset));
            // 3.5
            p.u16_indices = !u32_forced && batch.vertices.size() <= ngc::MAX_U16_VERTICES;
            const auto list = [&](const std::vector<std::uint32_t>& indices) {
                return ngc::CachedIndexList{static_cast<std::uint32_t>(indices.size()),
                                            ngc::encode_index_bytes(indices, p.u16_indices)};
            };
            p.opaque = list(batch.opaque_indices);
            p.transparent = list(batch.transparent_indices);
            p.edges = list(batch.edge_indices);
        }
    });
    return out;
}

} // namespace quovix::native_renderer::packing
