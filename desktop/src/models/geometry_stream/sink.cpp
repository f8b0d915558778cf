/*
 * Turns a batch of engine meshes into one numbered shard. streaming_batch drives it: collate_batch
 * puts repeated shapes into an instanced blob, and the meshes that blob does not carry are turned
 * to the viewer frame, merged by element and packed. The result goes to the disk entry first and
 * then to the publisher. The caller's StreamBatchState carries the shard number, the totals and
 * the disk switch from one batch to the next, so batches have to come one after another.
 */
#include "models/geometry_stream/sink.hpp"

#include "models/geometry_stream/disk_cache.hpp"

#include <tessik/core/reserve.hpp>
#include <tessik/geometry/instancing/group.hpp>
#include <tessik/geometry/instancing/wire.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>
#include <unordered_map>

namespace quovix::geometry_stream {

namespace inst = tessik::geometry::instancing;

namespace {

// -1 unset, 0 off, 1 on: a test's choice over the environment's.
std::atomic<int> g_instancing_override{-1};

// The variable only has to exist; even an empty value turns the stderr lines on.
bool developer_lines() {
    return std::getenv("IFC_AUTO_OPEN") != nullptr;
}

// Decides which meshes may be instanced; the others stay in the flat shard. The alpha limit keeps
// see-through meshes out: 0.99 passes, 0.98 does not.
bool is_candidate(const MeshData& m) {
    return m.kind == 0 && !m.positions.empty() && m.color[3] >= 0.99f;
}

// The record pointer refers to data held by the mesh, so the batch must stay in place while the
// reference is in use.
inst::InstanceMeshRef ref_of(const MeshData& m) {
    inst::InstanceMeshRef r;
    r.positions = m.positions;
    r.normals = m.normals;
    r.indices = m.indices;
    r.origin = m.origin;
    r.record = m.instance_block ? &*m.instance_block : nullptr;
    r.colour = m.color;
    r.express_id = m.express_id;
    return r;
}

// Drops the last four elements; group_reconstructs reads the remaining twelve as three rows with
// the translation at 3, 7 and 11.
std::array<float, 12> three_by_four(const std::array<float, 16>& matrix) {
    std::array<float, 12> out{};
    std::copy_n(matrix.begin(), 12, out.begin());
    return out;
}

// The meshes (batch indices) of `picked`, as references in that order.
std::vector<inst::InstanceMeshRef> refs_of(std::span<const MeshData> meshes,
                                           std::span<const std::size_t> picked) {
    std::vector<inst::InstanceMeshRef> refs;
    refs.reserve(picked.size());
    for (std::size_t i : picked) refs.push_back(ref_of(meshes[i]));
    return refs;
}

// Five digits are a minimum: 7 becomes "00007" and 123456 keeps its six. The buffer holds the ten
// digits of the largest index.
std::string index_name(std::string_view stem, std::uint32_t index) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05u", index);
    return std::string(stem) + digits + ".bin";
}

// The normals of a mesh about to be joined to another: one triple per vertex, so the parts stay
// aligned in the joined record (a part without normals gets zero ones).
void align_normals(PackMesh& m) {
    // Whole vertices only: 10 position values count as 3 vertices and want 9 normal values.
    // Surplus normals are cut off as well.
    const std::size_t want = m.positions.size() / 3 * 3;
    if (m.normals.size() != want) m.normals.resize(want, 0.0f);
}

} // namespace

// The test override is looked at on each call, the environment only once: its answer is kept for
// the rest of the process, so a later change of the variable has no effect. Only the exact text
// "1" turns instancing on.
bool instancing_enabled() {
    const int forced = g_instancing_override.load(std::memory_order_relaxed);
    if (forced >= 0) return forced == 1;
    static const bool from_environment = [] {
        const char* value = std::getenv(std::string(INSTANCING_ENV).c_str());
        return value != nullptr && std::string_view(value) == "1";
    }();
    return from_environment;
}

