// The element geometry table on the recording fake: its header, one record per element with
// geometry (the union of its parts over several batches, or over the occurrences of shared
// geometry), none for elements without any, and the 32 bytes of an unknown model.
#include "viewer/native_renderer/load/world_frame.hpp"
#include "../support/native_upload_support.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace quovix::native_renderer::upload_test {
namespace {

struct Table {
    std::uint32_t version = 0;
    std::uint32_t count = 0;
    std::array<double, 3> origin{};
    struct Record {
        std::uint32_t express = 0;
        std::uint32_t triangles = 0;
        std::array<float, 3> min{};
        std::array<float, 3> max{};
    };
    std::vector<Record> records;
};

Table read(const std::vector<std::uint8_t>& bytes) {
    Table t;
    EXPECT_GE(bytes.size(), 32u);
    if (bytes.size() < 32) return t;
    std::memcpy(&t.version, bytes.data(), 4);
    std::memcpy(&t.count, bytes.data() + 4, 4);
    std::memcpy(t.origin.data(), bytes.data() + 8, 24);
    EXPECT_EQ(bytes.size(), 32u + 32u * t.count);
    for (std::size_t i = 0; i < t.count && 32 + 32 * (i + 1) <= bytes.size(); ++i) {
        Table::Record r;
        const std::uint8_t* p = bytes.data() + 32 + 32 * i;
        std::memcpy(&r.express, p, 4);
        std::memcpy(&r.triangles, p + 4, 4);
        std::memcpy(r.min.data(), p + 8, 12);
        std::memcpy(r.max.data(), p + 20, 12);
        t.records.push_back(r);
    }
    return t;
}

class ElementGeometryTable : public UploadFixture {
protected:
    void SetUp() override {
        UploadFixture::SetUp();
        clear_federation_origin();
    }
    void TearDown() override {
        clear_federation_origin();
        UploadFixture::TearDown();
    }
    // One triangle per slot at the given corner points.
    void query(std::vector<Vec3f> positions, std::vector<std::uint32_t> slots) {
        std::vector<std::uint32_t> indices(positions.size());
        for (std::uint32_t i = 0; i < indices.size(); ++i) indices[i] = i;
        renderer_->handle_model_command(model_command::QueryGeometry{
            BatchGeometry::build(std::move(positions), std::move(indices), std::move(slots)),
            model_});
    }
};

TEST_F(ElementGeometryTable, AnUnknownModelGivesTheHeaderAlone) {
    ASSERT_TRUE(open());
    const std::vector<std::uint8_t> bytes = renderer_->element_geometry_table(999);
    ASSERT_EQ(bytes.size(), 32u);
    const Table t = read(bytes);
    EXPECT_EQ(t.version, 1u);
    EXPECT_EQ(t.count, 0u);
    EXPECT_EQ(t.origin, (std::array<double, 3>{0, 0, 0})) << "no federation origin: zeros";
}

TEST_F(ElementGeometryTable, AnElementOverTwoBatchesHasOneRecordWithTheUnionOfItsBoxes) {
    ASSERT_TRUE(open());
    add_registry_entry();
    (void)load::adopt_federation_origin({1000.0, 2000.0, 3.0}, false);
    const Slot wall = slot(40), slab = slot(41);
    (void)slot(7); // a storey: a slot, no geometry
    query({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 0}, {6, 5, 0}, {5, 6, 1}}, {wall, slab});
    query({{-2, 0, 0}, {0, 3, 0}, {0, 0, 4}}, {wall});
    const Table t = read(renderer_->element_geometry_table(model_));
    EXPECT_EQ(t.origin, (std::array<double, 3>{1000.0, 2000.0, 3.0}));
    ASSERT_EQ(t.count, 2u);
    std::map<std::uint32_t, Table::Record> by_id;
    for (const auto& r : t.records) by_id[r.express] = r;
    ASSERT_TRUE(by_id.contains(40) && by_id.contains(41));
    EXPECT_FALSE(by_id.contains(7)) << "an entity without geometry is left out";
    EXPECT_EQ(by_id[40].min, (std::array<float, 3>{-2, 0, 0}));
    EXPECT_EQ(by_id[40].max, (std::array<float, 3>{1, 3, 4}));
    EXPECT_EQ(by_id[41].min, (std::array<float, 3>{5, 5, 0}));
    EXPECT_EQ(by_id[41].max, (std::array<float, 3>{6, 6, 1}));
    EXPECT_EQ(read(renderer_->element_geometry_table(model_ + 1)).count, 0u)
        << "another model's table names none of these";
}

TEST_F(ElementGeometryTable, ElementsDrawnFromSharedGeometryAreListedWithTheirOccurrencesBoxes) {
    ASSERT_TRUE(open());
    add_registry_entry();
    // Two rafters drawn from one shared representation, one of them placed twice (as one
    // element with two mapped items); a post with flat triangles and an occurrence both.
    const Slot rafter = slot(32), second = slot(33), post = slot(50);
    (void)slot(7); // a storey: a slot, no geometry
    query({{-1, 0, 0}, {-1, 2, 0}, {-1, 0, 3}}, {post});
    renderer_->add_instanced_group(
        model_,
        cube_occurrences(
            {{{10, 0, 0}, rafter}, {{10, 0, 5}, rafter}, {{20, 4, 0}, second}, {{0, 0, 0}, post}}));
    const Table t = read(renderer_->element_geometry_table(model_));
    std::map<std::uint32_t, Table::Record> by_id;
    for (const auto& r : t.records) by_id[r.express] = r;
    ASSERT_EQ(t.count, 3u);
    ASSERT_TRUE(by_id.contains(32) && by_id.contains(33) && by_id.contains(50));
    EXPECT_FALSE(by_id.contains(7));
    struct Want {
        std::uint32_t express, triangles;
        std::array<float, 3> min, max;
    };
    const Want wants[] = {
        {32, 24, {10, 0, 0}, {11, 1, 6}}, // both occurrences, twelve triangles each
        {33, 12, {20, 4, 0}, {21, 5, 1}},
        {50, 12, {-1, 0, 0}, {1, 2, 3}}, // the flat part and the occurrence
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.express);
        EXPECT_EQ(by_id[w.express].min, w.min);
        EXPECT_EQ(by_id[w.express].max, w.max);
        EXPECT_EQ(by_id[w.express].triangles, w.triangles);
    }
    EXPECT_EQ(read(renderer_->element_geometry_table(model_ + 1)).count, 0u)
        << "another model's table names none of the occurrences";
}

} // namespace
} // namespace quovix::native_renderer::upload_test
