/*
 * Turns a cache entry into the renderer commands that an engine run would otherwise have to
 * produce. The replay first fixes the offset between the model's origin and the federation origin,
 * then looks ahead at the tail for slot order, and then takes the records in file order. For each
 * packet-group record it assigns slots, unpacks on the pool, and sends query geometry followed by
 * batches. The tail record ends the loop and brings types and instanced groups, after which
 * Finished carries the totals. Counters and the sent flag live in one object for the whole replay,
 * and the flag tells the discard step whether the renderer has anything to undo.
 */
#include "viewer/native_renderer/load/cache_replay.hpp"

#include "bridge/ipc/join.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_geometry_cache/directory.hpp"
#include "viewer/native_geometry_cache/reader.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/scene/instanced_groups.hpp"
#include "viewer/native_renderer/load/intake.hpp"
#include "viewer/native_renderer/load/job.hpp"
#include "viewer/native_renderer/load/text_fill.hpp"
#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_renderer/packing/packing.hpp"
#include "viewer/native_residency/native_residency.hpp"

#include <tessik/core/worker_pool.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quovix::native_renderer::load {
namespace {

namespace ngc = native_geometry_cache;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ipc::join;
using packing::NativeModelBatch;
using packing::Vec3f;
using vertex::CachedCompact;
using vertex::CachedDictionary;
using vertex::SceneVertex;

constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::load::cache_replay";

using SlotMap = std::unordered_map<std::uint32_t, std::uint32_t>; // express id -> slot

// Bytes per vertex in each cached encoding; an encoding that is neither compact nor dictionary
// counts as the plain 24-byte vertex. In each of the three the slot field is the last four bytes,
// which is why the walks over vertex bytes start at stride - 4.
std::size_t stride_of(const ngc::CachedVertexEncoding& encoding) {
    if (std::holds_alternative<CachedCompact>(encoding)) return 20;
    if (std::holds_alternative<CachedDictionary>(encoding)) return 16;
    return 24;
}

// Copied out with memcpy because a field inside a byte buffer need not be aligned for a 32-bit
// read. The value is taken in the host's byte order.
std::uint32_t slot_field(const std::uint8_t* at) {
    std::uint32_t v = 0;
    std::memcpy(&v, at, 4);
    return v;
}

// How cached positions (relative to the model origin, unplaced) become render positions
// (relative to the federation origin, placed): p' = L p + offset, L the placement's 3 x 3 part.
struct Shift {
    // Chooses the path in unpack_packet: true means a pure move, applied to the encoded bytes;
    // false means that each vertex is decoded and placed.
    bool identity = true;
    Matrix4 placement = IDENTITY_MATRIX;
    // Already contains the placement's translation, which run folds in, because linear leaves that
    // column out. Adding m[3], m[7] and m[11] again here would move the model twice.
    Vec3f offset{};
};

// Applies the 3 x 3 part of a row-major matrix and ignores the translation at 3, 7 and 11, so it
// serves directions as well as points. Callers that place a point add the move themselves.
std::array<double, 3> linear(const Matrix4& m, const std::array<double, 3>& p) {
    return {m[0] * p[0] + m[1] * p[1] + m[2] * p[2], m[4] * p[0] + m[5] * p[1] + m[6] * p[2],
            m[8] * p[0] + m[9] * p[1] + m[10] * p[2]};
}

// Works in double and narrows once at the end, so rounding happens a single time per coordinate.
// With a quarter turn about z and offset (10, 0, 0), the point (1, 0, 0) turns to (0, 1, 0) and
// ends at (10, 1, 0).
Vec3f placed_point(const Shift& s, const Vec3f& p) {
    const auto r = linear(s.placement, {double(p[0]), double(p[1]), double(p[2])});
    return {static_cast<float>(r[0] + double(s.offset[0])),
            static_cast<float>(r[1] + double(s.offset[1])),
            static_cast<float>(r[2] + double(s.offset[2]))};
}

// Turns the normal and scales it back to length 127, so a scaling placement does not change its
// length: (0, 0, 127) under a uniform scale of 2 becomes (0, 0, 254) and comes back as (0, 0,
// 127). A zero normal has no direction and is returned as it is.
std::array<std::int8_t, 4> placed_normal(const Matrix4& placement,
                                         const std::array<std::int8_t, 4>& n) {
    if (n[0] == 0 && n[1] == 0 && n[2] == 0) return n;
    const auto r = linear(placement, {double(n[0]), double(n[1]), double(n[2])});
    const double squared = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    // A placement that flattens the normal to almost nothing, or yields a non-finite value, gives
    // a zero normal here; otherwise the division below would produce NaN, whose cast to an integer
    // is undefined.
    if (!std::isfinite(squared) || squared < 1e-12) return {};
    const double length = std::sqrt(squared);
    std::array<std::int8_t, 4> out{};
    for (int i = 0; i < 3; ++i)
        out[i] =
            static_cast<std::int8_t>(std::clamp(std::round(r[i] / length * 127.0), -128.0, 127.0));
    return out;
}

Vec3f plus(const Vec3f& a, const Vec3f& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

// One cached packet group, unpacked.
struct UnpackedPart {
    std::vector<NativeModelBatch> batches; // finest first, then its far levels
    // Filled only from a finest level and only when query geometry is kept; replay_groups moves it
    // out or joins it with the other parts'.
    std::optional<packing::QueryGeometryLists> query;
    // Bytes of the whole group with its far levels; the split into transport commands works from
    // it.
    std::uint64_t size = 0;
};

struct UnpackSettings {
    // Not owned. replay_groups points it at its own map before the parallel unpacking, and the
    // workers only read it, so it needs no lock.
    const SlotMap* slots = nullptr;
    Shift shift;
    bool keep_query_geometry = true;
    bool prepare_levels = false; // the residency test switch: every level prepared
    // When empty, no batch is prepared, whatever prepare_levels says.
    std::optional<packing::UploadPolicy> policy;
};

// Uses up the packet: its bytes and position table are moved into the batch or freed. Slots are
// written first, so that the decoded vertices and the reused encoded block both carry them. Any
// decode failure returns an error and no partial batch.
std::expected<NativeModelBatch, std::string> unpack_packet(ngc::CachedPacket& p,
                                                           const UnpackSettings& u) {
    const std::size_t stride = stride_of(p.encoding);
    // The walk below writes at fixed offsets, so the length must match exactly: three compact
    // vertices need 60 bytes. A packet of zero vertices passes with no bytes, and the walk then
    // does nothing.
    if (p.vertex_bytes.size() != stride * std::size_t(p.vertex_count))
        return std::unexpected(std::string(VERTEX_DECODE_FAILURE));
    // Express ids back to this process's slots.
    // An element's vertices mostly come in a run: one lookup per run.
    std::uint32_t last_express = 0, last_slot = 0;
    // For the compact stride of 20 this visits offsets 16, 36, 56 and so on.
    for (std::size_t at = stride - 4; at < p.vertex_bytes.size(); at += stride) {
        const std::uint32_t express = slot_field(p.vertex_bytes.data() + at);
        // Both values start at 0, so a leading express id of 0 gets slot 0 without a lookup. A
        // later 0 is looked up, is not in the map because record_express_ids leaves it out, and
        // gets slot 0 as well.
        if (express != last_express) {
            last_express = express;
            const auto found = u.slots->find(express);
            last_slot = found == u.slots->end() ? 0 : found->second;
        }
        std::memcpy(p.vertex_bytes.data() + at, &last_slot, 4);
    }

    NativeModelBatch b;
    // The three lists of a packet share one index width and one vertex count, so only the bytes
    // and the count differ between calls.
    const auto indices = [&](const ngc::CachedIndexList& list)
        -> std::expected<std::vector<std::uint32_t>, std::string> {
        auto decoded =
            ngc::decode_index_bytes(list.bytes, list.count, p.u16_indices, p.vertex_count);
        if (!decoded) return std::unexpected(decoded.error().message);
        return std::move(*decoded);
    };
    auto opaque = indices(p.opaque);
    if (!opaque) return std::unexpected(opaque.error());
    auto transparent = indices(p.transparent);
    if (!transparent) return std::unexpected(transparent.error());
    auto edges = indices(p.edges);
    if (!edges) return std::unexpected(edges.error());
    b.opaque_indices = std::move(*opaque);
    b.transparent_indices = std::move(*transparent);
    b.edge_indices = std::move(*edges);
    b.lod_threshold = p.lod_threshold;
    b.exact = p.exact;
    // A threshold of exactly 0 marks the finest level; the same test decides on query geometry,
    // preparation and the statistics further on.
    const bool finest = p.lod_threshold == 0.0f;

    if (u.shift.identity) {
        // The move must come before the decode: it changes the encoded bytes and their tables in
        // place, and both the decoded vertices and the block kept below are taken from them.
        // Decoding first would leave the two apart by the offset.
        vertex::translate_encoded_positions(p.encoding, p.vertex_bytes, u.shift.offset);
        auto vertices = vertex::decode_cached_vertices(p.encoding, p.vertex_bytes, p.vertex_count);
        if (!vertices) return std::unexpected(std::string(VERTEX_DECODE_FAILURE));
        b.vertices = std::move(*vertices);
        // A pure move keeps the box aligned to the axes, so shifting its two corners is enough and
        // no vertex has to be visited.
        b.bounds_min = plus(p.bounds_min, u.shift.offset);
        b.bounds_max = plus(p.bounds_max, u.shift.offset);
        b.fit_samples.reserve(p.fit_samples.size());
        for (const Vec3f& s : p.fit_samples) b.fit_samples.push_back(plus(s, u.shift.offset));
        // The stored block is this batch's encoding already, shifted in place: no re-encoding.
        // Far levels travel unencoded, as the packing leaves them.
        if (finest) {
            // The position table can be moved out only now, since the decode above still needed
            // the encoding whole.
            if (auto* compact = std::get_if<CachedCompact>(&p.encoding)) {
                b.encoded =
                    vertex::EncodedVertices{std::move(p.vertex_bytes),
                                            {std::move(compact->position_table), p.escaped_vertices,
                                             p.max_world_error, compact->decode_rows, false}};
            } else if (auto* dictionary = std::get_if<CachedDictionary>(&p.encoding)) {
                // The dictionary form has no error or decode rows of its own, so it passes zeros
                // for them, and the full vertex count where the compact form passes its escaped
                // vertices.
                b.encoded = vertex::EncodedVertices{
                    std::move(p.vertex_bytes),
                    {std::move(dictionary->position_table), p.vertex_count, 0.0f, 0, true}};
            } else {
                // Set explicitly for a plain finest level, whereas far levels and placed packets
                // leave the field at its default.
                b.encoded = packing::NoEncoding{};
            }
        }
    } else {
        // With a placement the stored block still holds unplaced positions, so it is only decoded
        // and not reused as the batch's encoding.
        auto vertices = vertex::decode_cached_vertices(p.encoding, p.vertex_bytes, p.vertex_count);
        if (!vertices) return std::unexpected(std::string(VERTEX_DECODE_FAILURE));
        b.vertices = std::move(*vertices);
        constexpr float inf = std::numeric_limits<float>::infinity();
        // The box is rebuilt from the placed vertices because a turned box is no longer aligned to
        // the axes. A NaN coordinate fails the comparisons in min and max and so leaves the box
        // alone.
        Vec3f lo{inf, inf, inf}, hi{-inf, -inf, -inf};
        for (SceneVertex& v : b.vertices) {
            v.position = placed_point(u.shift, v.position);
            v.normal = placed_normal(u.shift.placement, v.normal);
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], v.position[a]);
                hi[a] = std::max(hi[a], v.position[a]);
            }
        }
        const auto finite = [](const Vec3f& q) {
            return std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]);
        };
        // With no vertices the corners are still infinite, and an infinite coordinate can leave
        // one so; such a corner becomes zero, and no infinity reaches the batch bounds.
        b.bounds_min = finite(lo) ? lo : Vec3f{};
        b.bounds_max = finite(hi) ? hi : Vec3f{};
        b.fit_samples.reserve(p.fit_samples.size());
        for (const Vec3f& s : p.fit_samples) b.fit_samples.push_back(placed_point(u.shift, s));
    }
    // Releases the cached bytes now instead of when the whole record is dropped, which matters
    // because many packets are unpacked at the same time.
    p.vertex_bytes = {};

    for (const SceneVertex& v : b.vertices) b.slots.push_back(v.slot);
    // Sorting has to come first, since unique drops only neighbouring duplicates: 7, 7, 3, 7
    // becomes 3, 7.
    std::ranges::sort(b.slots);
    b.slots.erase(std::unique(b.slots.begin(), b.slots.end()), b.slots.end());
    return b;
}