// Maps (x, y, z) to (x, z, -y) after adding the origin: position (1, 2, 3) with origin (10, 20,
// 30) becomes (11, 33, -22). The sum is made in double and narrowed last, so a large origin does
// not cost precision before the addition. Normals turn the same way but take no origin. The
// mapping is a pure rotation, which keeps the triangles' winding, so the indices are copied
// unchanged.
PackMesh to_pack_mesh(const MeshData& mesh) {
    PackMesh out;
    const std::size_t vertices = mesh.positions.size() / 3;
    out.positions.resize(3 * vertices);
    const auto [ox, oy, oz] = mesh.origin;
    for (std::size_t v = 0; v < vertices; ++v) {
        const float* p = &mesh.positions[3 * v];
        out.positions[3 * v] = static_cast<float>(static_cast<double>(p[0]) + ox);
        out.positions[3 * v + 1] = static_cast<float>(static_cast<double>(p[2]) + oz);
        out.positions[3 * v + 2] = static_cast<float>(-(static_cast<double>(p[1]) + oy));
    }
    const std::size_t normals = mesh.normals.size() / 3;
    out.normals.resize(3 * normals);
    for (std::size_t v = 0; v < normals; ++v) {
        const float* n = &mesh.normals[3 * v];
        out.normals[3 * v] = n[0];
        out.normals[3 * v + 1] = n[2];
        out.normals[3 * v + 2] = -n[1];
    }
    out.indices = mesh.indices;
    out.color = mesh.color;
    out.express_id = mesh.express_id;
    return out;
}

// Compares vertex by vertex in stored order, with both origins added, so the same shape with its
// vertices in another order fails. A transform that is the identity plus 5 in element 3 takes (1,
// 0, 0) to (6, 0, 0), and the occurrence's vertex must lie within RECONSTRUCTION_TOLERANCE of that
// point. Normals, indices and colours are not compared.
bool group_reconstructs(const MeshData& template_mesh, const MeshData& occurrence,
                        const std::array<float, 12>& transform) {
    const std::size_t vertices = template_mesh.positions.size() / 3;
    if (occurrence.positions.size() / 3 != vertices) return false;
    std::array<double, 12> t{};
    for (std::size_t i = 0; i < 12; ++i) t[i] = transform[i];
    for (std::size_t v = 0; v < vertices; ++v) {
        double p[3];
        for (std::size_t a = 0; a < 3; ++a)
            p[a] =
                static_cast<double>(template_mesh.positions[3 * v + a]) + template_mesh.origin[a];
        double squared = 0.0;
        for (std::size_t row = 0; row < 3; ++row) {
            const double mapped =
                t[4 * row] * p[0] + t[4 * row + 1] * p[1] + t[4 * row + 2] * p[2] + t[4 * row + 3];
            const double target =
                static_cast<double>(occurrence.positions[3 * v + row]) + occurrence.origin[row];
            squared += (mapped - target) * (mapped - target);
        }
        // Written so that a NaN distance fails too.
        if (!(std::sqrt(squared) <= RECONSTRUCTION_TOLERANCE)) return false;
    }
    return true;
}

