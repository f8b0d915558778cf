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
    // Holds one entry per GlobalId for the whole run. An element may arrive as several meshes, and
    // in more than one batch, so the map sits outside the sink and is captured by reference.
    std::map<std::string, Box> boxes;
    tessik::processing::OnBatch sink([&](std::span<const tessik::processing::MeshData> batch) {
        for (const auto& m : batch) {
            // Meshes without a GlobalId can't be paired with the other run. Empty ones are skipped
            // before the map is touched, since an entry with no vertices would keep its inverted
            // start box.
            if (!m.global_id || m.positions.empty()) continue;
            // The start box is inverted, so the first vertex replaces both its lower and upper
            // values. For a GlobalId already present, try_emplace leaves the box as it is and
            // later meshes widen it.
            auto [it, fresh] =
                boxes.try_emplace(*m.global_id, Box{1e300, 1e300, 1e300, -1e300, -1e300, -1e300});
            Box& b = it->second;
            // Positions are a flat x, y, z list and only whole triples are read: with 7 values, v
            // takes 0 and 3 and the seventh is left out.
            for (std::size_t v = 0; v + 2 < m.positions.size(); v += 3)
                for (int k = 0; k < 3; ++k) {
                    // Vertices are relative to their mesh's origin, so the same shape with another
                    // origin still gives the same box. The sum is made in double to keep small
                    // offsets beside a large origin.
                    const double x = m.origin[k] + double(m.positions[v + k]);
                    b[k] = std::min(b[k], x);
                    b[3 + k] = std::max(b[3 + k], x);
                }
        }
    });
    tessik::processing::process(bytes, tessik::processing::ProcessingRequest{}, sink);
    return boxes;
}

// Boxes that moved by more than 1 mm; every GlobalId of the source must be meshed again.
std::size_t moved_boxes(std::string_view source, std::string_view exported) {
    const auto before = boxes_by_global_id(source);
    const auto after = boxes_by_global_id(exported);
    // Two empty maps would agree on everything, so a source that yields no meshes has to fail
    // here.
    EXPECT_FALSE(before.empty());
    // The loop below walks only the source's ids; the sizes show up ids that the export alone has.
    EXPECT_EQ(before.size(), after.size());
    std::size_t off = 0;
    for (const auto& [gid, box] : before) {
        auto found = after.find(gid);
        if (found == after.end()) {
            ADD_FAILURE() << "not meshed again: " << gid;
            continue;
        }
        // Counts coordinates, not boxes: an element shifted 2 mm along x adds 2, for its lower and
        // its upper x. Callers expect 0, so the total only hints at how far the damage spreads.
        for (int k = 0; k < 6; ++k)
            if (std::abs(found->second[k] - box[k]) > 1e-3) ++off;
    }
    return off;
}

TEST(RemeshExport, SameGlobalIdsAndBoxesAsTheSource) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto files = tessik::test::shared_ifc_files("real-models");
    // Without this an empty folder would pass, as the loop would check nothing.
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const std::string source = tessik::test::read_file(path);
        auto exported = tessik::exporter::step::export_step_with_stats(source, {});
        ASSERT_TRUE(exported.has_value());
        EXPECT_EQ(moved_boxes(source, exported->output), 0u);
    }
}

// Converted to another schema, the models still mesh as their sources do.
TEST(RemeshExport, ConvertedModelsMeshAsTheirSources) {
    TESSIK_REQUIRE_SHARED_IFC();
    struct Case {
        const char* file;
        const char* schema;
    };
    // IfcOpenHouse_IFC4.ifc appears twice, once towards the older schema and once towards the
    // newer one.
    const Case cases[] = {
        {"ISSUE_021_Mini Project.ifc", "IFC4"}, {"ISSUE_044_test_IFCCOMPOSITEPROFILEDEF.ifc", "IFC4"},
        {"Sample_entities.ifc", "IFC4"},        {"example.ifc", "IFC4"},
        {"tested_sample_project.ifc", "IFC4"},  {"IfcOpenHouse_IFC4.ifc", "IFC2X3"},
        {"IfcOpenHouse_IFC4.ifc", "IFC4X3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " to " + c.schema);
        const std::string source =
            tessik::test::read_file(tessik::test::shared_ifc_dir() / "real-models" / c.file);
        tessik::exporter::step::StepOptions options;
        options.schema = c.schema;
        auto exported = tessik::exporter::step::export_step_with_stats(source, options);
        ASSERT_TRUE(exported.has_value()) << exported.error().message;
        EXPECT_EQ(moved_boxes(source, exported->output), 0u);
        EXPECT_EQ(exported->stats.owner_history_unset, 0u);
    }
}

} // namespace
