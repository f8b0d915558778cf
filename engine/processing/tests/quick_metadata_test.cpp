// The quick metadata bootstrap: the spatial tree built from raw records during the scan, storey
// elevations, the root choice, the relations a tree cannot hold, and its delivery before the
// first mesh.
#include <gtest/gtest.h>

#include "processing_test_support.hpp"
#include "quick_metadata.hpp"
#include "scan.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::processing;
using tessik::processing::test::ifc_file;
using tessik::processing::test::RecordingSink;
using Edge = QuickMetadataPrunedEdge;

// Runs the scan on `data` wrapped as a file and turns what it collected into the finished
// bootstrap. `scale` multiplies storey elevations, so 0.001 turns millimetres into metres.
QuickMetadataBootstrap bootstrap_of(const std::string& data, double scale = 1.0) {
    const std::string file = ifc_file(data);
    ProcessingRequest request;
    request.quick_metadata = true;
    tessik::core::EntityDecoder decoder(file);
    ScanOutput scan = scan_entities(file, request, decoder, nullptr, false);
    // EXPECT and not ASSERT, because the fatal macros of the test library need a function
    // returning void.
    EXPECT_TRUE(scan.quick);
    // finish is called on an rvalue and uses up the collected state, so it can run once per scan.
    // The schema is passed in by the caller and not read from the records.
    return std::move(*scan.quick).finish("IFC4", scan.entity_count, scale);
}

// Keeps the order of the children, so comparisons with a literal list also check order and
// repeats.
std::vector<std::uint32_t> child_ids(const QuickMetadataSpatialNode& node) {
    std::vector<std::uint32_t> ids;
    for (const auto& c : node.children) ids.push_back(c.summary.express_id);
    return ids;
}

std::vector<std::uint32_t> element_ids(const QuickMetadataSpatialNode& node) {
    std::vector<std::uint32_t> ids;
    for (const auto& e : node.elements) ids.push_back(e.express_id);
    return ids;
}

// Sixteen records with deliberate irregularities: #3 has a mixed-case keyword and no name, #5 has
// "$" as elevation but a number further forward, #6 is both aggregated and contained in #4, #20 is
// contained and also referenced, #5 is referenced by its sibling storey #4, and #99 has no record.
// Later tests extend this text and rely on its ids.
const std::string HOUSE = "#1=IFCPROJECT('p',$,'House',$,$,$,$,$,$);\n"
                          "#2=IFCSITE('s',$,'Site',$,$,$,$,$,.ELEMENT.,$,$,$,$,$);\n"
                          "#3=IfcBuilding('b',$,$,$,$,$,$,$,.ELEMENT.,$,$,$);\n"
                          "#4=IFCBUILDINGSTOREY('g',$,'Ground',$,$,$,$,$,.ELEMENT.,3000.);\n"
                          "#5=IFCBUILDINGSTOREY('f',$,'First',500.,$,$,$,$,.ELEMENT.,$);\n"
                          "#6=IFCSPACE('r',$,'Room',$,$,$,$,$,.ELEMENT.,.INTERNAL.,$);\n"
                          "#10=IFCRELAGGREGATES('a1',$,$,$,#1,(#2));\n"
                          "#11=IFCRELAGGREGATES('a2',$,$,$,#2,(#3));\n"
                          "#12=IFCRELAGGREGATES('a3',$,$,$,#3,(#4,#5));\n"
                          "#13=IFCRELAGGREGATES('a4',$,$,$,#4,(#6));\n"
                          "#14=IFCRELCONTAINEDINSPATIALSTRUCTURE('c1',$,$,$,(#20,#21,#6,#99),#4);\n"
                          "#15=IFCRELREFERENCEDINSPATIALSTRUCTURE('x1',$,$,$,(#20,#5),#4);\n"
                          "#16=IFCRELCONTAINEDINSPATIALSTRUCTURE('c2',$,$,$,(#22),#5);\n"
                          "#20=IFCWALL('w1',$,'W1',$,$,$,$,$,$);\n"
                          "#21=IFCSLAB('sl',$,$,$,$,$,$,$,$);\n"
                          "#22=IFCWALL('w2',$,$,$,$,$,$,$,$);\n";

