// Output instancing through the whole pipeline: the windows of the synthetic building, all placed
// from one representation map, come out as one template mesh and one instance record for every
// other window; rebuilding each window from the template and its record gives the positions the
// run bakes with instancing off, and everything that is not instanced comes out the same.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "processing_test_support.hpp"
#include "synthetic_building.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::processing;
using tessik::processing::test::RecordingSink;
using tessik::processing::test::synthetic_building;

ProcessingResult run(const std::string& bytes, bool instancing) {
    ProcessingRequest request;
    request.keep_meshes = true;
    request.instancing = instancing;
    RecordingSink sink;
    return process(bytes, request, sink);
}

using Point = std::array<double, 3>;

std::vector<Point> world_points(const MeshData& m) {
    std::vector<Point> out;
    for (std::size_t i = 0; i + 2 < m.positions.size(); i += 3)
        out.push_back({m.origin[0] + m.positions[i], m.origin[1] + m.positions[i + 1],
                       m.origin[2] + m.positions[i + 2]});
    return out;
}

std::vector<Point> rebuilt(const MeshData& templ, const InstanceRecord& record) {
    std::vector<Point> out;
    const auto& r = record.transform;
    for (const Point& p : world_points(templ)) {
        Point q{};
        for (int k = 0; k < 3; ++k)
            q[k] = double(r[4 * k]) * p[0] + double(r[4 * k + 1]) * p[1] +
                   double(r[4 * k + 2]) * p[2] + double(r[4 * k + 3]);
        const double w =
            double(r[12]) * p[0] + double(r[13]) * p[1] + double(r[14]) * p[2] + double(r[15]);
        for (double& c : q) c /= w;
        out.push_back(q);
    }
    return out;
}

