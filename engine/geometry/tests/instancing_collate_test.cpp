// Instance collation and the record transforms: rigidly moved copies of one source become one
// template, anything that does not rebuild from the representative within tolerance is drawn
// flat, placeholders ride on a representative or are dropped, and orphans bake flat (refusing a
// transform that sends a vertex to infinity).
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tessik/geometry/instancing/group.hpp"
#include "tessik/geometry/mesh.hpp"

namespace {

using namespace tessik::geometry::instancing;
using tessik::geometry::math::ColumnMajorMatrix4;
using tessik::geometry::math::RowMajorMatrix4;
using tessik::geometry::mesh::Mesh;

// Elements 3, 7 and 11 are the last column in row-major order. The rest stays as the default
// constructor leaves it, which the tests rely on being the identity.
RowMajorMatrix4 translation(double x, double y, double z) {
    RowMajorMatrix4 m;
    m.e[3] = x;
    m.e[7] = y;
    m.e[11] = z;
    return m;
}

// A rotation by 90 degrees about z followed by a translation.
RowMajorMatrix4 turned(double x, double y) {
    // The upper-left block sends (x, y) to (-y, x), so (1, 0, 0) lands on (0, 1, 0) before the
    // translation is added.
    RowMajorMatrix4 m = translation(x, y, 0);
    m.e[0] = 0;
    m.e[1] = -1;
    m.e[4] = 1;
    m.e[5] = 0;
    return m;
}

// Members of one key, each with its own buffers: positions are the template's triangle placed by
// the member's placement (so the pairing holds) unless a test edits them.
struct Batch {
    // The legs have different lengths, 1 and 2.
    std::vector<float> source = {0, 0, 0, 1, 0, 0, 0, 2, 0};
    std::vector<std::uint32_t> indices = {0, 1, 2};
    // This vector and the ones below it run in parallel: entry i of each describes member i, and
    // add() extends all of them together.
    std::vector<DontBakeRecord> records;
    std::vector<std::vector<float>> positions;
    std::vector<std::vector<std::uint32_t>> member_indices;
    std::vector<bool> placeholder;

    void add(const RowMajorMatrix4& placement, bool is_placeholder = false) {
        DontBakeRecord r;
        // Every member gets the same source, which puts the whole batch under one key.
        r.source_id = 9;
        r.template_ = 1;
        r.placement = placement;
        records.push_back(r);
        std::vector<float> p;
        if (!is_placeholder)
            for (std::size_t v = 0; v < 3; ++v) {
                // Applies the upper three rows of the placement to the vertex in double and
                // narrows only the result, so a copy differs from its exact place by float
                // rounding alone.
                const double x = source[3 * v], y = source[3 * v + 1], z = source[3 * v + 2];
                for (std::size_t row = 0; row < 3; ++row)
                    p.push_back(
                        static_cast<float>(placement.at(row, 0) * x + placement.at(row, 1) * y +
                                           placement.at(row, 2) * z + placement.at(row, 3)));
            }
        positions.push_back(p);
        // A placeholder has a record and a placement but neither positions nor indices.
        member_indices.push_back(is_placeholder ? std::vector<std::uint32_t>{} : indices);
        placeholder.push_back(is_placeholder);
    }

