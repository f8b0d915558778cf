// Job identity texts, the type priority order, default colours and the mesh record builder.
#include <gtest/gtest.h>

#include "job.hpp"
#include "mesh_data.hpp"

namespace {

using namespace tessik::processing;
using tessik::core::IfcType;
using V = tessik::core::generated::schema::Variant;

// Each wall varies one rule: the texts are trimmed of blanks and tabs, and a quoted '$' or an
// all-blank text counts as absent, just like a bare $.
TEST(EntityJob, IdentityTexts) {
    // #1 has a blank name and its representation reference in the seventh argument. #2 wraps its
    // name in IFCLABEL, which must be looked through. #3 stops after five arguments, so reading
    // the seventh must give nothing rather than fail.
    const std::string bytes = "#1=IFCWALL(' 2aG1gZj7PD2PztLOx2$IVX\t','$','  ',$,$,$,#9,$,$);"
                              "#2=IFCWALL('$',$,IFCLABEL('named'),$,$,$,$,$,$);"
                              "#3=IFCWALL('x',$,'y',$,$);";
    tessik::core::EntityDecoder decoder(bytes);
    struct Case {
        std::uint32_t id;
        std::optional<std::string> global_id, name;
        std::optional<std::uint32_t> representation;
    };
    const Case cases[] = {{1, "2aG1gZj7PD2PztLOx2$IVX", std::nullopt, 9},
                          {2, std::nullopt, "named", std::nullopt},
                          {3, "x", "y", std::nullopt}};
    for (const Case& c : cases) {
        auto entity = decoder.decode_by_id(c.id);
        ASSERT_TRUE(entity) << c.id;
        EntityJob job = EntityJob::product(IfcType(V::IfcWall), c.id, 0, 0);
        // A stale value that set_identity must overwrite: #1 replaces 77 with 9, while #2 and #3
        // must clear it although they carry no representation.
        job.representation = 77;
        job.set_identity(*entity);
        EXPECT_EQ(job.global_id, c.global_id) << c.id;
        EXPECT_EQ(job.name, c.name) << c.id;
        EXPECT_EQ(job.representation, c.representation) << c.id;
    }
}

// The types are deliberately out of priority order. IfcWallElementedCase does not rank with the
// other walls, because the priority goes by the exact type and not by its supertype.
TEST(EntityJob, PrioritySortIsStableAndExact) {
    std::vector<EntityJob> jobs;
    const V types[] = {V::IfcDoor,
                       V::IfcWall,
                       V::IfcSpace,
                       V::IfcWallStandardCase,
                       V::IfcWallElementedCase,
                       V::IfcFurnishingElement,
                       V::IfcSlab};
    // Ids follow the starting positions, so the expected list reads as where each job came from; 3
    // before 5 shows that equal priorities keep their order.
    std::uint32_t id = 1;
    for (V t : types) jobs.push_back(EntityJob::product(IfcType(t), id++, 0, 0));
    job::sort_by_priority(jobs);
    std::vector<std::uint32_t> order;
    for (const auto& j : jobs) order.push_back(j.express_id);
    // Wall, wall standard case, slab, then the 50s in scan order (space, elemented wall), door,
    // furnishing.
    EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 4, 7, 3, 5, 1, 6}));
}

// The elemented wall and the standard-case door get the same 0.8 grey as an unknown type, so a
// subtype does not inherit a colour from its supertype.
TEST(DefaultColour, ExactTypesOnly) {
    const std::pair<V, Rgba> cases[] = {
        {V::IfcWallStandardCase, {0.85f, 0.85f, 0.85f, 1.0f}},
        {V::IfcWallElementedCase, {0.8f, 0.8f, 0.8f, 1.0f}},
        {V::IfcDoorStandardCase, {0.8f, 0.8f, 0.8f, 1.0f}},
        {V::IfcWindow, {0.6f, 0.8f, 1.0f, 0.4f}},
        {V::IfcSpatialZone, {0.72f, 0.35f, 0.95f, 0.28f}},
        {V::IfcMember, {0.6f, 0.65f, 0.7f, 1.0f}},
    };
    for (const auto& [type, colour] : cases)
        EXPECT_EQ(style::default_color_for_type(IfcType(type)), colour) << IfcType(type).name();
    // An unrecognised name still yields a usable type value, and the lookup answers it with the
    // fallback grey.
    EXPECT_EQ(style::default_color_for_type(IfcType::from_str("IFCNOSUCHTHING")),
              (Rgba{0.8f, 0.8f, 0.8f, 1.0f}));
}

// Six vertices for four distinct corners: (0,0,0) and (1,1,0) are each stored twice, which gives
// welding something to merge. The origin, placement and bounds are set so that the callers can see
// whether they are carried over or dropped.
tessik::geometry::Mesh quad_soup() {
    tessik::geometry::Mesh m;
    m.origin = {10, 20, 30};
    // Two triangles sharing an edge, each with its own vertex copies.
    const float p[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0};
    m.positions.assign(std::begin(p), std::end(p));
    // One shared normal makes the duplicate corners equal in normal as well as in position.
    for (int i = 0; i < 6; ++i) m.normals.insert(m.normals.end(), {0, 0, 1});
    m.indices = {0, 1, 2, 3, 4, 5};
    m.placement = tessik::geometry::math::RowMajorMatrix4::identity();
    m.object_bounds = std::array<float, 6>{0, 0, 0, 1, 1, 0};
    return m;
}

