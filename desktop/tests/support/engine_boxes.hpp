// What our engine makes of an IFC file's bytes, for tests that check a written file against its
// source by meshing both.
#pragma once

#include "models/ifc_engine/run.hpp"

#include <tessik/processing/processor.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace quovix::test_support {

// Each meshed element's box (lower x, y, z, then upper), as our engine meshes the file's bytes.
using Box = std::array<double, 6>;
inline std::map<std::uint32_t, Box> element_boxes(const std::string& bytes) {
    std::vector<tessik::processing::MeshData> meshes;
    ifc_engine::run::Sink sink(
        [&](std::span<const tessik::processing::MeshData> batch, std::size_t, std::size_t) {
            meshes.insert(meshes.end(), batch.begin(), batch.end());
        });
    (void)tessik::processing::process(bytes, tessik::processing::ProcessingRequest{}, sink);
    std::map<std::uint32_t, Box> boxes;
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (const auto& m : meshes) {
        auto [it, fresh] = boxes.try_emplace(m.express_id, Box{inf, inf, inf, -inf, -inf, -inf});
        Box& box = it->second;
        for (std::size_t i = 0; i + 2 < m.positions.size(); i += 3) {
            std::array<double, 3> p{m.positions[i] + m.origin[0], m.positions[i + 1] + m.origin[1],
                                    m.positions[i + 2] + m.origin[2]};
            if (m.transform) {
                const auto& t = *m.transform;
                p = {t[0] * p[0] + t[1] * p[1] + t[2] * p[2] + t[3],
                     t[4] * p[0] + t[5] * p[1] + t[6] * p[2] + t[7],
                     t[8] * p[0] + t[9] * p[1] + t[10] * p[2] + t[11]};
            }
            for (int a = 0; a < 3; ++a) {
                box[a] = std::min(box[a], p[a]);
                box[3 + a] = std::max(box[3 + a], p[a]);
            }
        }
    }
    return boxes;
}

} // namespace quovix::test_support