// Runs on pool threads, one call per group. One bad packet fails the whole group.
std::expected<UnpackedPart, std::string> unpack_group(std::vector<ngc::CachedPacket>& packets,
                                                      const UnpackSettings& u) {
    UnpackedPart part;
    // One number joins all levels of the group. It comes from an atomic counter, so it is unique
    // across workers, but its order follows scheduling and not the file.
    const std::uint64_t group = packing::NEXT_PACKET.fetch_add(1);
    part.batches.reserve(packets.size());
    for (ngc::CachedPacket& p : packets) {
        auto batch = unpack_packet(p, u);
        if (!batch) return std::unexpected(std::move(batch.error()));
        NativeModelBatch& b = *batch;
        b.lod_group = group;
        const bool finest = b.lod_threshold == 0.0f;
        if (u.keep_query_geometry && finest) {
            packing::QueryGeometryLists q;
            q.positions.reserve(b.vertices.size());
            for (const SceneVertex& v : b.vertices) q.positions.push_back(v.position);
            q.indices = b.opaque_indices;
            q.indices.insert(q.indices.end(), b.transparent_indices.begin(),
                             b.transparent_indices.end());
            q.triangle_slots.reserve(q.indices.size() / 3);
            // A triangle belongs to the slot of its first corner. The bound skips an incomplete
            // triple at the end, so 7 indices give 2 slots, and join_query_geometry, which counts
            // by slots, does not reach the leftover index.
            for (std::size_t i = 0; i + 3 <= q.indices.size(); i += 3)
                q.triangle_slots.push_back(b.vertices[q.indices[i]].slot);
            part.query = std::move(q);
        }
        // Preparing here puts the work on the pool threads. Far levels are left unprepared unless
        // the test switch asks for them.
        if ((finest || u.prepare_levels) && u.policy)
            b.prepared = packing::prepare_batch(b, *u.policy);
        part.batches.push_back(std::move(b));
    }
    // Measured after preparation and over all levels, since a group travels whole.
    part.size = packing::packet_group_bytes(part.batches);
    return part;
}