// Groups twice: once over all candidates to find groups that pass group_reconstructs, then over
// the survivors alone to get the grouping that is encoded. Returns nothing when no group is left
// at any stage, and the caller then draws the whole batch flat.
std::optional<InstancedBatch> collate_batch(std::span<const MeshData> meshes) {
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < meshes.size(); ++i)
        if (is_candidate(meshes[i])) candidates.push_back(i);
    if (candidates.empty()) return std::nullopt;

    const std::vector<inst::InstanceMeshRef> refs = refs_of(meshes, candidates);
    // The result's representative and ref numbers count within refs, not within the batch, and
    // candidates translates them back: with candidates {1, 4, 6}, ref 2 is batch mesh 6.
    const inst::Collated grouped = inst::group::collate_refs(refs, 2, {0.0, 0.0, 0.0});
    if (grouped.templates.empty()) return std::nullopt;

    // Our own check on top of the grouping's: the front end draws an occurrence as its template
    // under the transform, so an occurrence the transform does not rebuild would be drawn wrong.
    std::vector<std::size_t> kept;
    std::size_t rejected = 0;
    // One occurrence that fails rejects its whole group, and none of the group's meshes reach
    // kept.
    for (const inst::InstanceTemplate& t : grouped.templates) {
        const MeshData& rep = meshes[candidates[t.representative]];
        bool accepted = true;
        for (const inst::InstanceOccurrence& o : t.occurrences)
            if (!group_reconstructs(rep, meshes[candidates[o.ref]], three_by_four(o.matrix))) {
                accepted = false;
                break;
            }
        if (!accepted) {
            ++rejected;
            continue;
        }
        for (const inst::InstanceOccurrence& o : t.occurrences) kept.push_back(candidates[o.ref]);
    }
    if (rejected > 0 && developer_lines())
        std::fprintf(stderr,
                     "[native-geo] instancing: %zu/%zu group(s) rejected — their occurrences do "
                     "not reconstruct from their template; drawn flat instead\n",
                     rejected, grouped.templates.size());
    if (kept.empty()) return std::nullopt;

    // Groups were appended one after another, so {0, 5} and {2, 3} arrive as 0, 5, 2, 3; sorting
    // restores batch order.
    std::sort(kept.begin(), kept.end());
    const std::vector<inst::InstanceMeshRef> kept_refs = refs_of(meshes, kept);
    // The first grouping's numbers refer to candidates and would not fit kept_refs, so the encoder
    // needs a grouping made from the very list it is given. From here on, refs are translated
    // through kept.
    const inst::Collated regrouped = inst::group::collate_refs(kept_refs, 2, {0.0, 0.0, 0.0});
    if (regrouped.templates.empty()) return std::nullopt;

    InstancedBatch out;
    out.bytes = inst::wire::encode_refs(kept_refs, regrouped);
    // One flag per batch mesh, by batch position; streaming_batch leaves the flagged ones out of
    // the shard.
    out.carried.assign(meshes.size(), false);
    // The blob carries every occurrence of the regrouped templates and whatever the regrouping
    // left flat (it is written as a one-occurrence group): all of `kept`.
    for (const inst::InstanceTemplate& t : regrouped.templates)
        for (const inst::InstanceOccurrence& o : t.occurrences) out.carried[kept[o.ref]] = true;
    for (std::size_t f : regrouped.flat) out.carried[kept[f]] = true;
    return out;
}

// A blob that does not decode yields an empty set, the same as one without instances. An element
// with several occurrences appears once.
std::set<std::uint32_t> instanced_ids(std::span<const std::uint8_t> blob) {
    std::set<std::uint32_t> ids;
    if (auto decoded = inst::wire_decode::decode_instanced(blob))
        for (const inst::DecodedInstance& i : decoded->instances) ids.insert(i.express_id);
    return ids;
}

// Joins meshes that share express id and exact colour, in order of first appearance. Joined
// indices are shifted by the vertices already there: behind a part with 4 vertices, 0, 1, 2 become
// 4, 5, 6. A mesh that finds no partner moves through untouched, missing normals included.
std::vector<PackMesh> merge_by_element(std::vector<PackMesh> meshes) {
    using Key =
        std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;
    std::map<Key, std::size_t> at;
    std::vector<PackMesh> out;
    out.reserve(meshes.size());
    for (PackMesh& m : meshes) {
        // Comparing the colour as bits gives the map a strict order even for NaN; it also keeps
        // 0.0 and -0.0 apart.
        const Key key{m.express_id, std::bit_cast<std::uint32_t>(m.color[0]),
                      std::bit_cast<std::uint32_t>(m.color[1]),
                      std::bit_cast<std::uint32_t>(m.color[2]),
                      std::bit_cast<std::uint32_t>(m.color[3])};
        // out.size() is the slot a new mesh is about to take; for a known key try_emplace ignores
        // it and returns the earlier slot.
        const auto [it, fresh] = at.try_emplace(key, out.size());
        if (fresh) {
            out.push_back(std::move(m));
            continue;
        }
        PackMesh& into = out[it->second];
        // Both sides are aligned before anything is appended, or the second part's normals would
        // land on the wrong vertices.
        align_normals(into);
        align_normals(m);
        // Has to be taken before the positions grow, as it is the first vertex number of the added
        // part.
        const auto base = static_cast<std::uint32_t>(into.positions.size() / 3);
        into.positions.insert(into.positions.end(), m.positions.begin(), m.positions.end());
        into.normals.insert(into.normals.end(), m.normals.begin(), m.normals.end());
        tessik::core::reserve_more(into.indices, m.indices.size());
        for (std::uint32_t i : m.indices) into.indices.push_back(i + base);
    }
    return out;
}

