#include "tessik/geometry/mesh_weld.hpp"

#include "math/saturating.hpp"
#include "tessik/geometry/csg/normals.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace tessik::geometry::mesh_weld {

namespace {

// The scratch is taken out of the slot while a weld runs, so a weld started during another on
// the same thread works with a fresh scratch instead of sharing one.
thread_local std::optional<WeldScratch> WELD_SCRATCH;

std::uint32_t quantised(float v) {
    return static_cast<std::uint32_t>(math::round_to_i32(v * 1000.0f));
}

// Entries the map holds without growing: the map grows past 7 entries in 10 slots.
std::size_t lookup_entry_capacity(const FlatMap<WeldKey, std::uint32_t>& map) {
    return map.capacity() * 7 / 10;
}

} // namespace

std::optional<WeldedArrays> weld_indexed(std::span<const float> positions,
                                         std::span<const float> normals,
                                         std::optional<std::span<const float>> texture_coords,
                                         std::span<const std::uint32_t> indices) {
    if (positions.size() != normals.size() || positions.size() < 3) return std::nullopt;
    const std::size_t n = positions.size() / 3;
    if (texture_coords && texture_coords->size() != 2 * n) return std::nullopt;
    for (std::uint32_t i : indices)
        if (i >= n) return std::nullopt;

    std::optional<WeldScratch> taken = std::exchange(WELD_SCRATCH, std::nullopt);
    WeldScratch& scratch = taken ? *taken : taken.emplace();
    // A map sized for an unusually large mesh is dropped when the next mesh needs far less.
    if (lookup_entry_capacity(scratch.lookup) > 4 * std::max<std::size_t>(n, 64)) {
        scratch.lookup = {};
    } else {
        scratch.lookup.clear();
    }
    scratch.lookup.reserve(n);
    scratch.remap.assign(n, 0);
    scratch.representatives.clear();

    for (std::size_t j = 0; j < n; ++j) {
        WeldKey key{};
        for (std::size_t a = 0; a < 3; ++a) {
            key[a] = std::bit_cast<std::uint32_t>(positions[3 * j + a]);
            key[3 + a] = quantised(normals[3 * j + a]);
        }
        if (texture_coords) {
            key[6] = quantised((*texture_coords)[2 * j]);
            key[7] = quantised((*texture_coords)[2 * j + 1]);
        }
        bool inserted = false;
        std::uint32_t& index = scratch.lookup.find_or_insert(key, inserted);
        if (inserted) {
            index = static_cast<std::uint32_t>(scratch.representatives.size());
            scratch.representatives.push_back(static_cast<std::uint32_t>(j));
        }
        scratch.remap[j] = index;
    }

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
    WELD_SCRATCH = std::move(taken);
    return result;
}

std::optional<std::vector<float>> weld(Mesh& mesh,
                                       std::optional<std::vector<float>> texture_coords) {
    if (mesh.normals.size() != mesh.positions.size() && mesh.positions.size() >= 3)
        csg::normals::calculate_normals(mesh);
    std::optional<std::span<const float>> coords;
    if (texture_coords) coords = std::span<const float>(*texture_coords);
    auto welded = weld_indexed(mesh.positions, mesh.normals, coords, mesh.indices);
    if (!welded) return texture_coords;
    mesh.positions = std::move(welded->positions);
    mesh.normals = std::move(welded->normals);
    mesh.indices = std::move(welded->indices);
    return std::move(welded->texture_coords);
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