    // Call this after the last add(): the refs point into `records`, which may move when it grows.
    // The batch also has to outlive the refs.
    std::vector<InstanceMeshRef> refs() const {
        std::vector<InstanceMeshRef> out;
        for (std::size_t i = 0; i < records.size(); ++i) {
            InstanceMeshRef r;
            r.positions = positions[i];
            r.indices = member_indices[i];
            r.record = &records[i];
            // Ids start at 1, while the results of collation name members by their index from 0.
            r.express_id = static_cast<std::uint32_t>(i + 1);
            out.push_back(r);
        }
        return out;
    }
};

TEST(InstanceCollation, RigidCopiesBecomeOneTemplate) {
    Batch b;
    b.add(translation(0, 0, 0));
    b.add(translation(5, 0, 0));
    b.add(turned(-3, 4));
    const auto refs = b.refs();
    // The representative sits at the identity, so each occurrence's matrix relative to it equals
    // that member's own placement.
    const Collated c = group::collate_refs(refs, 2, {0, 0, 0});
    ASSERT_EQ(c.templates.size(), 1u);
    EXPECT_TRUE(c.flat.empty());
    EXPECT_EQ(c.rejected_groups, 0u);
    const InstanceTemplate& t = c.templates[0];
    // The 9 is the source_id set by add().
    EXPECT_EQ(t.key, (std::pair<std::uint64_t, std::uint64_t>{9, 0}));
    EXPECT_EQ(t.representative, 0u);
    ASSERT_EQ(t.occurrences.size(), 3u);
    const std::array<float, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(t.occurrences[0].matrix[i], identity[i], 1e-7);
    // Occurrence matrices are row-major: element 3 is the x translation, and element 1 is row 0,
    // column 1, the -1 of the quarter turn.
    EXPECT_FLOAT_EQ(t.occurrences[1].matrix[3], 5.0f);
    EXPECT_FLOAT_EQ(t.occurrences[2].matrix[1], -1.0f);
}

TEST(InstanceCollation, MismatchesFallBackFlat) {
    struct Case {
        const char* what;
        int edit; // 0 one index fewer, 1 swapped indices, 2 moved vertex
    };
    const Case cases[] = {{"one index fewer", 0}, {"other index order", 1}, {"moved vertex", 2}};
    for (const Case& k : cases) {
        Batch b;
        b.add(translation(0, 0, 0));
        b.add(translation(5, 0, 0));
        // Positions still pair in this case and the next, so only a comparison of the index lists
        // can tell the members apart.
        if (k.edit == 0) b.member_indices[1].pop_back();
        if (k.edit == 1) std::swap(b.member_indices[1][0], b.member_indices[1][1]);
        // Element 4 is the y of the second vertex. Coordinates here reach 6 at most, where the
        // tolerance is far below 1e-3.
        if (k.edit == 2) b.positions[1][4] += 1e-3f;
        const auto refs = b.refs();
        const Collated c = group::collate_refs(refs, 2, {0, 0, 0});
        EXPECT_TRUE(c.templates.empty()) << k.what;
        EXPECT_EQ(c.rejected_groups, 1u) << k.what;
        // With one of the two members failing, both are drawn flat, the representative included.
        EXPECT_EQ(c.flat, (std::vector<std::size_t>{0, 1})) << k.what;
    }
}

TEST(InstanceCollation, PairingToleranceScalesWithCoordinates) {
    struct Case {
        double magnitude;
        bool passes;
    };
    // An error of 2e-6 fails at magnitude 1 (floor 1e-6) and passes at 10 (about 9.54e-6).
    for (const Case& k : {Case{1.0, false}, Case{10.0, true}}) {
        const float m = static_cast<float>(k.magnitude);
        // Template and occurrence are the same point, so the whole error comes from the matrix.
        const std::vector<float> tpl = {m, 0, 0};
        const std::vector<float> occ = {m, 0, 0};
        ColumnMajorMatrix4 r;
        r.at(1, 3) = 2e-6; // moves y by 2e-6
        EXPECT_NEAR(verify::reconstructed_vertex_error({0, 0, 0}, tpl, {0, 0, 0}, occ, r, 0), 2e-6,
                    1e-12);
        EXPECT_EQ(verify::verify_pairing({0, 0, 0}, tpl, {0, 0, 0}, occ, r), k.passes)
            << k.magnitude;
    }
    ColumnMajorMatrix4 identity;
    // Given to both sides under the identity, it still has to fail: a NaN error is not within any
    // tolerance, and a test written as "error greater than tolerance" would let it through.
    const std::vector<float> nan_pos = {std::numeric_limits<float>::quiet_NaN(), 0, 0};
    EXPECT_FALSE(verify::verify_pairing({0, 0, 0}, nan_pos, {0, 0, 0}, nan_pos, identity));
    const std::vector<float> two = {0, 0, 0, 1, 1, 1};
    EXPECT_FALSE(verify::verify_pairing({0, 0, 0}, two, {0, 0, 0}, nan_pos, identity));
}

TEST(InstanceCollation, PlaceholdersAndSingletons) {
    // A key seen once goes flat; its placeholder rides on it as an occurrence.
    {
        Batch b;
        b.add(translation(1, 0, 0));
        const auto refs = b.refs();
        const Collated c = group::collate_refs(refs, 2, {0, 0, 0});
        EXPECT_TRUE(c.templates.empty());
        EXPECT_EQ(c.flat, (std::vector<std::size_t>{0}));
    }
    {
        Batch b;
        // The placeholder comes first on purpose: it has no geometry, so the representative has to
        // be the second member.
        b.add(translation(0, 0, 0), true);
        b.add(translation(1, 0, 0));
        b.add(translation(0, 7, 0), true);
        const auto refs = b.refs();
        // One member with geometry and two placeholders make a template although the second
        // argument is 4.
        const Collated c = group::collate_refs(refs, 4, {0, 0, 0});
        ASSERT_EQ(c.templates.size(), 1u);
        ASSERT_EQ(c.templates[0].occurrences.size(), 3u);
        // The representative is listed first, ahead of a placeholder with a lower index.
        EXPECT_EQ(c.templates[0].occurrences[0].ref, 1u);
        EXPECT_EQ(c.templates[0].occurrences[1].ref, 0u);
        // Relative to a representative at x = 1, a placement at x = 0 is a move by -1.
        EXPECT_FLOAT_EQ(c.templates[0].occurrences[1].matrix[3], -1.0f);
        EXPECT_FLOAT_EQ(c.templates[0].occurrences[2].matrix[7], 7.0f);
        EXPECT_TRUE(c.flat.empty());
    }
    // Only placeholders: nothing emitted, all dropped.
    {
        Batch b;
        b.add(translation(0, 0, 0), true);
        b.add(translation(1, 0, 0), true);
        const auto refs = b.refs();
        const Collated c = group::collate_refs(refs, 2, {0, 0, 0});
        EXPECT_TRUE(c.templates.empty());
        EXPECT_TRUE(c.flat.empty());
        // There is no geometry to draw these from, so they are counted rather than listed as flat.
        EXPECT_EQ(c.dropped_placeholders, 2u);
    }
    // A NaN representative: rejected and flat, its placeholder dropped.
    {
        Batch b;
        b.add(translation(0, 0, 0));
        b.add(translation(1, 0, 0), true);
        // The only member with geometry cannot be rebuilt even from itself, so nothing is left for
        // the placeholder to ride on.
        b.positions[0][0] = std::numeric_limits<float>::quiet_NaN();
        const auto refs = b.refs();
        const Collated c = group::collate_refs(refs, 2, {0, 0, 0});
        EXPECT_TRUE(c.templates.empty());
        EXPECT_EQ(c.rejected_groups, 1u);
        EXPECT_EQ(c.dropped_placeholders, 1u);
        EXPECT_EQ(c.flat, (std::vector<std::size_t>{0}));
    }
}

TEST(InstanceCollation, RecordsWithoutKeyKeepTheirOrderAheadOfFallbacks) {
    Batch b;
    b.add(translation(0, 0, 0));
    b.add(translation(5, 0, 0));
    // Makes the pair fail, so that its members arrive in the flat list as fallbacks.
    b.member_indices[1].pop_back();
    auto refs = b.refs();
    std::vector<float> loose = {0, 0, 0};
    // Its record is never set, so it belongs to no key.
    InstanceMeshRef flat;
    flat.positions = loose;
    // The order is now member 0, loose, member 1, loose. `loose` is declared outside the ref and
    // lives until the call is done.
    refs.insert(refs.begin() + 1, flat);
    refs.push_back(flat);
    const Collated c = group::collate_refs(refs, 2, {0, 0, 0});
    // Indices count positions in `refs`: the loose entries 1 and 3 come first, then the failed
    // pair at 0 and 2.
    EXPECT_EQ(c.flat, (std::vector<std::size_t>{1, 3, 0, 2}));
}

TEST(DontBakeTransforms, WorldsRelativeMatricesAndOrphanBakes) {
    DontBakeRecord r;
    r.placement = translation(100, 0, 0);
    r.mapping = turned(0, 0);
    r.inner = translation(1, 0, 0);
    // inner first, then mapping, then placement: (0,0,0) -> (1,0,0) -> (0,1,0) -> (100,1,0).
    const RowMajorMatrix4 w = dont_bake::compose_instance_world_row_major(r);
    EXPECT_DOUBLE_EQ(w.e[3], 100.0);
    EXPECT_DOUBLE_EQ(w.e[7], 1.0);
    // The same world matrix stored by columns, which puts the translation at elements 12 to 14
    // instead of 3, 7 and 11.
    const ColumnMajorMatrix4 cw = collate::compose_world(r);
    EXPECT_DOUBLE_EQ(cw.e[12], 100.0);
    EXPECT_DOUBLE_EQ(cw.e[13], 1.0);

    // A world taken relative to itself is the identity, whatever offset is passed as the third
    // argument.
    const auto same = dont_bake::instance_rel_row_major_f32(w, w, {100, 0, 0});
    ASSERT_TRUE(same.has_value());
    // Multiples of 5 are the diagonal of a 4 by 4 matrix.
    for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR((*same)[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-6);
    RowMajorMatrix4 singular;
    // Leaves the first row all zero, so the matrix has no inverse and there is no relative
    // transform to return.
    singular.e[0] = 0;
    EXPECT_FALSE(dont_bake::instance_rel_row_major_f32(w, singular, {0, 0, 0}).has_value());

    Mesh source;
    // The origin has to be added before the transform: the vertices stand at x = 1 and x = 2.
    source.origin = {1, 0, 0};
    source.positions = {0, 0, 0, 1, 0, 0, 5}; // the seventh value is an incomplete triple
    source.normals = {0, 0, 1, 0, 0, 1};
    source.indices = {0, 1, 0};
    // First vertex: 0 + 1 from the origin, + 10 from the translation, - 10 from the last argument
    // gives x = 1, and y becomes 20. The second ends at x = 2, and the stray seventh value is left
    // out.
    const auto baked = dont_bake::bake_source_at_world(source, translation(10, 20, 0), {10, 0, 0});
    ASSERT_TRUE(baked.has_value());
    EXPECT_EQ(baked->positions, (std::vector<float>{1, 20, 0, 2, 20, 0}));
    EXPECT_EQ(baked->normals, (std::vector<float>{0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(baked->indices, source.indices);

    // A projective row that sends the first vertex (x = 1) to w = 0 is refused, not divided by.
    RowMajorMatrix4 projective;
    // Element 12 is the x factor of the bottom row, so w = 1 - x.
    projective.e[12] = -1.0;
    EXPECT_FALSE(dont_bake::bake_source_at_world(source, projective, {0, 0, 0}).has_value());
    projective.e[12] = -0.5; // w = 0.5 and 0: the second vertex at x = 2 still hits zero
    EXPECT_FALSE(dont_bake::bake_source_at_world(source, projective, {0, 0, 0}).has_value());
    projective.e[12] = 0.0;
    // Now w is 2 for every vertex, and the first one's x = 1 is divided to 0.5.
    projective.e[15] = 2.0;
    const auto halved = dont_bake::bake_source_at_world(source, projective, {0, 0, 0});
    ASSERT_TRUE(halved.has_value());
    EXPECT_FLOAT_EQ(halved->positions[0], 0.5f);
}

} // namespace
