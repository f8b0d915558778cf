#include "tessik/geometry/mesh_weld.hpp"

#include "math/saturating.hpp"
#include "tessik/geometry/csg/normals.hpp"
#include "tessik/geometry/flat_map.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace tessik::geometry::mesh_weld {

namespace {

// The scratch is taken out of the slot while a weld runs, so a weld started during another on
// the same thread works with a fresh scratch instead of sharing one.
thread_local std::optional<WeldScratch> WELD_SCRATCH;

// Storage sized for more vertices than this is let go when the weld ends: a huge mesh would
// otherwise keep its tables for the rest of the thread's life, beside every later mesh.
constexpr std::size_t KEPT_VERTICES = std::size_t{1} << 16;

constexpr std::uint64_t FREE_SLOT = ~std::uint64_t{0};

std::uint32_t quantised(float v) {
    return static_cast<std::uint32_t>(math::round_to_i32(v * 1000.0f));
}

// Slots in the table for n keys: a power of two, at most 7 keys in 10 slots.
std::size_t table_slots(std::size_t n) {
    std::size_t want = 16;
    while (want * 7 / 10 < n) want *= 2;
    return want;
}

// Entries the table holds without growing.
std::size_t lookup_entry_capacity(const std::vector<std::uint64_t>& table) {
    return table.size() * 7 / 10;
}

struct Input {
    std::span<const float> positions;
    std::span<const float> normals;
    std::optional<std::span<const float>> texture_coords;

    // Inlined into the weld's loop, where it runs for every vertex.
    [[gnu::always_inline]] WeldKey key(std::size_t j) const {
        WeldKey key{};
        for (std::size_t a = 0; a < 3; ++a) {
            key[a] = std::bit_cast<std::uint32_t>(positions[3 * j + a]);
            key[3 + a] = quantised(normals[3 * j + a]);
        }
        if (texture_coords) {
            key[6] = quantised((*texture_coords)[2 * j]);
            key[7] = quantised((*texture_coords)[2 * j + 1]);
        }
        return key;
    }
};

// The table is only looked up (new vertices are numbered in input order), so the cheap hash
// serves; its high half is the slot's tag.
std::uint64_t hash_of(const WeldKey& key) {
    return MultiplyHash{}(key);
}

// Fills the scratch's remap (new index per input vertex) and representatives (the input vertex
// of every new one, in creation order, so representatives[k] >= k).
void number_vertices(const Input& in, std::size_t n, WeldScratch& scratch) {
    const std::size_t slots = table_slots(n);
    // A table sized for an unusually large mesh is dropped when the next mesh needs far less.
    if (scratch.lookup.size() > 4 * table_slots(std::max<std::size_t>(n, 64))) scratch.lookup = {};
    scratch.lookup.assign(std::max(slots, scratch.lookup.size()), FREE_SLOT);
    scratch.remap.assign(n, 0);
    scratch.representatives.clear();
    const std::size_t mask = scratch.lookup.size() - 1;
    for (std::size_t j = 0; j < n; ++j) {
        const WeldKey key = in.key(j);
        const std::uint64_t hash = hash_of(key);
        const std::uint64_t tag = hash & 0xffffffff00000000ull;
        std::size_t i = static_cast<std::size_t>(hash) & mask;
        for (;; i = (i + 1) & mask) {
            const std::uint64_t slot = scratch.lookup[i];
            if (slot == FREE_SLOT) {
                const auto index = static_cast<std::uint32_t>(scratch.representatives.size());
                scratch.lookup[i] = tag | index;
                scratch.representatives.push_back(static_cast<std::uint32_t>(j));
                scratch.remap[j] = index;
                break;
            }
            if ((slot & 0xffffffff00000000ull) != tag) continue;
            const auto index = static_cast<std::uint32_t>(slot);
            if (in.key(scratch.representatives[index]) == key) {
                scratch.remap[j] = index;
                break;
            }
        }
    }
}

bool accepted(std::span<const float> positions, std::span<const float> normals,
              std::optional<std::span<const float>> texture_coords,
              std::span<const std::uint32_t> indices) {
    if (positions.size() != normals.size() || positions.size() < 3) return false;
    const std::size_t n = positions.size() / 3;
    if (texture_coords && texture_coords->size() != 2 * n) return false;
    for (std::uint32_t i : indices)
        if (i >= n) return false;
    return true;
}

std::optional<WeldScratch> take_scratch() {
    std::optional<WeldScratch> taken = std::exchange(WELD_SCRATCH, std::nullopt);
    if (!taken) taken.emplace();
    return taken;
}

void put_back(std::optional<WeldScratch>&& taken) {
    if (taken->remap.capacity() > KEPT_VERTICES) taken.emplace();
    WELD_SCRATCH = std::move(taken);
}

} // namespace