TEST(QuickMetadata, SpatialTreeWithElementsAndElevations) {
    const QuickMetadataBootstrap b = bootstrap_of(HOUSE, 0.001);
    EXPECT_EQ(b.schema, "IFC4");
    // Relations count as entities too: six spatial records, seven relations and three elements.
    EXPECT_EQ(b.entity_count, 16u);
    EXPECT_TRUE(b.pruned_edges.empty()) << "containment under the aggregating storey is no edge";
    ASSERT_TRUE(b.spatial_tree);
    const QuickMetadataSpatialNode& project = *b.spatial_tree;
    EXPECT_EQ(project.summary.name, "House");
    EXPECT_EQ(project.summary.kind, "spatial");
    EXPECT_EQ(child_ids(project), (std::vector<std::uint32_t>{2}));
    const QuickMetadataSpatialNode& building = project.children[0].children[0];
    EXPECT_EQ(building.summary.type_name, "IfcBuilding") << "the keyword as written";
    EXPECT_EQ(building.summary.name, "IfcBuilding #3") << "no name: the label";
    EXPECT_EQ(child_ids(building), (std::vector<std::uint32_t>{4, 5}));
    const QuickMetadataSpatialNode& ground = building.children[0];
    // The record says 3000., and the scale of 0.001 makes it 3.
    EXPECT_EQ(ground.summary.elevation, 3.0);
    EXPECT_EQ(child_ids(ground), (std::vector<std::uint32_t>{6}))
        << "the space, aggregated and contained, is placed once";
    // Contained, then referenced (so the first wall twice); spatial children never elements.
    EXPECT_EQ(element_ids(ground), (std::vector<std::uint32_t>{20, 21, 99, 20}));
    EXPECT_EQ(ground.summary.element_count, 4u);
    EXPECT_EQ(ground.elements[0].type_name, "IFCWALL");
    // The record of #20 carries the name 'W1', yet elements are labelled by keyword and id, unlike
    // spatial nodes, which show their own name when they have one.
    EXPECT_EQ(ground.elements[0].name, "IFCWALL #20");
    EXPECT_EQ(ground.elements[0].kind, "element");
    EXPECT_EQ(ground.elements[2].type_name, "IfcProduct") << "never a job";
    EXPECT_EQ(ground.elements[2].name, "IfcProduct #99");
    EXPECT_TRUE(ground.summary.has_children);
    // Elevation "$": the first number whose scaled value is below 1000.
    EXPECT_EQ(building.children[1].summary.elevation, 0.5);
    EXPECT_FALSE(ground.children[0].summary.has_children);
    EXPECT_FALSE(ground.children[0].summary.elevation);
}

TEST(QuickMetadata, StoreyElevationCandidates) {
    // A storey alone in the file becomes the root, so its elevation can be read straight from the
    // tree. The first case has spaces around the number. In the third, 2000000 scales to 2000,
    // which is not below 1000, so the search moves on to 12 and gives 0.012. In the fourth, 2000
    // at scale 1 is rejected and no other number follows.
    const struct {
        const char* record;
        double scale;
        std::optional<double> elevation;
    } cases[] = {
        {"#1=IFCBUILDINGSTOREY('g',$,'S',$,$,$,$,$,.ELEMENT., 3000. );\n", 0.001, 3.0},
        {"#1=IFCBUILDINGSTOREY('g',$,'S',$,$,$,$,$,.ELEMENT.,$);\n", 1.0, std::nullopt},
        {"#1=IFCBUILDINGSTOREY('g',$,'S',2000000.,12.,$,$,$,.ELEMENT.,$);\n", 0.001, 0.012},
        {"#1=IFCBUILDINGSTOREY('g',$,'S',2000.,$,$,$,$,.ELEMENT.,$);\n", 1.0, std::nullopt},
    };
    for (const auto& c : cases) {
        const QuickMetadataBootstrap b = bootstrap_of(c.record, c.scale);
        ASSERT_TRUE(b.spatial_tree) << c.record;
        EXPECT_EQ(b.spatial_tree->summary.elevation, c.elevation) << c.record;
    }
}

TEST(QuickMetadata, RootChoice) {
    // Project #7 wins although #9 is written first, so the position in the file does not favour
    // the earlier project.
    EXPECT_EQ(bootstrap_of("#9=IFCPROJECT('a',$,$,$,$,$,$,$,$);\n"
                           "#7=IFCPROJECT('b',$,$,$,$,$,$,$,$);\n")
                  .spatial_tree->summary.express_id,
              7u);
    // Without a project: the parentless entry with the smallest id.
    const QuickMetadataBootstrap b = bootstrap_of("#3=IFCSITE('s',$,$,$,$,$,$,$,$,$,$,$,$,$);\n"
                                                  "#5=IFCBUILDING('b',$,$,$,$,$,$,$,$,$,$,$);\n"
                                                  "#8=IFCSITE('t',$,$,$,$,$,$,$,$,$,$,$,$,$);\n"
                                                  "#9=IFCRELAGGREGATES('a',$,$,$,#5,(#3));\n");
    // #3 has the smallest id but is aggregated under #5, which leaves #5 and #8 without a parent,
    // and 5 is the smaller.
    EXPECT_EQ(b.spatial_tree->summary.express_id, 5u);
    // A wall is not a spatial entry, so there is nothing to serve as root and the tree stays
    // unset.
    EXPECT_FALSE(bootstrap_of("#3=IFCWALL('w',$,$,$,$,$,$,$,$);\n").spatial_tree);
}