// Several parts' query geometry as one: vertices with the same position bits under the same
// triangle slot are welded.
packing::QueryGeometryLists join_query_geometry(std::vector<UnpackedPart>& parts) {
    struct KeyHash {
        std::size_t operator()(const std::array<std::uint32_t, 4>& k) const noexcept {
            std::uint64_t h = 0;
            for (const std::uint32_t x : k) h = (h ^ x) * 0x100000001B3ull;
            // Multiplication carries changes only towards the high bits; folding them back lets
            // them affect the low bits too.
            return static_cast<std::size_t>(h ^ (h >> 31));
        }
    };
    packing::QueryGeometryLists joined;
    std::unordered_map<std::array<std::uint32_t, 4>, std::uint32_t, KeyHash> welded;
    for (UnpackedPart& part : parts) {
        if (!part.query) continue;
        const packing::QueryGeometryLists& q = *part.query;
        for (std::size_t t = 0; t < q.triangle_slots.size(); ++t) {
            const std::uint32_t slot = q.triangle_slots[t];
            for (int corner = 0; corner < 3; ++corner) {
                const Vec3f& p = q.positions[q.indices[3 * t + std::size_t(corner)]];
                // Comparing bits and not floats makes a NaN equal to itself, so the map stays
                // consistent, and keeps 0.0 and -0.0 as separate vertices.
                const std::array<std::uint32_t, 4> key{std::bit_cast<std::uint32_t>(p[0]),
                                                       std::bit_cast<std::uint32_t>(p[1]),
                                                       std::bit_cast<std::uint32_t>(p[2]), slot};
                const auto next = static_cast<std::uint32_t>(joined.positions.size());
                // The candidate index is used only if the key is new; otherwise the entry keeps
                // the earlier index, and nothing is appended.
                const auto [at, fresh] = welded.try_emplace(key, next);
                if (fresh) joined.positions.push_back(p);
                joined.indices.push_back(at->second);
            }
            joined.triangle_slots.push_back(slot);
        }
        // Frees each part's lists once they are copied, so the joined copy and all the sources are
        // not held together to the end.
        part.query.reset();
    }
    return joined;
}