double distance(const Point& a, const Point& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// The largest distance from a point of either set to the nearest point of the other.
double set_distance(const std::vector<Point>& a, const std::vector<Point>& b) {
    const auto one_way = [](const std::vector<Point>& from, const std::vector<Point>& to) {
        double worst = 0;
        for (const Point& p : from) {
            double best = 1e300;
            for (const Point& q : to) best = std::min(best, distance(p, q));
            worst = std::max(worst, best);
        }
        return worst;
    };
    return std::max(one_way(a, b), one_way(b, a));
}

class InstancingPipeline : public ::testing::TestWithParam<bool> {};

TEST_P(InstancingPipeline, WindowsBecomeOneTemplateWithARecordForEveryOtherWindow) {
    constexpr int STOREYS = 3, WALLS = 4, WINDOWS = STOREYS * WALLS;
    const std::string bytes = synthetic_building(STOREYS, WALLS, GetParam());
    const ProcessingResult on = run(bytes, true);
    const ProcessingResult off = run(bytes, false);
    ASSERT_NE(on.metadata.frame.kind(), 0);

    std::vector<const MeshData*> on_windows;
    for (const MeshData& m : on.meshes)
        if (m.ifc_type_name == "IfcWindow") on_windows.push_back(&m);
    ASSERT_EQ(on_windows.size(), 1u) << "the windows' triangles are delivered once";
    const MeshData& templ = *on_windows.front();
    ASSERT_TRUE(templ.instance_block);
    EXPECT_EQ(templ.instance_block->template_, 1);
    EXPECT_FALSE(templ.indices.empty());

    std::map<std::uint32_t, const MeshData*> baked;
    for (const MeshData& m : off.meshes)
        if (m.ifc_type_name == "IfcWindow") baked.emplace(m.express_id, &m);
    ASSERT_EQ(baked.size(), std::size_t(WINDOWS));
    EXPECT_TRUE(off.instances.empty());

    ASSERT_EQ(on.instances.size(), std::size_t(WINDOWS - 1));
    std::set<std::uint32_t> covered{templ.express_id};
    for (const InstanceRecord& record : on.instances) {
        EXPECT_EQ(record.template_express_id, templ.express_id);
        EXPECT_EQ(record.template_key, templ.instance_block->key());
        EXPECT_EQ(record.ifc_type_name, "IfcWindow");
        EXPECT_TRUE(record.global_id);
        EXPECT_TRUE(covered.insert(record.express_id).second) << "one record per window";
        const auto found = baked.find(record.express_id);
        ASSERT_NE(found, baked.end());
        EXPECT_EQ(found->second->indices.size(), templ.indices.size());
        EXPECT_EQ(record.color, found->second->color);
        EXPECT_LE(set_distance(rebuilt(templ, record), world_points(*found->second)), 1e-6)
            << "window #" << record.express_id;
    }
    EXPECT_EQ(covered.size(), std::size_t(WINDOWS));
    // The template is the window the run bakes for the template's own product.
    EXPECT_LE(set_distance(world_points(templ), world_points(*baked.at(templ.express_id))), 1e-6);

    // Everything that is not instanced is the same mesh with instancing on or off.
    std::vector<const MeshData*> rest_on, rest_off;
    for (const MeshData& m : on.meshes)
        if (m.ifc_type_name != "IfcWindow") rest_on.push_back(&m);
    for (const MeshData& m : off.meshes)
        if (m.ifc_type_name != "IfcWindow") rest_off.push_back(&m);
    ASSERT_EQ(rest_on.size(), rest_off.size());
    for (std::size_t i = 0; i < rest_on.size(); ++i) {
        EXPECT_EQ(rest_on[i]->express_id, rest_off[i]->express_id);
        EXPECT_EQ(rest_on[i]->positions, rest_off[i]->positions);
        EXPECT_EQ(rest_on[i]->indices, rest_off[i]->indices);
        EXPECT_EQ(rest_on[i]->origin, rest_off[i]->origin);
        EXPECT_EQ(rest_on[i]->color, rest_off[i]->color);
        EXPECT_FALSE(rest_on[i]->instance_block);
    }
}

INSTANTIATE_TEST_SUITE_P(Placements, InstancingPipeline, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Rotated" : "Shifted"; });

TEST(InstancingPipelineOff, WithoutKeptMeshesEveryWindowIsBaked) {
    // Instances name meshes of the result's list: without kept meshes there is nothing to name,
    // so every window is baked as it would be without instancing.
    const std::string bytes = synthetic_building(2, 3);
    ProcessingRequest request;
    request.instancing = true;
    RecordingSink sink;
    const ProcessingResult result = process(bytes, request, sink);
    EXPECT_TRUE(result.instances.empty());
    std::size_t windows = 0;
    for (const MeshData& m : sink.meshes)
        if (m.ifc_type_name == "IfcWindow") {
            ++windows;
            EXPECT_FALSE(m.positions.empty());
        }
    EXPECT_EQ(windows, 6u);
}

// Two walls placed from one representation map, 4 m x 0.2 m x 3 m; an opening of 1 m x 1 m goes
// through the wall given first. Which wall places the map with the smaller mapped-item id (and so
// holds the template) is the parameter.
std::string walls_from_one_map(bool cut_wall_holds_template) {
    const std::string cut_item = cut_wall_holds_template ? "#520" : "#620";
    const std::string plain_item = cut_wall_holds_template ? "#620" : "#520";
    const auto wall = [](const std::string& id, const std::string& item, const std::string& x,
                         const std::string& base) {
        const auto r = [&](int k) { return "#" + std::to_string(std::stoi(base) + k); };
        return id + "=IFCWALL('g" + id.substr(1) + "',$,'W',$,$," + r(1) + "," + r(3) + ",$,$);\n" +
               r(1) + "=IFCLOCALPLACEMENT($," + r(2) + ");\n" + r(2) + "=IFCAXIS2PLACEMENT3D(" +
               r(4) + ",$,$);\n" + r(4) + "=IFCCARTESIANPOINT((" + x + ",0.,0.));\n" + r(3) +
               "=IFCPRODUCTDEFINITIONSHAPE($,$,(" + r(5) + "));\n" + r(5) +
               "=IFCSHAPEREPRESENTATION(#5,'Body','MappedRepresentation',(" + item + "));\n" +
               item + "=IFCMAPPEDITEM(#500,#509);\n";
    };
    return tessik::processing::test::ifc_file(
        tessik::processing::test::HEADER_RECORDS +
        "#500=IFCREPRESENTATIONMAP(#3,#502);\n"
        "#502=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#503));\n"
        "#503=IFCEXTRUDEDAREASOLID(#504,$,#315,3.);\n"
        "#504=IFCRECTANGLEPROFILEDEF(.AREA.,$,#505,4.,0.2);\n"
        "#505=IFCAXIS2PLACEMENT2D(#506,$);\n#506=IFCCARTESIANPOINT((2.,0.1));\n"
        "#509=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#2,$,$);\n" +
        wall("#510", cut_item, "0.", "510") + wall("#610", plain_item, "10.", "610") +
        "#700=IFCOPENINGELEMENT('go',$,$,$,$,#701,#703,$,.OPENING.);\n"
        "#701=IFCLOCALPLACEMENT(#511,#702);\n#702=IFCAXIS2PLACEMENT3D(#704,$,$);\n"
        "#704=IFCCARTESIANPOINT((1.,-0.5,1.));\n"
        "#703=IFCPRODUCTDEFINITIONSHAPE($,$,(#705));\n"
        "#705=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#706));\n"
        "#706=IFCEXTRUDEDAREASOLID(#707,$,#315,1.);\n"
        "#707=IFCRECTANGLEPROFILEDEF(.AREA.,$,#708,1.,1.2);\n"
        "#708=IFCAXIS2PLACEMENT2D(#709,$);\n#709=IFCCARTESIANPOINT((0.5,0.6));\n"
        "#710=IFCRELVOIDSELEMENT('gr',$,$,$,#510,#700);\n");
}

// What a product looks like to a viewer: its own meshes, and the templates its records place.
std::map<std::uint32_t, double> volume_by_product(const ProcessingResult& r) {
    std::map<std::uint32_t, double> volumes;
    for (const MeshData& m : r.meshes)
        volumes[m.express_id] += tessik::processing::test::volume_of(m);
    for (const InstanceRecord& record : r.instances)
        for (const MeshData& m : r.meshes)
            if (m.express_id == record.template_express_id && m.instance_block &&
                m.instance_block->key() == record.template_key)
                volumes[record.express_id] += tessik::processing::test::volume_of(m);
    return volumes;
}

class InstancingCutHost : public ::testing::TestWithParam<bool> {};

// A host whose openings are cut is its own geometry: it neither lends its cut mesh to the other
// placements of its map nor borrows their uncut one. With the plain wall designated it holds the
// template; with the cut wall designated the plain wall's placeholder has no template and is
// baked from the run's copy of the source.
TEST_P(InstancingCutHost, AHostWithOpeningsIsBakedWithItsCut) {
    const std::string bytes = walls_from_one_map(GetParam());
    const auto off = volume_by_product(run(bytes, false));
    const ProcessingResult on_result = run(bytes, true);
    const auto on = volume_by_product(on_result);
    ASSERT_NEAR(off.at(510), 2.2, 1e-6) << "the opening is cut without instancing";
    ASSERT_NEAR(off.at(610), 2.4, 1e-6);
    ASSERT_EQ(on.size(), off.size());
    for (const auto& [id, volume] : off) EXPECT_NEAR(on.at(id), volume, 1e-6) << "#" << id;
    bool plain_is_template = false;
    for (const MeshData& m : on_result.meshes) {
        if (m.express_id == 510) {
            EXPECT_FALSE(m.instance_block) << "the cut host is no template";
        }
        if (m.express_id == 610 && m.instance_block) plain_is_template = true;
    }
    EXPECT_EQ(plain_is_template, !GetParam());
}

INSTANTIATE_TEST_SUITE_P(Designated, InstancingCutHost, ::testing::Values(true, false),
                         [](const auto& info) {
                             return info.param ? "CutHostFirst" : "PlainHostFirst";
                         });

// tested_sample_project.ifc places 23 representation maps from 88 mapped items. Nine of them hold
// one item and are placed more than once: those are the ones instancing can share, so each comes
// out as one template mesh and one record for every other placement. The other maps hold three
// to seven breps each and are baked per placement, one mesh per item of the map, which is why
// the run delivers more meshes with instancing than without.
TEST(InstancingSample, EveryRepeatedOneItemMapBecomesOneTemplateAndNothingIsLostOrDoubled) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto path = tessik::test::shared_ifc_dir() / "real-models" / "tested_sample_project.ifc";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path;
    const std::string bytes = tessik::test::read_file(path);
    const ProcessingResult on = run(bytes, true);
    const ProcessingResult off = run(bytes, false);
    ASSERT_NE(on.metadata.frame.kind(), 0);

    // Map id to its placements, for the maps of one item placed twice or more.
    const std::map<std::uint32_t, std::size_t> shared_maps{{22677, 6}, {22731, 6}, {23022, 3},
                                                           {23269, 3}, {23312, 3}, {23419, 4},
                                                           {23462, 4}, {23687, 2}, {23789, 2}};
    std::map<std::uint32_t, std::vector<const MeshData*>> templates;
    for (const MeshData& m : on.meshes)
        if (m.instance_block && m.instance_block->template_ == 1 && !m.positions.empty())
            templates[static_cast<std::uint32_t>(m.instance_block->key())].push_back(&m);
    std::map<std::uint32_t, std::vector<const InstanceRecord*>> records;
    for (const InstanceRecord& r : on.instances)
        records[static_cast<std::uint32_t>(r.template_key)].push_back(&r);

    std::size_t expected_records = 0;
    for (const auto& [map, placements] : shared_maps) {
        SCOPED_TRACE(map);
        expected_records += placements - 1;
        ASSERT_EQ(templates[map].size(), 1u) << "one template mesh per shared map";
        EXPECT_EQ(records[map].size(), placements - 1);
    }
    EXPECT_EQ(templates.size(), shared_maps.size()) << "no other map is a template";
    EXPECT_EQ(on.instances.size(), expected_records);

    std::map<std::uint32_t, std::vector<const MeshData*>> baked;
    for (const MeshData& m : off.meshes) baked[m.express_id].push_back(&m);
    std::set<std::uint32_t> instanced_products;
    for (const InstanceRecord& r : on.instances) {
        SCOPED_TRACE(r.express_id);
        const MeshData& templ = *templates.at(static_cast<std::uint32_t>(r.template_key)).front();
        EXPECT_EQ(r.template_express_id, templ.express_id);
        EXPECT_NE(r.express_id, templ.express_id);
        instanced_products.insert(r.express_id);
        std::vector<Point> reference;
        for (const MeshData* m : baked[r.express_id])
            for (const Point& p : world_points(*m)) reference.push_back(p);
        ASSERT_FALSE(reference.empty());
        // Every rebuilt vertex lies on the product as the run bakes it without instancing.
        double worst = 0;
        for (const Point& p : rebuilt(templ, r)) {
            double best = 1e300;
            for (const Point& q : reference) best = std::min(best, distance(p, q));
            worst = std::max(worst, best);
        }
        EXPECT_LE(worst, 1e-4);
    }

    // The products the records stand for deliver no mesh of their own, and the run delivers
    // every other product's triangles: templates rebuilt through their records make up the rest.
    std::uint64_t on_triangles = 0, off_triangles = 0;
    for (const MeshData& m : on.meshes) {
        on_triangles += m.indices.size() / 3;
        EXPECT_FALSE(instanced_products.contains(m.express_id)) << m.express_id;
    }
    for (const MeshData& m : off.meshes) off_triangles += m.indices.size() / 3;
    for (const InstanceRecord& r : on.instances)
        on_triangles +=
            templates.at(static_cast<std::uint32_t>(r.template_key)).front()->indices.size() / 3;
    EXPECT_EQ(on_triangles, off_triangles);
}

} // namespace
