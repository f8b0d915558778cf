// The instanced-shard blob: a collated batch round-trips through the writer and the reader, the
// version follows tags and finishes, and malformed blobs (bad stride, sections past the end, an
// instance naming a missing template, an index naming a missing vertex) are refused.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tessik/geometry/instancing/wire.hpp"

namespace {

using namespace tessik::geometry::instancing;
using tessik::geometry::math::RowMajorMatrix4;

struct Fixture {
    // One triangle template placed three times plus two flat meshes.
    std::vector<float> tri = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::vector<float> tri_normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    std::vector<std::uint32_t> tri_indices = {0, 1, 2};
    std::vector<float> quad = {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0};
    std::vector<std::uint32_t> quad_indices = {0, 1, 2, 0, 2, 3};
    std::vector<DontBakeRecord> records;
    std::vector<InstanceMeshRef> refs;

    Fixture() {
        records.resize(3);
        for (std::size_t i = 0; i < 3; ++i) {
            records[i].source_id = 77;
            records[i].template_ = 1;
            records[i].placement.e[3] = 10.0 * static_cast<double>(i);
        }
        for (std::size_t i = 0; i < 3; ++i) {
            InstanceMeshRef r;
            r.origin = {10.0 * static_cast<double>(i), 0.0, 0.0};
            r.positions = tri;
            r.normals = tri_normals;
            r.indices = tri_indices;
            r.record = &records[i];
            r.colour = {0.1f * static_cast<float>(i), 0.5f, 0.5f, 1.0f};
            r.express_id = 100 + static_cast<std::uint32_t>(i);
            refs.push_back(r);
        }
        for (std::uint32_t k = 0; k < 2; ++k) {
            InstanceMeshRef r;
            r.origin = {5.0, 5.0 * k, -1.0};
            r.positions = quad;
            r.indices = quad_indices;
            r.express_id = 200 + k;
            refs.push_back(r);
        }
    }
};

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

TEST(InstancedShard, RoundTripsACollatedBatch) {
    Fixture f;
    const Collated c = group::collate_refs(f.refs, 2, {0, 0, 0});
    ASSERT_EQ(c.templates.size(), 1u);
    ASSERT_EQ(c.flat.size(), 2u);
    const auto blob = wire::encode_refs(f.refs, c);
    EXPECT_EQ(blob[0], 0x53);
    EXPECT_EQ(blob[3], 0x49);
    EXPECT_EQ(u32_at(blob, 4), 1u);  // no tags, no finishes
    EXPECT_EQ(u32_at(blob, 28), 0u); // version 1 writes no stride
    EXPECT_EQ(u32_at(blob, 8), 3u);
    EXPECT_EQ(u32_at(blob, 12), 5u);
    EXPECT_EQ(blob.size(), 32u + 48u * 3u + 88u * 5u + 4u * (9u + 12u + 12u + 9u + 3u + 12u));

    const auto d = wire_decode::decode_instanced(blob);
    ASSERT_TRUE(d.has_value());
    ASSERT_EQ(d->templates.size(), 3u);
    ASSERT_EQ(d->instances.size(), 5u);
    EXPECT_EQ(d->templates[0].positions, f.tri);
    EXPECT_EQ(d->templates[0].normals, f.tri_normals);
    EXPECT_EQ(d->templates[0].indices, f.tri_indices);
    EXPECT_EQ(d->templates[2].positions, f.quad);
    EXPECT_TRUE(d->templates[2].normals.empty());
    EXPECT_EQ(d->templates[2].indices, f.quad_indices);
    EXPECT_EQ(d->templates[2].origin, (std::array<double, 3>{5.0, 5.0, -1.0}));
    const std::uint32_t expected_templates[] = {0, 0, 0, 1, 2};
    const std::uint32_t expected_ids[] = {100, 101, 102, 200, 201};
    for (std::size_t i = 0; i < 5; ++i) {
        const DecodedInstance& inst = d->instances[i];
        EXPECT_EQ(inst.template_, expected_templates[i]);
        EXPECT_EQ(inst.express_id, expected_ids[i]);
        EXPECT_FALSE(inst.tagged);
    }
    // Each occurrence keeps its own colour; the flat ones carry the identity.
    EXPECT_FLOAT_EQ(d->instances[2].colour[0], 0.2f);
    const std::array<float, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(d->instances[3].transform, identity);
    EXPECT_EQ(d->instances[1].transform, c.templates[0].occurrences[1].matrix);
    EXPECT_NEAR(d->instances[1].transform[3], 10.0f, 1e-5f);
}

TEST(InstancedShard, VersionFollowsTagsAndFinishes) {
    Fixture f;
    f.refs[4].tag = 9;
    const Collated c = group::collate_refs(f.refs, 2, {0, 0, 0});
    const auto tagged = wire::encode_refs(f.refs, c);
    EXPECT_EQ(u32_at(tagged, 4), 2u);
    EXPECT_EQ(u32_at(tagged, 28), 92u);
    const auto d = wire_decode::decode_instanced(tagged);
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(d->instances[4].tagged);
    EXPECT_EQ(d->instances[4].tag, 9u);
    EXPECT_FALSE(d->instances[3].tagged);

    const float nan = std::nanf("");
    const std::vector<std::pair<float, float>> finishes = {{nan, nan}, {0.5f, nan}};
    const auto finished = wire::encode_refs_with_finishes(f.refs, c, finishes);
    EXPECT_EQ(u32_at(finished, 4), 3u);
    EXPECT_EQ(u32_at(finished, 28), 100u);
    // Instance 1's finish pair: 0.5, then NaN written as 0x7FC00000.
    const std::size_t rec = 32 + 48 * 3 + 100 * 1;
    float first;
    std::memcpy(&first, finished.data() + rec + 92, 4);
    EXPECT_EQ(first, 0.5f);
    EXPECT_EQ(u32_at(finished, rec + 96), 0x7FC00000u);
    EXPECT_TRUE(wire_decode::decode_instanced(finished).has_value());

    // Finishes that are all non-finite do not raise the version.
    const std::vector<std::pair<float, float>> none = {{nan, nan}};
    EXPECT_EQ(u32_at(wire::encode_refs_with_finishes(f.refs, c, none), 4), 2u);
}

TEST(InstancedShard, RejectsMalformedBlobs) {
    Fixture f;
    f.refs[0].tag = 1; // version 2, so the stride field is read
    const Collated c = group::collate_refs(f.refs, 2, {0, 0, 0});
    const auto good = wire::encode_refs(f.refs, c);
    ASSERT_TRUE(wire_decode::decode_instanced(good).has_value());

    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        bool valid;
    };
    const std::size_t first_instance = 32 + 48 * 3;
    const Case cases[] = {
        {"bad magic", 0, 0x12345678u, false},
        {"version 0", 4, 0, false},
        {"stride 90", 28, 90, false},
        {"stride 84", 28, 84, false},
        {"instance count past the end", 12, 1000, false},
        {"template positions past the end", 32 + 0, 1u << 20, false},
        {"template index past T", first_instance, 3, false},
        {"template index far past T", first_instance + 92 * 4, 0xFFFFFFFFu, false},
    };
    for (const Case& k : cases) {
        auto blob = good;
        put_u32(blob, k.at, k.value);
        EXPECT_EQ(wire_decode::decode_instanced(blob).has_value(), k.valid) << k.what;
    }
    EXPECT_FALSE(wire_decode::decode_instanced(std::span(good).first(27)).has_value());