// The distinct non-zero express ids in the slot fields of a record's vertices, in order of
// first appearance.
std::vector<std::uint32_t> record_express_ids(const ngc::CachedPacketGroup& groups) {
    std::vector<std::uint32_t> ids;
    std::unordered_map<std::uint32_t, bool> seen;
    for (const auto& group : groups)
        for (const ngc::CachedPacket& p : group) {
            const std::size_t stride = stride_of(p.encoding);
            std::uint32_t last = 0;
            // The bound is tested against the real byte count because this runs before
            // unpack_packet compares that count with the vertex count.
            for (std::size_t at = stride - 4; at + 4 <= p.vertex_bytes.size(); at += stride) {
                const std::uint32_t id = slot_field(p.vertex_bytes.data() + at);
                if (id == 0 || id == last) continue;
                last = id;
                if (seen.try_emplace(id, true).second) ids.push_back(id);
            }
        }
    return ids;
}

// The tail record, read ahead of the records before it: its entity list is the order in which
// the engine run gave the elements their slots, and replaying that order first gives every
// element the slot it had then (the screen-door pattern of a transparent element follows its
// slot). Only a tail whose record digest checks is used; none for anything else, and the replay
// then assigns slots as the records name them. The whole file is checked by the reader anyway.
std::optional<ngc::CachedTail> read_tail_ahead(const fs::path& entry) {
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from waiting if the path names a pipe; fstat then turns away whatever is not a regular file.
    const int fd = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < ngc::MIN_FILE_SIZE || size > ngc::MAX_FILE_SIZE) return std::nullopt;
    const std::uint64_t end = size - ngc::TRAILER_SIZE;
    std::uint64_t at = ngc::MAGIC_SIZE;
    // Hops from record to record, reading only the nine-byte head: a kind byte and an eight-byte
    // payload length. The payload follows at at + 9, and its eight-byte digest comes after it.
    while (at + ngc::RECORD_FRAMING <= end) {
        std::uint8_t head[9];
        if (::pread(fd, head, sizeof head, off_t(at)) != ssize_t(sizeof head)) return std::nullopt;
        std::uint64_t length = 0;
        std::memcpy(&length, head + 1, 8);
        // The length is compared with the room left instead of being added to the position, so a
        // huge value cannot wrap around. The loop condition guarantees that the subtraction does
        // not go below zero.
        if (length > ngc::MAX_PAYLOAD || length > end - at - ngc::RECORD_FRAMING)
            return std::nullopt;
        const std::uint64_t next = at + ngc::RECORD_FRAMING + length;
        // A tail is accepted only if it ends exactly where the trailer begins; any other record is
        // stepped over without reading its payload.
        if (head[0] == std::uint8_t(ngc::RecordKind::Tail) && next == end) {
            std::vector<std::uint8_t> payload(length + 8);
            if (::pread(fd, payload.data(), payload.size(), off_t(at + 9)) !=
                ssize_t(payload.size()))
                return std::nullopt;
            std::uint64_t digest = 0;
            std::memcpy(&digest, payload.data() + length, 8);
            const std::span<const std::uint8_t> body(payload.data(), length);
            // The digest covers the kind byte as well as the payload.
            if (digest != ngc::record_digest(head[0], body)) return std::nullopt;
            auto tail = ngc::decode_tail(body);
            if (!tail) return std::nullopt;
            return std::move(*tail);
        }
        at = next;
    }
    return std::nullopt;
}