TEST(QuickMetadata, RelationsTheTreeCannotHold) {
    // A building in two sites, and a cycle through a second building.
    const QuickMetadataBootstrap b = bootstrap_of("#1=IFCPROJECT('p',$,$,$,$,$,$,$,$);\n"
                                                  "#2=IFCSITE('s',$,$,$,$,$,$,$,$,$,$,$,$,$);\n"
                                                  "#3=IFCSITE('t',$,$,$,$,$,$,$,$,$,$,$,$,$);\n"
                                                  "#4=IFCBUILDING('b',$,$,$,$,$,$,$,$,$,$,$);\n"
                                                  "#5=IFCBUILDING('c',$,$,$,$,$,$,$,$,$,$,$);\n"
                                                  "#10=IFCRELAGGREGATES('a',$,$,$,#1,(#2,#3));\n"
                                                  "#11=IFCRELAGGREGATES('b',$,$,$,#2,(#4,#5));\n"
                                                  "#12=IFCRELAGGREGATES('c',$,$,$,#3,(#4));\n"
                                                  "#13=IFCRELAGGREGATES('d',$,$,$,#5,(#2));\n");
    // An edge reads parent, child, then a number for the kind of conflict. Going down from #1,
    // site #2 takes #4 and #5; #5 leads back to its ancestor #2, giving {5, 2, 2}. Site #3 comes
    // next and finds #4 already placed, giving {3, 4, 1}. The list follows this walk and is not
    // sorted by parent.
    EXPECT_EQ(b.pruned_edges, (std::vector<Edge>{{5, 2, 2}, {3, 4, 1}}));
    // Aggregated twice under the same parent.
    const QuickMetadataBootstrap twice =
        bootstrap_of("#1=IFCPROJECT('p',$,$,$,$,$,$,$,$);\n"
                     "#2=IFCSITE('s',$,$,$,$,$,$,$,$,$,$,$,$,$);\n"
                     "#10=IFCRELAGGREGATES('a',$,$,$,#1,(#2,#2));\n");
    // The repeated #2 sits in one list under one parent, and its conflict number, 0, differs from
    // the one for a second parent.
    EXPECT_EQ(twice.pruned_edges, (std::vector<Edge>{{1, 2, 0}}));
}

TEST(QuickMetadata, DepthStopsAtSixty) {
    std::string records = "#1=IFCPROJECT('p',$,$,$,$,$,$,$,$);\n";
    for (int i = 2; i <= 71; ++i)
        records += "#" + std::to_string(i) + "=IFCSPACE('s',$,$,$,$,$,$,$,$,$,$);\n";
    // Links #1 to #71 into a single chain of 70 relations, so node #n lies n - 1 levels below the
    // root. The relation ids start at 1001 to stay clear of the nodes.
    for (int i = 1; i <= 70; ++i)
        records += "#" + std::to_string(1000 + i) + "=IFCRELAGGREGATES('a',$,$,$,#" +
                   std::to_string(i) + ",(#" + std::to_string(i + 1) + "));\n";
    const QuickMetadataBootstrap b = bootstrap_of(records);
    // #61 is at depth 60 and is kept; its child #62 would be at 61 and is cut. One edge is
    // reported for the whole tail, because the relations below #62 are not reached any more.
    EXPECT_EQ(b.pruned_edges, (std::vector<Edge>{{61, 62, 3}}));
    // Points into the tree owned by `b`, which has to stay alive and unchanged during the descent.
    const QuickMetadataSpatialNode* node = &*b.spatial_tree;
    int depth = 0;
    while (!node->children.empty()) node = &node->children[0], ++depth;
    EXPECT_EQ(depth, 60);
}

TEST(QuickMetadata, BuildFailsForANodeWithoutEntry) {
    const tessik::core::IdMap<QuickSpatialNodeEntry> none;
    // Looks up #7 in an empty map. The failure comes back as an error value whose text names the
    // id, not as an exception.
    const auto tree = build_quick_spatial_tree_node(7, none, {});
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error(), "Quick spatial node #7 not found");
}

