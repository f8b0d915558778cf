// The frame benchmarks' scene: a square grid of boxes (12 triangles and 12 crease edges each, one
// entity slot per box) fed through the batch intake, in runs of consecutive boxes or in square
// tiles, and the oblique pose that fills a 16:9 view with it.
#pragma once

#include "viewer/native_renderer/scene/batch_intake.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace quovix::bench::box_grid {

namespace nr = quovix::native_renderer;

// The box grid: boxes of 0.7 x 0.7 and heights 0.5 to 2.5 on a unit pitch, in `batch_count`
// runs of consecutive boxes.
struct Mesh {
    std::uint32_t model = 0;
    std::vector<nr::batch_intake::SceneBatch> batches;
    std::uint64_t triangles = 0;
    std::uint32_t side = 0; // boxes per grid row
};

// The box's 12 edges as line indices over the 36 vertices append_box has just added from
// `first`: each face's four sides, each side once (two faces share every side).
inline void append_box_edges(nr::batch_intake::SceneBatch& batch, std::uint32_t first) {
    std::vector<std::pair<std::array<float, 3>, std::array<float, 3>>> seen;
    for (std::uint32_t face = 0; face < 6; ++face) {
        // append_box's triangles per face are corners 0 1 2 and 0 2 3.
        const std::uint32_t base = first + face * 6;
        const std::array<std::uint32_t, 4> corner = {base, base + 1, base + 2, base + 5};
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t a = corner[k];
            const std::uint32_t b = corner[(k + 1) % 4];
            auto pa = batch.vertices[a].position;
            auto pb = batch.vertices[b].position;
            if (pb < pa) std::swap(pa, pb);
            if (std::find(seen.begin(), seen.end(), std::pair{pa, pb}) != seen.end()) continue;
            seen.emplace_back(pa, pb);
            batch.indices[2].push_back(a);
            batch.indices[2].push_back(b);
        }
    }
}

inline Mesh make_mesh(std::uint32_t model, std::uint64_t triangles, std::size_t batch_count) {
    Mesh mesh;
    mesh.model = model;
    const std::uint64_t boxes = (triangles + 11) / 12;
    mesh.triangles = boxes * 12;
    mesh.side = std::uint32_t(std::ceil(std::sqrt(double(boxes))));
    mesh.batches.resize(batch_count);
    auto index = nr::entities::shared_entity_index();
    auto writer = index->write();
    for (std::uint64_t i = 0; i < boxes; ++i) {
        nr::batch_intake::SceneBatch& batch = mesh.batches[i * batch_count / boxes];
        batch.model = model;
        const float x = float(i % mesh.side);
        const float y = float(i / mesh.side);
        const std::uint32_t hash = std::uint32_t(i) * 2654435761u;
        const float h = 0.5f + 2.0f * float(hash >> 24) / 255.0f;
        const nr::Slot slot = writer->assign_in(model, std::uint32_t(i + 1));
        const auto first = std::uint32_t(batch.vertices.size());
        nr::batch_intake::append_box(batch, {x, y, 0.0f}, {x + 0.7f, y + 0.7f, h},
                                     {std::uint8_t(90 + (hash >> 26)), 140, 190, 255}, slot);
        append_box_edges(batch, first);
    }
    return mesh;
}

// Oblique, from the south-west and above, the grid filling a 16:9 view.
inline nr::CameraPoseV1 pose_for(const Mesh& mesh, std::uint32_t width, std::uint32_t height) {
    const float s = float(mesh.side);
    nr::CameraPoseV1 pose;
    pose.target = {0.5f * s, 0.5f * s, 0.5f};
    pose.eye = {0.5f * s - 0.25f * s, 0.5f * s - 0.62f * s, 0.55f * s};
    pose.projection = nr::CameraProjection::perspective;
    pose.vertical_fov_radians = 0.9599311f;
    pose.viewport = {width, height};
    return pose;
}

// The grid of make_mesh in square tiles of `tile` x `tile` boxes, a batch each: compact
// batches, whose bounding spheres stay clear of the eye.
inline Mesh make_tiled_mesh(std::uint32_t model, std::uint64_t triangles, std::uint32_t tile) {
    Mesh mesh;
    mesh.model = model;
    const std::uint64_t boxes = (triangles + 11) / 12;
    mesh.triangles = boxes * 12;
    mesh.side = std::uint32_t(std::ceil(std::sqrt(double(boxes))));
    const std::uint32_t tiles = (mesh.side + tile - 1) / tile;
    mesh.batches.resize(std::size_t(tiles) * tiles);
    auto writer = nr::entities::shared_entity_index()->write();
    for (std::uint64_t i = 0; i < boxes; ++i) {
        const std::uint32_t bx = std::uint32_t(i % mesh.side);
        const std::uint32_t by = std::uint32_t(i / mesh.side);
        nr::batch_intake::SceneBatch& batch = mesh.batches[(by / tile) * tiles + bx / tile];
        batch.model = model;
        const std::uint32_t hash = std::uint32_t(i) * 2654435761u;
        const float h = 0.5f + 2.0f * float(hash >> 24) / 255.0f;
        nr::batch_intake::append_box(batch, {float(bx), float(by), 0.0f},
                                     {float(bx) + 0.7f, float(by) + 0.7f, h},
                                     {std::uint8_t(90 + (hash >> 26)), 140, 190, 255},
                                     writer->assign_in(model, std::uint32_t(i + 1)));
    }
    std::erase_if(mesh.batches, [](const auto& b) { return b.vertices.empty(); });
    return mesh;
}

} // namespace quovix::bench::box_grid