// Serves one run. It holds the arguments by reference, so they must outlive it.
class Replay {
public:
    explicit Replay(const ReplayArgs& args) : a_(args) {}

    std::expected<void, ReplayFailure> run();

private:
    // A load without a cancel flag counts as not cancelled.
    bool cancelled() const { return a_.cancel && a_.cancel->load(); }
    std::unexpected<ReplayFailure> fail(std::string error) const {
        return std::unexpected(ReplayFailure{std::move(error), sent_});
    }
    template <class Command>
    std::expected<void, std::string> send(Command command) {
        auto sent = a_.sender->send_or_error(ModelCommand{std::move(command)});
        // Set only after the channel accepted a command and never cleared, so a later failure
        // still reports that the renderer holds something of this model.
        if (sent) sent_ = true;
        return sent;
    }
    std::expected<void, std::string> replay_groups(ngc::CachedPacketGroup groups,
                                                   const UnpackSettings& settings);
    std::expected<void, std::string> replay_tail(const ngc::CachedTail& tail,
                                                 const ngc::CacheReader& reader);

    const ReplayArgs& a_;
    bool sent_ = false;
    bool shifted_ = false; // positions were moved to a federation origin
    // Finest levels only: far levels show the same geometry again, and instanced triangles are
    // counted apart.
    std::uint64_t triangles_ = 0;
    std::uint64_t vertices_ = 0;
    std::uint64_t query_geometries_ = 0;
    std::uint64_t occurrences_ = 0;
    std::uint64_t instanced_triangles_ = 0;
};

