// The element geometry table the panels ask for with `native_element_geometry`: per element of
// one model, its triangle count and its box in the renderer's model frame, after a header with the
// federation origin. Little-endian: u32 version 1, u32 count, f64 x 3 origin, then 32 bytes a
// record (u32 express id, u32 triangles, f32 x 3 minimum, f32 x 3 maximum).
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"
#include "viewer/native_renderer/scene/models_internal.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace quovix::native_renderer {

using namespace models_detail;

namespace {

static_assert(std::endian::native == std::endian::little, "the table is written as it lies");

template <class T>
void put(std::vector<std::uint8_t>& out, T value) {
    const std::size_t at = out.size();
    out.resize(at + sizeof(T));
    std::memcpy(out.data() + at, &value, sizeof(T));
}

struct Box {
    Vec3f min;
    Vec3f max;
};

} // namespace

std::vector<std::uint8_t> NativeRenderer::element_geometry_table(std::uint32_t model) {
    const auto started = std::chrono::steady_clock::now();

    // The model's entities in the index's order.
    std::vector<Slot> slots;
    {
        auto index = index_->read();
        const auto entities = index->entities();
        for (std::size_t s = 1; s < entities.size(); ++s)
            if (entities[s].model == model && entities[s].local != 0)
                slots.push_back(static_cast<Slot>(s));
    }
    const std::unordered_set<Slot> wanted(slots.begin(), slots.end());

    // An element split over several batches, or placed by several occurrences of shared
    // geometry, gets the union of its parts' boxes.
    std::unordered_map<Slot, Box> boxes;
    const auto take = [&boxes](Slot slot, const Vec3f& min, const Vec3f& max) {
        auto [it, fresh] = boxes.try_emplace(slot, Box{min, max});
        if (fresh) return;
        for (int a = 0; a < 3; ++a) {
            it->second.min[a] = std::min(it->second.min[a], min[a]);
            it->second.max[a] = std::max(it->second.max[a], max[a]);
        }
    };
    for (const BatchGeometry& batch : scene_geometry_.batches) {
        if (batch.model != model) continue;
        for (std::size_t t = 0; t < batch.slots.size(); ++t) {
            const Slot slot = batch.slots[t];
            if (!wanted.contains(slot)) continue;
            for (int c = 0; c < 3; ++c) {
                const Vec3f& p = batch.positions[batch.indices[3 * t + c]];
                take(slot, p, p);
            }
        }
    }
    // Occurrences keep no pick triangles of their own, only their template's and a box each;
    // without these an element drawn from a shared representation would be missing here, and
    // the panels would take it for one the viewer could not build.
    for (const InstancedGeometry& group : scene_geometry_.instanced) {
        if (group.model != model) continue;
        for (const InstanceEntry& e : group.instances)
            if (wanted.contains(e.slot)) take(e.slot, e.min, e.max);
    }

    struct Record {
        std::uint32_t express;
        std::uint32_t triangles;
        Box box;
    };
    std::vector<Record> records;
    records.reserve(slots.size());
    {
        auto index = index_->read();
        for (Slot slot : slots) {
            Box box{};
            if (auto found = boxes.find(slot); found != boxes.end()) {
                box = found->second;
            } else if (auto known = element_bounds_.find(slot); known != element_bounds_.end()) {
                // No query geometry (queries switched off, a point chunk): the box recorded at
                // upload.
                box = Box{known->second.min, known->second.max};
            } else {
                continue; // no geometry, e.g. a spatial container
            }
            const auto triangles = element_triangles_.find(slot);
            records.push_back({index->entity(slot).local,
                               triangles == element_triangles_.end() ? 0u : triangles->second,
                               box});
        }
    }

    const Origin origin = federation_origin().value_or(Origin{0.0, 0.0, 0.0});
    std::vector<std::uint8_t> out;
    out.reserve(32 + 32 * records.size());
    put<std::uint32_t>(out, 1);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(records.size()));
    for (double v : origin) put(out, v);
    for (const Record& r : records) {
        put(out, r.express);
        put(out, r.triangles);
        for (float v : r.box.min) put(out, v);
        for (float v : r.box.max) put(out, v);
    }

    const double ms = std::chrono::duration<double, std::milli>(
                          std::chrono::steady_clock::now() - started)
                          .count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f", ms);
    logging::info(LOG_TARGET, "native element geometry: model " + std::to_string(model) + ", " +
                                  std::to_string(records.size()) + " elements (" + elapsed +
                                  " ms)");
    return out;
}

} // namespace quovix::native_renderer