TEST(BuildMeshData, IdentityMarkersFrameAndWeld) {
    const IfcType wall(V::IfcWall);
    // The property map is present but empty, which must stay distinct from having no properties at
    // all.
    const ElementMeshMetadata meta{std::map<std::string, std::string>{}, "gid", "n", "L"};
    // The identity points at `wall` and `meta`, so both must outlive every build call below.
    const MeshIdentity identity{&wall, &meta, 42, false};
    // Both matrices are stored column by column: the shift 5, 6, 7 below sits in elements 12 to
    // 14, and this one is a quarter turn about z that takes x to y.
    const std::vector<double> rotated = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const std::vector<double> translated = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};

    MeshData plain = build_mesh_data(identity, quad_soup(), {1, 0, 0, 1}, "Door_Glass",
                                     {1, 812, false}, 0, std::nullopt, std::nullopt);
    // Six vertices weld to four, hence 4 * 3 = 12 floats; the index count stays at 6 because both
    // triangles survive.
    EXPECT_EQ(plain.positions.size(), 12u) << "equal corners welded";
    EXPECT_EQ(plain.indices.size(), 6u);
    EXPECT_EQ(plain.origin, (std::array<double, 3>{10, 20, 30}));
    EXPECT_EQ(plain.ifc_type_name, "IfcWall");
    EXPECT_EQ(plain.express_id, 42u);
    EXPECT_EQ(plain.global_id, "gid");
    EXPECT_EQ(plain.layer_name, "L");
    ASSERT_TRUE(plain.properties);
    EXPECT_TRUE(plain.properties->empty());
    EXPECT_EQ(plain.presentation_label, "Door_Glass");
    // The flag in the item argument picks the field: false puts 812 here, while true in the next
    // build puts 9 in secondary_item. The other field stays empty.
    EXPECT_EQ(plain.geometry_item, 812u);
    EXPECT_FALSE(plain.secondary_item);
    EXPECT_TRUE(plain.transform && plain.object_bounds);

    MeshData second = build_mesh_data(identity, quad_soup(), {}, std::nullopt, {1, 9, true}, 1,
                                      std::span<const double>(translated), std::nullopt);
    EXPECT_EQ(second.secondary_item, 9u);
    EXPECT_FALSE(second.geometry_item);
    EXPECT_EQ(second.kind, 1u);
    EXPECT_TRUE(second.transform && second.object_bounds) << "an unrotated site keeps them";

    // Only the site matrix's rotation makes the difference here: the same mesh kept its transform
    // and bounds under the pure shift above.
    MeshData on_rotated = build_mesh_data(identity, quad_soup(), {}, std::nullopt, {1, 0, false}, 0,
                                          std::span<const double>(rotated), std::nullopt);
    EXPECT_FALSE(on_rotated.transform);
    EXPECT_FALSE(on_rotated.object_bounds);
    EXPECT_FALSE(on_rotated.geometry_item || on_rotated.secondary_item) << "id 0 marks nothing";

    tessik::geometry::Mesh instanced = quad_soup();
    instanced.instance = tessik::geometry::InstanceBinding{};
    // Two coordinates for each of the six unwelded vertices; merging vertices would leave this
    // array out of step with the positions.
    const std::vector<float> uv(12, 0.5f);
    MeshData inst =
        build_mesh_data(identity, std::move(instanced), {}, std::nullopt, {}, 0, std::nullopt, uv);
    EXPECT_EQ(inst.positions.size(), 18u) << "an instanced mesh is not welded";
    EXPECT_EQ(inst.tex_coords, uv);
    EXPECT_TRUE(inst.instance_block);
}

TEST(Backstop, OpenMeshLosesItsDegenerateTriangleAndCountsIt) {
    // Two elements one after the other on this thread: each counts its own, not a running
    // total; a mesh without degenerate triangles counts nothing.
    for (const bool degenerate_corner : {true, true, false}) {
        tessik::geometry::Mesh m = quad_soup();
        if (degenerate_corner) {
            // A third triangle with two identical corners.
            m.positions.insert(m.positions.end(), {2, 0, 0, 2, 0, 0, 3, 1, 0});
            for (int i = 0; i < 3; ++i) m.normals.insert(m.normals.end(), {0, 0, 1});
            // Indices 6 and 7 differ but name equal positions, so the triangle has to be
            // recognised by its coordinates, not by repeated indices.
            m.indices.insert(m.indices.end(), {6, 7, 8});
        }
        std::uint64_t element = 0;
        // The counter is bound only while the callback runs, so the drop is added to `element` and
        // the thread's own tally stays at 0.
        degenerate::with_element_counter(element, [&] { degenerate::backstop(m); });
        // The switch may be set in the environment running the tests. The mesh then keeps all 9
        // indices and nothing is counted, so either setting has its own expectation.
        if (degenerate::disabled() || !degenerate_corner) {
            EXPECT_EQ(element, 0u);
            EXPECT_EQ(m.indices.size(), degenerate_corner ? 9u : 6u);
        } else {
            EXPECT_EQ(element, 1u);
            EXPECT_EQ(m.indices.size(), 6u);
        }
        EXPECT_EQ(degenerate::dropped_on_this_thread(), 0u)
            << "the element's count, not the thread's";
    }
}

// Being set is what counts, not the meaning: even an empty text, "0" and "false" turn the backstop
// off. An absent value or malformed UTF-8, such as the cut-off sequence in "a\xc3", leaves it on.
TEST(Backstop, AnyUnicodeValueOfTheSwitchTurnsItOff) {
    struct Case {
        const char* value;
        bool off;
    } cases[] = {
        {nullptr, false},
        {"", true},
        {"0", true},
        {"false", true},
        {"1", true},
        {"\xc3\xa9t\xc3\xa9", true},
        {"\xff", false},
        {"a\xc3", false},
        {"\xed\xa0\x80", false}, // a lone surrogate is not Unicode text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        // The value is passed in directly, so the result does not depend on the environment of the
        // test process.
        EXPECT_EQ(degenerate::detail::switched_off(c.value), c.off);
    }
}

} // namespace