// Sends nothing of the record until every group has unpacked. Query geometry goes first, then the
// batches; the totals are taken in between, while the batches are still in place.
std::expected<void, std::string> Replay::replay_groups(ngc::CachedPacketGroup groups,
                                                       const UnpackSettings& base) {
    // 5.1 Slots for the record's elements.
    SlotMap slots;
    {
        // The ids are collected before the index is locked, so the write lock lasts only for the
        // assignments and is released before the parallel work.
        const std::vector<std::uint32_t> ids = record_express_ids(groups);
        auto index = a_.index->write();
        for (const std::uint32_t id : ids) slots.emplace(id, index->assign_in(a_.model_id, id));
    }
    UnpackSettings settings = base;
    settings.slots = &slots;

    // 5.2 Unpacked whole, in parallel, before anything of the record is sent.
    std::vector<std::expected<UnpackedPart, std::string>> results(groups.size(),
                                                                  std::unexpected(std::string()));
    tessik::core::worker_pool::for_each_index(
        groups.size(), [&](std::size_t i) { results[i] = unpack_group(groups[i], settings); });
    // The cached form is no longer needed, and dropping it here keeps it from sitting beside the
    // unpacked parts during the sends.
    groups = {};
    std::vector<UnpackedPart> parts;
    parts.reserve(results.size());
    for (auto& r : results) {
        if (!r) return std::unexpected(std::move(r.error()));
        parts.push_back(std::move(*r));
    }
    results.clear();

    // 5.3
    const std::size_t with_query =
        std::ranges::count_if(parts, [](const UnpackedPart& p) { return p.query.has_value(); });
    if (a_.keep_query_geometry && with_query > 0) {
        packing::QueryGeometryLists lists;
        // A single list is moved as it is, without welding; only two or more go through the join.
        if (with_query == 1) {
            for (UnpackedPart& p : parts)
                if (p.query) lists = std::move(*std::exchange(p.query, std::nullopt));
        } else {
            lists = join_query_geometry(parts);
        }
        BatchGeometry geometry = BatchGeometry::build(
            std::move(lists.positions), std::move(lists.indices), std::move(lists.triangle_slots));
        geometry.model = a_.model_id;
        if (auto sent = send(model_command::QueryGeometry{std::move(geometry), a_.model_id}); !sent)
            return sent;
        query_geometries_ += 1;
    }

    // 5.4
    for (const UnpackedPart& p : parts) {
        if (p.batches.empty() || p.batches.front().lod_threshold != 0.0f) continue;
        const NativeModelBatch& finest = p.batches.front();
        const std::uint64_t t =
            (finest.opaque_indices.size() + finest.transparent_indices.size()) / 3;
        // Three indices make a triangle: 300 opaque and 60 transparent indices count as 120. This
        // has to run before the loop below moves the batches away.
        triangles_ += t;
        vertices_ += finest.vertices.size();
        packing::record_far_lod_stats(t, std::span(p.batches).subspan(1));
    }

    // 5.5
    std::vector<std::uint64_t> sizes;
    sizes.reserve(parts.size());
    for (const UnpackedPart& p : parts) sizes.push_back(p.size);
    // The ranges are half-open runs of whole groups, so a finest level and its far levels arrive
    // in the same command.
    for (const auto& [begin, end] :
         native_residency::transport_ranges(sizes, TRANSPORT_MAX_BYTES, TRANSPORT_MAX_GROUPS)) {
        std::vector<NativeModelBatch> batches;
        for (std::size_t g = begin; g < end; ++g)
            for (NativeModelBatch& b : parts[g].batches) batches.push_back(std::move(b));
        if (batches.empty()) continue;
        // Asked before each command, so a cancelled load stops between two of them and not only at
        // the end of the record.
        if (cancelled()) return std::unexpected(std::string(REPLAY_CANCELLED));
        if (auto sent = send(model_command::Batches{std::move(batches), a_.model_id}); !sent)
            return sent;
    }
    // 5.6
    emit_load_status("loading",
                     join({"Loading cache: ", std::to_string(triangles_), " triangles"}));
    return {};
}