// The stretched scan of a large file collects the same tree as the serial one.
TEST(QuickMetadata, StretchesCollectWhatTheSerialScanDoes) {
    std::string records = HOUSE;
    // Puts 20000 unrelated walls, #5000 to #24999, between the house and the last relation, so the
    // storey #5 and the relation that fills it lie far apart in the file.
    for (int i = 0; i < 20000; ++i)
        records += "#" + std::to_string(5000 + i) + "=IFCWALL('w',$,$,$,$,$,$,$,$);\n";
    // Names the first and the last of the added walls. A collector that lost records or mixed up
    // their order when joining stretches would show it in the storey's elements.
    records += "#4999=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#5000,#24999),#5);\n";
    const std::string file = ifc_file(records);
    ProcessingRequest request;
    request.quick_metadata = true;
    std::optional<QuickMetadataBootstrap> serial;
    // The round with one chunk sets the reference, and the round with seven is compared against
    // it, so the order of these two numbers matters.
    for (const std::size_t chunks : {std::size_t{1}, std::size_t{7}}) {
        tessik::core::EntityDecoder decoder(file);
        ScanOutput scan = scan_entities_in_chunks(file, request, decoder, nullptr, false, chunks);
        QuickMetadataBootstrap b = std::move(*scan.quick).finish("IFC4", scan.entity_count, 1.0);
        if (!serial)
            serial = std::move(b);
        else
            EXPECT_EQ(b, *serial);
    }
    // The path runs project, site, building, second storey, which is #5. Its element 22 comes from
    // #16, earlier in the file than #4999, so the order of relations follows the file and not
    // their ids.
    EXPECT_EQ(element_ids(serial->spatial_tree->children[0].children[0].children[1]),
              (std::vector<std::uint32_t>{22, 5000, 24999}));
}

// Notes the bootstrap in the same `calls` list as the recording base, which makes its position
// among the other calls comparable. The argument is a reference, so a copy is kept for checks
// after processing.
struct BootstrapSink : RecordingSink {
    std::optional<QuickMetadataBootstrap> bootstrap;
    void on_bootstrap(const QuickMetadataBootstrap& b) override {
        calls.push_back("bootstrap");
        bootstrap = b;
    }
};

TEST(QuickMetadata, NotAskedNoBootstrap) {
    BootstrapSink sink;
    process(ifc_file(HOUSE), ProcessingRequest{}, sink);
    // The optional is set solely by on_bootstrap, so its being empty shows that the call did not
    // take place.
    EXPECT_FALSE(sink.bootstrap);
}

TEST(QuickMetadata, OpenHouseTreeArrivesBeforeTheFirstMesh) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string bytes = tessik::test::read_file(tessik::test::shared_ifc_dir() /
                                                      "real-models" / "IfcOpenHouse_IFC4.ifc");
    ProcessingRequest request;
    request.quick_metadata = true;
    BootstrapSink sink;
    process(bytes, request, sink);
    ASSERT_TRUE(sink.bootstrap);
    const auto first_batch =
        std::find_if(sink.calls.begin(), sink.calls.end(),
                     [](const std::string& c) { return c.starts_with("batch"); });
    // Without this check a run with no batch would leave first_batch at the end of the list, and
    // the comparison below would pass for a bootstrap at any position.
    ASSERT_NE(first_batch, sink.calls.end());
    // A missing bootstrap fails here as well, since find would then return the end, which is not
    // less than first_batch.
    EXPECT_LT(std::find(sink.calls.begin(), sink.calls.end(), "bootstrap"), first_batch);
    EXPECT_EQ(std::find(sink.calls.begin(), sink.calls.end(), "bootstrap"), sink.calls.begin())
        << "the bootstrap comes before the frame";

    const QuickMetadataBootstrap& b = *sink.bootstrap;
    EXPECT_EQ(b.schema, "IFC4");
    ASSERT_TRUE(b.spatial_tree);
    const QuickMetadataSpatialNode& project = *b.spatial_tree;
    EXPECT_EQ(project.summary.express_id, 18u);
    EXPECT_EQ(project.summary.name, "IfcOpenHouse");
    // A fatal assertion, as the next line indexes the first child; the same holds for the levels
    // below.
    ASSERT_EQ(child_ids(project), (std::vector<std::uint32_t>{24}));
    const QuickMetadataSpatialNode& site = project.children[0];
    EXPECT_EQ(site.summary.type_name, "IFCSITE");
    ASSERT_EQ(child_ids(site), (std::vector<std::uint32_t>{31}));
    const QuickMetadataSpatialNode& building = site.children[0];
    ASSERT_EQ(child_ids(building), (std::vector<std::uint32_t>{38}));
    const QuickMetadataSpatialNode& storey = building.children[0];
    EXPECT_EQ(storey.summary.type_name, "IFCBUILDINGSTOREY");
    // The ids are those of the model file, in the order in which the storey receives them. The
    // checks below index into this list: position 0 is #40 and position 7 is #2441.
    EXPECT_EQ(element_ids(storey),
              (std::vector<std::uint32_t>{40, 72, 188, 221, 268, 281, 2357, 2441, 2511, 2594, 2667,
                                          2740, 2813}));
    EXPECT_EQ(storey.elements[0].type_name, "IFCWALLSTANDARDCASE");
    EXPECT_EQ(storey.elements[7].name, "IFCDOOR #2441");
    EXPECT_TRUE(b.pruned_edges.empty());
}

} // namespace