std::filesystem::path instanced_path(const std::filesystem::path& entry, std::uint32_t index) {
    return entry / index_name("instanced_", index);
}

std::expected<void, std::string> write_instanced(const std::filesystem::path& entry,
                                                 std::uint32_t index,
                                                 std::span<const std::uint8_t> bytes) {
    const std::filesystem::path final_path = instanced_path(entry, index);
    std::filesystem::path tmp = final_path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return std::unexpected("cannot create " + tmp.string());
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // Closing before the test makes a failed final flush count as a write error, so an
        // incomplete file is not renamed into place.
        out.close();
        if (!out) return std::unexpected("cannot write " + tmp.string());
    }
    std::error_code ec;
    std::filesystem::rename(tmp, final_path, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
}

// Handles one batch from grouping to publishing. A batch that yields nothing returns before the
// shard number moves, so the numbers have no gaps.
void streaming_batch(StreamBatchState& state, std::span<const MeshData> meshes,
                     std::size_t jobs_done, std::size_t jobs_total) {
    std::optional<InstancedBatch> instanced;
    if (state.instancing) instanced = collate_batch(meshes);

    std::vector<PackMesh> flat;
    flat.reserve(meshes.size());
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        if (meshes[i].positions.empty()) continue;
        // Only the meshes the blob carries leave the shard: another mesh of the same element
        // (a second item beside a mapped one, say) has no other way to the page.
        if (instanced && instanced->carried[i]) continue;
        flat.push_back(to_pack_mesh(meshes[i]));
    }
    std::vector<PackMesh> merged = merge_by_element(std::move(flat));
    // A batch whose meshes all went into the blob still gets a shard, with no meshes and just the
    // 32 header bytes, so each instanced blob has a shard of the same number.
    if (merged.empty() && !instanced) return;

    // Counted after merging and without the instanced meshes: three parts of one element in one
    // colour add 1 to meshes.
    for (const PackMesh& m : merged) {
        state.vertices += m.positions.size() / 3;
        state.triangles += m.indices.size() / 3;
    }
    state.meshes += merged.size();

    if (instanced && developer_lines()) {
        const auto decoded = inst::wire_decode::decode_instanced(instanced->bytes);
        std::fprintf(stderr,
                     "[native-geo] instanced shard %u: %zu template(s), %zu occurrence(s), %.1f "
                     "MB, %zu mesh(es) kept flat\n",
                     state.shard_index, decoded ? decoded->templates.size() : 0,
                     decoded ? decoded->instances.size() : 0,
                     static_cast<double>(instanced->bytes.size()) / (1024.0 * 1024.0),
                     merged.size());
    }

    ShardOut shard;
    shard.index = state.shard_index;
    shard.packed = pack_shard(merged, static_cast<std::uint32_t>(jobs_done),
                              static_cast<std::uint32_t>(jobs_total));
    shard.jobs_done = jobs_done;
    shard.jobs_total = jobs_total;
    // Moves the bytes out, so the developer line above has to decode them first.
    if (instanced) shard.instanced = std::move(instanced->bytes);

    // Writing comes before publishing because publish receives the shard by move.
    if (state.directory && state.disk_writing) {
        bool written = write_shard(*state.directory, shard.index, shard.packed).has_value();
        // With instancing on every shard gets its instanced file, empty or not, so a replay can
        // tell a complete set from one that lost a file.
        if (written && state.instancing)
            written =
                write_instanced(*state.directory, shard.index,
                                shard.instanced ? std::span<const std::uint8_t>(*shard.instanced)
                                                : std::span<const std::uint8_t>())
                    .has_value();
        // Stays off for the batches that follow, since a set with a missing shard is no use for
        // replay; publishing goes on regardless.
        if (!written) state.disk_writing = false;
    }

    if (state.publish) state.publish(std::move(shard));
    ++state.shard_index;
}

namespace testing {
// An empty optional hands the choice back to the environment's remembered answer.
void set_instancing(std::optional<bool> enabled) {
    g_instancing_override.store(enabled ? (*enabled ? 1 : 0) : -1, std::memory_order_relaxed);
}
} // namespace testing

} // namespace quovix::geometry_stream