std::expected<void, std::string> Replay::replay_tail(const ngc::CachedTail& tail,
                                                     const ngc::CacheReader& reader) {
    const auto type_name = [&](std::uint16_t index) -> std::string_view {
        // A type index beyond the name table gives an empty name instead of a read past its end.
        return index < tail.type_names.size() ? std::string_view(tail.type_names[index])
                                              : std::string_view();
    };
    // 6.1
    {
        // The look-ahead in run may have found no usable tail, so the types are set here in any
        // case.
        auto index = a_.index->write();
        for (const ngc::CachedEntityType& e : tail.entity_types)
            index->set_type(a_.model_id, e.express_id, type_name(e.type_index));
    }
    // 6.2
    if (tail.first_express_id != 0) {
        std::uint32_t expected = 0;
        // Only the first model to swap out the 0 sets the value and writes the log entry; later
        // ones find it taken and leave both alone.
        if (FIRST_EXPRESS.compare_exchange_strong(expected, tail.first_express_id)) {
            std::lock_guard lock(FIRST_EXPRESS_LOG.mutex);
            FIRST_EXPRESS_LOG.entries.emplace_back(a_.model_id, tail.first_express_id);
        }
    }
    // 6.3
    if (!a_.instancing) return {};
    const WorldFrame placed = reader.world_frame().transformed(a_.placement);
    std::optional<Origin> anchor = federation_origin();
    // Reached when no packet geometry settled a federation origin, as in a model whose geometry is
    // all instanced. The first template with at least one whole point supplies it: position (1, 2,
    // 3) with template origin (100, 0, 0) gives (101, 2, 3), which is then taken to world space.
    if (!shifted_ && !anchor) {
        const auto first = std::ranges::find_if(
            tail.templates, [](const ngc::CachedTemplate& t) { return t.positions.size() >= 3; });
        if (first != tail.templates.end() && !cancelled()) {
            const Origin p{double(first->positions[0]) + first->origin[0],
                           double(first->positions[1]) + first->origin[1],
                           double(first->positions[2]) + first->origin[2]};
            anchor = adopt_federation_origin(placed.world(p), cancelled());
        }
    }
    // Without an anchor there is nothing for the occurrences to be relative to, so none are built.
    if (tail.occurrences.empty() || cancelled() || !anchor) return {};
    std::vector<model::InstancedGroup> groups;
    {
        // The lock is held through the build because the callback assigns slots from inside it,
        // and is released before the groups are sent.
        auto index = a_.index->write();
        for (const ngc::CachedOccurrence& o : tail.occurrences)
            index->set_type(a_.model_id, o.express_id, type_name(o.type_index));
        const Matrix4& m = a_.placement;
        // Compared exactly and without the translation, so a placement that only moves the model
        // still counts as unchanged.
        const bool orientation_unchanged = m[0] == 1 && m[1] == 0 && m[2] == 0 && m[4] == 0 &&
                                           m[5] == 1 && m[6] == 0 && m[8] == 0 && m[9] == 0 &&
                                           m[10] == 1;
        auto built = model::build_instanced_groups_from_cache(
            tail.templates, tail.occurrences, *anchor, reader.world_frame(), a_.placement,
            orientation_unchanged,
            [&](std::uint32_t express) { return index->assign_in(a_.model_id, express); });
        if (!built) return std::unexpected(built.error().message);
        groups = std::move(*built);
    }
    logging::info(LOG_TARGET,
                  join({"native instancing: ", std::to_string(tail.occurrences.size()),
                        " cached records -> ", std::to_string(groups.size()), " template groups"}));
    for (model::InstancedGroup& g : groups) {
        // Read before the group is moved into the command. Forty occurrences of a template with 36
        // indices add 40 * 12 = 480 triangles.
        const std::uint64_t occurrences = g.occurrence_count();
        occurrences_ += occurrences;
        instanced_triangles_ += occurrences * (g.template_indices.size() / 3);
        if (auto sent =
                send(model_command::Instanced{.group = std::move(g), .model_id = a_.model_id});
            !sent)
            return sent;
    }
    return {};
}

