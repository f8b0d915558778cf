// The engine's own pipeline meshes each exported sample as it meshes the source: the same
// GlobalIds, with boxes within 1 mm.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>

#include "tessik/export/step.hpp"
#include "tessik/processing/processor.hpp"
#include "test_support.hpp"

namespace {

using Box = std::array<double, 6>; // lower x, y, z, then upper

// The box of every GlobalId's meshes, in the pipeline's output coordinates.
std::map<std::string, Box> boxes_by_global_id(std::string_view bytes) {
    std::map<std::string, Box> boxes;
    tessik::processing::OnBatch sink([&](std::span<const tessik::processing::MeshData> batch) {
        for (const auto& m : batch) {
            if (!m.global_id || m.positions.empty()) continue;
            auto [it, fresh] =
                boxes.try_emplace(*m.global_id, Box{1e300, 1e300, 1e300, -1e300, -1e300, -1e300});
            Box& b = it->second;
            for (std::size_t v = 0; v + 2 < m.positions.size(); v += 3)
                for (int k = 0; k < 3; ++k) {
                    const double x = m.origin[k] + double(m.positions[v + k]);
                    b[k] = std::min(b[k], x);
                    b[3 + k] = std::max(b[3 + k], x);
                }
        }
    });
    tessik::processing::process(bytes, tessik::processing::ProcessingRequest{}, sink);
    return boxes;
}

TEST(RemeshExport, SameGlobalIdsAndBoxesAsTheSource) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto files = tessik::test::shared_ifc_files("real-models");
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const std::string source = tessik::test::read_file(path);
        auto exported = tessik::exporter::step::export_step_with_stats(source, {});
        ASSERT_TRUE(exported.has_value());
        const auto before = boxes_by_global_id(source);
        const auto after = boxes_by_global_id(exported->output);
        ASSERT_EQ(before.size(), after.size());
        std::size_t off = 0;
        for (const auto& [gid, box] : before) {
            auto found = after.find(gid);
            ASSERT_NE(found, after.end()) << gid;
            for (int k = 0; k < 6; ++k)
                if (std::abs(found->second[k] - box[k]) > 1e-3) ++off;
        }
        EXPECT_EQ(off, 0u);
        EXPECT_FALSE(before.empty());
    }
}

} // namespace