    // A version-2 header with stride field 0 reads 88-byte records, as version 1 does.
    Fixture plain;
    auto v1 = wire::encode_refs(plain.refs, group::collate_refs(plain.refs, 2, {0, 0, 0}));
    put_u32(v1, 4, 2);
    const auto d = wire_decode::decode_instanced(v1);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->instances.size(), 5u);
    EXPECT_EQ(d->instances[4].express_id, 201u);
    EXPECT_FALSE(wire_decode::decode_instanced(std::span(good).first(good.size() - 1)).has_value());
}

TEST(InstancedShard, RejectsAnIndexPastTheTemplatesVertices) {
    Fixture f;
    const Collated c = group::collate_refs(f.refs, 2, {0, 0, 0});
    auto blob = wire::encode_refs(f.refs, c);
    // The indices section ends the blob: template 2's quad indices are the last six values. The
    // quad has four vertices, so 3 is the highest index it may name.
    const std::size_t last = blob.size() - 4;
    put_u32(blob, last, 3);
    EXPECT_TRUE(wire_decode::decode_instanced(blob).has_value());
    put_u32(blob, last, 4);
    EXPECT_FALSE(wire_decode::decode_instanced(blob).has_value());
    // Indices are the template's own: template 0's triangle may not borrow vertex 3 either.
    auto first = wire::encode_refs(f.refs, c);
    const std::size_t indices_start = first.size() - 4 * (3 + 6 + 6);
    put_u32(first, indices_start, 3);
    EXPECT_FALSE(wire_decode::decode_instanced(first).has_value());
}

} // namespace