std::expected<void, ReplayFailure> Replay::run() {
    // 1.
    auto opened = ngc::CacheReader::open(a_.entry);
    if (!opened) return fail(opened.error().message);
    ngc::CacheReader& reader = *opened;
    const ngc::CachedHeader& header = reader.header();
    const bool has_origin = header.reserved_flag == 1;

    // 2. The model origin placed in the federation.
    const bool identity = is_identity(a_.placement);
    const Origin origin = has_origin ? header.reserved : Origin{};
    Origin placed_origin = origin;
    if (!identity) {
        const Matrix4& m = a_.placement;
        // The origin is a point, so the translation is added after the linear part. A placement
        // that moves by 5 along x takes an origin at x = 1000 to 1005; with the federation origin
        // at x = 900 the offset is 105.
        const auto r = linear(m, origin);
        placed_origin = {r[0] + m[3], r[1] + m[7], r[2] + m[11]};
    }

    // 3. The offset to the federation origin.
    std::optional<Origin> federation = federation_origin();
    if (!federation && has_origin) {
        // A cancelled load must not settle the origin that other models will be placed against, so
        // this is asked before adopting.
        if (cancelled()) return fail(std::string(REPLAY_CANCELLED));
        federation = adopt_federation_origin(placed_origin, false);
    }
    Origin offset{};
    // Also applies when the header has no origin: the model's zero point, once placed, is then
    // measured from the federation origin.
    if (federation) {
        for (int a = 0; a < 3; ++a) offset[a] = placed_origin[a] - (*federation)[a];
        shifted_ = true;
    } else if (!identity) {
        // Nothing to be relative to yet: the placement's own move still applies.
        offset = placed_origin;
    }
    // Tested before anything is sent, so a discard after this failure has no model to reset.
    if (identity && has_origin &&
        std::sqrt(offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2]) >=
            CACHE_MAX_SHIFT)
        return fail(std::string(ORIGIN_OUT_OF_RANGE));

    // 4.
    UnpackSettings settings;
    settings.shift.identity = identity;
    settings.shift.placement = a_.placement;
    // Narrowed to float only after the two large origins have cancelled out. Near 5,000,000 floats
    // lie 0.5 apart, so 5,000,000.25 - 5,000,000 keeps its 0.25 only because the subtraction is
    // done in double.
    settings.shift.offset = {static_cast<float>(offset[0]), static_cast<float>(offset[1]),
                             static_cast<float>(offset[2])};
    settings.keep_query_geometry = a_.keep_query_geometry;
    settings.policy = packing::upload_policy();
    settings.prepare_levels = native_residency::d29_test();
    if (cancelled()) return fail(std::string(REPLAY_CANCELLED));

    // The elements' slots in the order the engine run gave them, with their types: what the
    // renderer derives from a type (openings left out of the section caps) then holds from the
    // first geometry on.
    if (const std::optional<ngc::CachedTail> ahead = read_tail_ahead(a_.entry)) {
        auto index = a_.index->write();
        for (const ngc::CachedEntityType& e : ahead->entity_types)
            index->set_type(a_.model_id, e.express_id,
                            e.type_index < ahead->type_names.size()
                                ? std::string_view(ahead->type_names[e.type_index])
                                : std::string_view());
    }

    // 5. and 6.
    std::optional<ngc::CachedTail> tail;
    // Packet groups are handled as they are read, so only one record's geometry is in work at a
    // time; the first record that is not a group is taken as the tail and ends the loop.
    while (!tail) {
        auto record = reader.next_record();
        if (!record) return fail(record.error().message);
        if (auto* groups = std::get_if<ngc::CachedPacketGroup>(&*record)) {
            if (auto done = replay_groups(std::move(*groups), settings); !done)
                return fail(std::move(done.error()));
            // 5.7
            if (cancelled()) return fail(std::string(REPLAY_CANCELLED));
        } else {
            tail.emplace(std::move(std::get<ngc::CachedTail>(*record)));
        }
    }
    if (auto done = replay_tail(*tail, reader); !done) return fail(std::move(done.error()));

    // 7.
    native_geometry_cache::touch(a_.entry);
    native_geometry_cache::CACHE_HITS.fetch_add(1);
    const auto elapsed = Clock::now() - a_.started;
    // 8.
    logging::info(LOG_TARGET,
                  join({"native geometry cache HIT (QVXNGC04): ", a_.entry.string(), " total_ms=",
                        fixed(std::chrono::duration<double, std::milli>(elapsed).count(), 0),
                        " triangles=", std::to_string(triangles_)}));
    // 9. The ready line counts as an engine run's does: meshes drawn flat and occurrences. The
    // renderer says it once a presented frame holds the geometry.
    load::job_finalizing();
    model_command::Finished finished;
    finished.ready = model_command::ReadyStatus{
        load::current_job_epoch(),
        ready_text(tail->mesh_count + occurrences_, triangles_ + instanced_triangles_,
                   std::chrono::duration<double>(elapsed).count())};
    finished.occurrences = occurrences_;
    finished.unmaterialized_triangles = instanced_triangles_;
    finished.query_geometries = query_geometries_;
    finished.meshes = tail->mesh_count;
    finished.vertices = vertices_;
    // Leaves out the instanced triangles, which go in their own field above; the ready text adds
    // the two.
    finished.triangles = triangles_;
    finished.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
    finished.model_id = a_.model_id;
    if (!a_.sender->send(ModelCommand{std::move(finished)}))
        return fail(std::string(CACHED_RENDERER_STOPPED));
    return {};
}

} // namespace

std::expected<void, ReplayFailure> replay_ifc_from_cache(const ReplayArgs& args) {
    // The object lives only for this call, so its reference to the arguments cannot outlast them.
    return Replay(args).run();
}

std::expected<void, std::string> discard_failed_replay(const ReplayArgs& args,
                                                       const ReplayFailure& failure,
                                                       std::uint64_t queue_epoch) {
    logging::warn(LOG_TARGET, join({"native geometry cache discarded: ", args.entry.string(), ": ",
                                    failure.error}));
    std::error_code ignored;
    // The error is ignored because the entry may already be gone.
    fs::remove(args.entry, ignored);
    native_geometry_cache::release(args.model_id);
    // When nothing was sent, the renderer holds no geometry to take back and the model is left as
    // it stands. If the reset fails, the function returns before the entry is protected again.
    if (failure.sent) {
        auto reset = reset_model_after_cache_error(*args.sender, queue_epoch, args.model_id,
                                                   args.path, args.cancel);
        if (!reset) return reset;
    }
    native_geometry_cache::protect(args.model_id, args.entry);
    return {};
}

} // namespace quovix::native_renderer::load