std::optional<WeldedArrays> weld_indexed(std::span<const float> positions,
                                         std::span<const float> normals,
                                         std::optional<std::span<const float>> texture_coords,
                                         std::span<const std::uint32_t> indices) {
    if (!accepted(positions, normals, texture_coords, indices)) return std::nullopt;
    const std::size_t n = positions.size() / 3;
    std::optional<WeldScratch> taken = take_scratch();
    WeldScratch& scratch = *taken;
    number_vertices(Input{positions, normals, texture_coords}, n, scratch);

    std::optional<WeldedArrays> result;
    const std::size_t kept = scratch.representatives.size();
    if (kept != n) {
        WeldedArrays& out = result.emplace();
        out.positions.resize(3 * kept);
        out.normals.resize(3 * kept);
        if (texture_coords) out.texture_coords.emplace(2 * kept);
        for (std::size_t k = 0; k < kept; ++k) {
            const std::size_t r = scratch.representatives[k];
            for (std::size_t a = 0; a < 3; ++a) {
                out.positions[3 * k + a] = positions[3 * r + a];
                out.normals[3 * k + a] = normals[3 * r + a];
            }
            if (texture_coords) {
                (*out.texture_coords)[2 * k] = (*texture_coords)[2 * r];
                (*out.texture_coords)[2 * k + 1] = (*texture_coords)[2 * r + 1];
            }
        }
        out.indices.resize(indices.size());
        for (std::size_t i = 0; i < indices.size(); ++i) out.indices[i] = scratch.remap[indices[i]];
    }
    put_back(std::move(taken));
    return result;
}

std::optional<std::vector<float>> weld(Mesh& mesh,
                                       std::optional<std::vector<float>> texture_coords) {
    if (mesh.normals.size() != mesh.positions.size() && mesh.positions.size() >= 3)
        csg::normals::calculate_normals(mesh);
    std::optional<std::span<const float>> coords;
    if (texture_coords) coords = std::span<const float>(*texture_coords);
    if (!accepted(mesh.positions, mesh.normals, coords, mesh.indices)) return texture_coords;
    const std::size_t n = mesh.positions.size() / 3;
    std::optional<WeldScratch> taken = take_scratch();
    WeldScratch& scratch = *taken;
    number_vertices(Input{mesh.positions, mesh.normals, coords}, n, scratch);
    const std::size_t kept = scratch.representatives.size();
    if (kept != n) {
        // Compacted where they lie: new vertex k comes from input vertex representatives[k] >= k,
        // so every move reads a vertex not yet overwritten, and no second set of arrays is made.
        for (std::size_t k = 0; k < kept; ++k) {
            const std::size_t r = scratch.representatives[k];
            for (std::size_t a = 0; a < 3; ++a) {
                mesh.positions[3 * k + a] = mesh.positions[3 * r + a];
                mesh.normals[3 * k + a] = mesh.normals[3 * r + a];
            }
            if (texture_coords) {
                (*texture_coords)[2 * k] = (*texture_coords)[2 * r];
                (*texture_coords)[2 * k + 1] = (*texture_coords)[2 * r + 1];
            }
        }
        for (std::uint32_t& i : mesh.indices) i = scratch.remap[i];
    }
    put_back(std::move(taken));
    if (kept != n) {
        // Trimmed once the tables are let go, so the copies never meet them.
        mesh.positions.resize(3 * kept);
        mesh.positions.shrink_to_fit();
        mesh.normals.resize(3 * kept);
        mesh.normals.shrink_to_fit();
        if (texture_coords) {
            texture_coords->resize(2 * kept);
            texture_coords->shrink_to_fit();
        }
    }
    return texture_coords;
}

WeldScratchFootprint weld_scratch_footprint() {
    WeldScratchFootprint f;
    if (!WELD_SCRATCH) return f;
    f.present = true;
    f.lookup_capacity = lookup_entry_capacity(WELD_SCRATCH->lookup);
    f.remap_capacity = WELD_SCRATCH->remap.capacity();
    f.representatives_capacity = WELD_SCRATCH->representatives.capacity();
    f.remap_storage = WELD_SCRATCH->remap.data();
    f.representatives_storage = WELD_SCRATCH->representatives.data();
    return f;
}

} // namespace tessik::geometry::mesh_weld
