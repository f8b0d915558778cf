// Styles and colours through the whole pipeline: element colours of a real model, per-face
// colours, finishes before each batch and the deferred style replay with its colour updates.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "indexed_colour.hpp"
#include "parallel_scan.hpp"
#include "pass_metadata.hpp"
#include "processing_test_support.hpp"
#include "tessik/core/worker_pool.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::processing;
using tessik::processing::test::ifc_file;

std::string rgba_text(const Rgba& c) {
    return "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) +
           "," + std::to_string(c[3]) + ")";
}

// Records batches, finishes and colour updates in call order.
struct StyleSink : test::RecordingSink {
    std::vector<std::optional<SpecularMaterial>> finishes;
    std::vector<std::pair<std::uint32_t, Rgba>> updates;
    void on_finishes(std::span<const std::optional<SpecularMaterial>> list) override {
        calls.push_back("finishes " + std::to_string(list.size()));
        finishes.insert(finishes.end(), list.begin(), list.end());
    }
    void
    on_color_update(std::span<const std::pair<std::uint32_t, std::array<float, 4>>> list) override {
        std::string s = "colours";
        for (const auto& [id, colour] : list) s += " " + std::to_string(id) + rgba_text(colour);
        calls.push_back(s);
        updates.insert(updates.end(), list.begin(), list.end());
    }
};

// A sample model processed with every mesh kept; none when it is not there.
std::optional<ProcessingResult> process_sample(const char* folder, const char* name) {
    const auto path = tessik::test::shared_ifc_dir() / folder / name;
    if (!std::filesystem::exists(path)) return std::nullopt;
    const std::string bytes = tessik::test::read_file(path);
    ProcessingRequest request;
    request.keep_meshes = true;
    test::RecordingSink sink;
    return process(bytes, request, sink);
}

TEST(ModelColours, IfcOpenHouseElementsTakeTheirStyledItemColours) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto result = process_sample("real-models", "IfcOpenHouse_IFC4.ifc");
    if (!result) GTEST_SKIP() << "IfcOpenHouse_IFC4.ifc not present";
    std::map<std::string, std::set<Rgba>> by_global_id;
    for (const MeshData& mesh : result->meshes)
        if (mesh.global_id) by_global_id[*mesh.global_id].insert(mesh.color);
    // Read from the file: each element's styled item, through its presentation style assignment
    // to the surface style's rendering (the glazing's transparency is 0.9).
    const std::pair<const char*, Rgba> expected[] = {
        {"3g46_woBL6sugXeY5_WP6n", {0.75f, 0.73f, 0.68f, 1}},         // south wall
        {"3xUPAVO39FGgNkCUQqf4JV", {0.75f, 0.73f, 0.68f, 1}},         // north wall
        {"2KoBar2pfAWBou8q$ldGHy", {0.24f, 0.08f, 0.04f, 1}},         // south roof
        {"2W4bl$KK1Brv_UEOkAThqU", {0.26f, 0.22f, 0.18f, 1}},         // footing
        {"0Tif_$wI1FwAwq$OJt24I8", {0.9f, 0.9f, 0.9f, 1}},            // door
        {"1DDgU0hLvBH8oWeOKX3GI2", {0.5f, 0.4f, 0.3f, 1}},            // window mullion
        {"3wAl_gjCj9ZRWv12kmFW1U", {0.6f, 0.7f, 0.75f, 1.0f - 0.9f}}, // window glazing
        {"2Ab2jpYsXCGu4_o2TnJmpB", {0.26f, 0.22f, 0.18f, 1}},         // stair flight
    };
    for (const auto& [global_id, colour] : expected) {
        ASSERT_TRUE(by_global_id.contains(global_id)) << global_id;
        EXPECT_EQ(by_global_id[global_id], (std::set<Rgba>{colour})) << global_id;
    }
    // Every element mesh takes a colour the file gives: none is left with a type default. The
    // openings, which the file does not style, keep the opening colour.
    const std::set<Rgba> file_colours = {{0.75f, 0.73f, 0.68f, 1},        {0.26f, 0.22f, 0.18f, 1},
                                         {0.24f, 0.08f, 0.04f, 1},        {0.15f, 0.25f, 0.05f, 1},
                                         {0.9f, 0.9f, 0.9f, 1},           {0.5f, 0.4f, 0.3f, 1},
                                         {0.6f, 0.7f, 0.75f, 1.0f - 0.9f}};
    for (const MeshData& mesh : result->meshes)
        EXPECT_TRUE(mesh.ifc_type_name == "IfcOpeningElement" || file_colours.contains(mesh.color))
            << mesh.ifc_type_name << " " << mesh.global_id.value_or("") << rgba_text(mesh.color);
}

TEST(ModelColours, IndexedColoursReachTheMeshesPerFace) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto result = process_sample("samples-ifc4x3", "tessellation-with-individual-colors.ifc");
    if (!result) GTEST_SKIP() << "tessellation-with-individual-colors.ifc not present";
    // ColourIndex (1,1,2,2,3,3,1,1,1,1,1,1): eight red faces, two green, two yellow, in colour
    // list order.
    const Rgba red{1, 0, 0, 1}, green{0, 0.501960784313725f, 0, 1}, yellow{1, 1, 0, 1};
    std::vector<std::pair<Rgba, std::size_t>> parts;
    for (const MeshData& mesh : result->meshes)
        parts.emplace_back(mesh.color, mesh.indices.size() / 3);
    EXPECT_EQ(parts,
              (std::vector<std::pair<Rgba, std::size_t>>{{red, 8}, {green, 2}, {yellow, 2}}));
    for (const MeshData& mesh : result->meshes) EXPECT_EQ(mesh.global_id, "25c34fWeL1NQux73WfnXox");
}

// Five walls of one extruded box each: A (#400) styled red through a metal rendering, B (#401)
// green through its material, C (#402) blue through a shading, D (#403) a face set coloured
// cyan by an indexed colour map, E (#404) sharing A's product representation.
const std::string STYLED_WALLS = ifc_file(
    "#1=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,0.0001,#3,$);\n"
    "#2=IFCCARTESIANPOINT((0.0,0.0,0.0));\n#3=IFCAXIS2PLACEMENT3D(#2,$,$);\n"
    "#4=IFCDIRECTION((0.0,0.0,1.0));\n#5=IFCLOCALPLACEMENT($,#3);\n"
    "#6=IFCAXIS2PLACEMENT2D(#7,$);\n#7=IFCCARTESIANPOINT((0.0,0.0));\n"
    "#8=IFCRECTANGLEPROFILEDEF(.AREA.,$,#6,1.0,1.0);\n"
    "#100=IFCPROJECT('0$WU4A9R19$vKWO$AdOnKA',$,'P',$,$,$,$,(#1),#101);\n"
    "#101=IFCUNITASSIGNMENT((#102));\n#102=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
    "#10=IFCEXTRUDEDAREASOLID(#8,#3,#4,1.0);\n#11=IFCEXTRUDEDAREASOLID(#8,#3,#4,2.0);\n"
    "#12=IFCEXTRUDEDAREASOLID(#8,#3,#4,3.0);\n"
    "#13=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.),(0.,0.,1.)),$);\n"
    "#14=IFCTRIANGULATEDFACESET(#13,$,.T.,((1,3,2),(1,2,4),(2,3,4),(1,4,3)),$);\n"
    "#15=IFCCOLOURRGBLIST(((1.,1.,0.),(0.,1.,1.)));\n"
    "#16=IFCINDEXEDCOLOURMAP(#14,$,#15,(2,2,2,2));\n"
    "#20=IFCSHAPEREPRESENTATION(#1,'Body','SweptSolid',(#10));\n"
    "#21=IFCPRODUCTDEFINITIONSHAPE($,$,(#20));\n"
    "#22=IFCSHAPEREPRESENTATION(#1,'Body','SweptSolid',(#11));\n"
    "#23=IFCPRODUCTDEFINITIONSHAPE($,$,(#22));\n"
    "#24=IFCSHAPEREPRESENTATION(#1,'Body','SweptSolid',(#12));\n"
    "#25=IFCPRODUCTDEFINITIONSHAPE($,$,(#24));\n"
    "#26=IFCSHAPEREPRESENTATION(#1,'Body','Tessellation',(#14));\n"
    "#27=IFCPRODUCTDEFINITIONSHAPE($,$,(#26));\n"
    "#30=IFCCOLOURRGB($,1.,0.,0.);\n"
    "#31=IFCSURFACESTYLERENDERING(#30,$,$,$,$,$,$,$,.METAL.);\n"
    "#32=IFCSURFACESTYLE('Red',.BOTH.,(#31));\n#33=IFCSTYLEDITEM(#10,(#32),$);\n"
    "#34=IFCCOLOURRGB($,0.,0.,1.);\n#35=IFCSURFACESTYLESHADING(#34,$);\n"
    "#36=IFCSURFACESTYLE($,.BOTH.,(#35));\n#37=IFCSTYLEDITEM(#12,(#36),$);\n"
    "#40=IFCCOLOURRGB($,0.,1.,0.);\n#41=IFCSURFACESTYLESHADING(#40,$);\n"
    "#42=IFCSURFACESTYLE($,.BOTH.,(#41));\n#43=IFCSTYLEDITEM($,(#42),$);\n"
    "#44=IFCSTYLEDREPRESENTATION(#1,$,$,(#43));\n"
    "#45=IFCMATERIAL('Green',$,$);\n#46=IFCMATERIALDEFINITIONREPRESENTATION($,$,(#44),#45);\n"
    "#47=IFCRELASSOCIATESMATERIAL('m',$,$,$,(#401),#45);\n"
    "#400=IFCWALL('A',$,$,$,$,#5,#21,$,$);\n#401=IFCWALL('B',$,$,$,$,#5,#23,$,$);\n"
    "#402=IFCWALL('C',$,$,$,$,#5,#25,$,$);\n#403=IFCWALL('D',$,$,$,$,#5,#27,$,$);\n"
    "#404=IFCWALL('E',$,$,$,$,#5,#21,$,$);\n");

constexpr Rgba RED{1, 0, 0, 1}, GREEN{0, 1, 0, 1}, BLUE{0, 0, 1, 1}, CYAN{0, 1, 1, 1};
constexpr Rgba WALL{0.85f, 0.85f, 0.85f, 1};

std::map<std::string, Rgba> colour_by_global_id(const std::vector<MeshData>& meshes) {
    std::map<std::string, Rgba> colours;
    for (const MeshData& mesh : meshes) colours[mesh.global_id.value_or("?")] = mesh.color;
    return colours;
}

ProcessingRequest chunked(bool progressive, bool finishes) {
    ProcessingRequest request;
    request.progressive = progressive;
    request.model_finishes = finishes;
    request.first_batch_size = 2;
    request.batch_size = 3;
    return request;
}

TEST(DeferredStyles, FirstChunkIsCorrectedOnceAndLaterChunksComeStyled) {
    StyleSink sink;
    process(STYLED_WALLS, chunked(true, false), sink);
    EXPECT_EQ(sink.calls,
              (std::vector<std::string>{"frame 2", "audit", "batch 2 2/5",
                                        "colours 400" + rgba_text(RED), "batch 3 5/5"}));
    // A arrived with its type's colour and was corrected; B kept its material's colour; E shares
    // A's representation, which was first resolved before the replay, and still arrives red.
    EXPECT_EQ(colour_by_global_id(sink.meshes),
              (std::map<std::string, Rgba>{
                  {"A", WALL}, {"B", GREEN}, {"C", BLUE}, {"D", CYAN}, {"E", RED}}));
}

// Many walls, each with a representation of its own styled with one of four colours, some
// sharing a neighbour's representation and some with no style at all: the workers search the
// representations side by side, and every wall takes the colour that one worker gives it.
TEST(ModelColours, ManyWorkersGiveEveryProductTheColourOneWorkerGives) {
    namespace pool = tessik::core::worker_pool;
    const Rgba palette[4] = {RED, GREEN, BLUE, CYAN};
    std::string data = test::HEADER_RECORDS + "#4=IFCDIRECTION((0.,0.,1.));\n"
                                              "#6=IFCAXIS2PLACEMENT2D(#2,$);\n"
                                              "#8=IFCRECTANGLEPROFILEDEF(.AREA.,$,#6,1.0,1.0);\n";
    for (int c = 0; c < 4; ++c) {
        const int base = 50 + 3 * c;
        data += "#" + std::to_string(base) + "=IFCCOLOURRGB($," + std::to_string(palette[c][0]) +
                "," + std::to_string(palette[c][1]) + "," + std::to_string(palette[c][2]) + ");\n";
        data += "#" + std::to_string(base + 1) + "=IFCSURFACESTYLESHADING(#" +
                std::to_string(base) + ",$);\n";
        data += "#" + std::to_string(base + 2) + "=IFCSURFACESTYLE($,.BOTH.,(#" +
                std::to_string(base + 1) + "));\n";
    }
    constexpr int WALLS = 240;
    std::map<std::string, Rgba> expected;
    for (int i = 0; i < WALLS; ++i) {
        const int id = 1000 + 10 * i;
        const std::string global_id = "W" + std::to_string(i);
        // Every fifth wall places the previous wall's representation.
        const int shape = (i % 5 == 4) ? id - 10 + 3 : id + 3;
        if (i % 5 != 4) {
            data += "#" + std::to_string(id) + "=IFCEXTRUDEDAREASOLID(#8,#3,#4," +
                    std::to_string(1.0 + 0.01 * i) + ");\n";
            data += "#" + std::to_string(id + 2) +
                    "=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#" + std::to_string(id) +
                    "));\n";
            data += "#" + std::to_string(id + 3) + "=IFCPRODUCTDEFINITIONSHAPE($,$,(#" +
                    std::to_string(id + 2) + "));\n";
            // Every seventh solid has no style.
            if (i % 7 != 6)
                data += "#" + std::to_string(id + 1) + "=IFCSTYLEDITEM(#" + std::to_string(id) +
                        ",(#" + std::to_string(50 + 3 * (i % 4) + 2) + "),$);\n";
        }
        data += "#" + std::to_string(id + 5) + "=IFCWALL('" + global_id + "',$,$,$,$,#306,#" +
                std::to_string(shape) + ",$,$);\n";
        const int owner = (i % 5 == 4) ? i - 1 : i;
        expected[global_id] = owner % 7 == 6 ? WALL : palette[owner % 4];
    }
    const std::string model = ifc_file(data);
    std::map<std::string, Rgba> by_threads[2];
    const std::size_t limits[2] = {1, 8};
    for (int run = 0; run < 2; ++run)
        pool::with_thread_limit(limits[run], [&] {
            ProcessingRequest request;
            request.keep_meshes = true;
            test::RecordingSink sink;
            by_threads[run] = colour_by_global_id(process(model, request, sink).meshes);
        });
    EXPECT_EQ(by_threads[0], expected);
    EXPECT_EQ(by_threads[1], expected);
}

TEST(DeferredStyles, RunsThatDoNotDeferNeverUpdate) {
    // Not progressive, or progressive with finishes: the styles are complete from the start.
    for (const auto& [progressive, finishes] : {std::pair{false, false}, std::pair{true, true}}) {
        StyleSink sink;
        process(STYLED_WALLS, chunked(progressive, finishes), sink);
        EXPECT_TRUE(sink.updates.empty()) << progressive;
        EXPECT_EQ(colour_by_global_id(sink.meshes),
                  (std::map<std::string, Rgba>{
                      {"A", RED}, {"B", GREEN}, {"C", BLUE}, {"D", CYAN}, {"E", RED}}))
            << progressive;
    }
}

TEST(ModelFinishesDelivery, EachBatchsFinishesComeRightBeforeIt) {
    // Progressive, yet with finishes the styles are complete from the first chunk on.
    StyleSink sink;
    process(STYLED_WALLS, chunked(true, true), sink);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"frame 2", "audit", "finishes 2", "batch 2 2/5",
                                                    "finishes 3", "batch 3 5/5"}));
    ASSERT_EQ(sink.finishes.size(), sink.meshes.size());
    std::map<std::string, std::optional<SpecularMaterial>> by_wall;
    for (std::size_t i = 0; i < sink.meshes.size(); ++i)
        by_wall[sink.meshes[i].global_id.value_or("?")] = sink.finishes[i];
    const SpecularMaterial metal{1.0f, std::nullopt};
    EXPECT_EQ(by_wall,
              (std::map<std::string, std::optional<SpecularMaterial>>{{"A", metal},
                                                                      {"B", std::nullopt},
                                                                      {"C", SpecularMaterial{}},
                                                                      {"D", std::nullopt},
                                                                      {"E", metal}}));
    EXPECT_EQ(colour_by_global_id(sink.meshes).at("A"), RED);
    // Without finishes asked for, `on_finishes` is never called.
    StyleSink without;
    process(STYLED_WALLS, chunked(false, false), without);
    EXPECT_TRUE(without.finishes.empty());
    EXPECT_EQ(std::count(without.calls.begin(), without.calls.end(), "finishes 2"), 0);
}

} // namespace

namespace {

TEST(DeferredStyles, UpdatesOnlyJobsWhoseStyleColourDiffers) {
    const std::string& bytes = STYLED_WALLS;
    const auto index = ProcessingIndex::hashed(
        std::make_shared<const tessik::core::EntityIndexMap>(parallel_scan::native::build(bytes)));
    std::vector<EntityJob> jobs;
    for (const auto& [id, colour] : {std::pair<std::uint32_t, Rgba>{400, RED},
                                     {402, WALL},
                                     {404, {1, 0, 0, std::nanf("")}},
                                     {401, WALL}}) {
        const auto span = index->lookup(id);
        ASSERT_TRUE(span);
        EntityJob job = EntityJob::product(
            tessik::core::IfcType(tessik::core::generated::schema::Variant::IfcWall), id,
            span->start, span->end);
        job.colour = colour;
        jobs.push_back(job);
    }
    const tessik::core::IdMap<Rgba> style_colours{{10, RED}, {12, BLUE}};
    std::vector<std::uint32_t> refused{7};
    const auto updates =
        pass_metadata::build_color_updates_for_jobs(jobs, style_colours, bytes, *index, refused);
    // A already red: nothing; C changes; E's NaN counts as a difference; B has no style source.
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0], (ColourUpdate{402, BLUE}));
    EXPECT_EQ(updates[1].first, 404u);
    EXPECT_EQ(refused, (std::vector<std::uint32_t>{7}));
}

} // namespace

namespace {

TEST(PresentationLayerNames, MeshesCarryTheLayerOfTheirRepresentationWhenAsked) {
    // "Walls" names A's shape representation, and so E's, which shares it; "Body" names C's item.
    std::string bytes = STYLED_WALLS;
    bytes.insert(bytes.find("ENDSEC;\nEND"),
                 "#50=IFCPRESENTATIONLAYERASSIGNMENT('Walls',$,(#20),$);\n"
                 "#51=IFCPRESENTATIONLAYERASSIGNMENT('Body',$,(#12,#20),$);\n");
    for (const bool layers : {true, false}) {
        ProcessingRequest request;
        request.presentation_layers = layers;
        StyleSink sink;
        process(bytes, request, sink);
        std::map<std::string, std::optional<std::string>> by_wall;
        for (const MeshData& mesh : sink.meshes) by_wall[*mesh.global_id] = mesh.layer_name;
        const std::map<std::string, std::optional<std::string>> expected =
            layers ? std::map<std::string, std::optional<std::string>>{{"A", "Walls"},
                                                                       {"B", std::nullopt},
                                                                       {"C", "Body"},
                                                                       {"D", std::nullopt},
                                                                       {"E", "Walls"}}
                   : std::map<std::string, std::optional<std::string>>{{"A", std::nullopt},
                                                                       {"B", std::nullopt},
                                                                       {"C", std::nullopt},
                                                                       {"D", std::nullopt},
                                                                       {"E", std::nullopt}};
        EXPECT_EQ(by_wall, expected) << layers;
    }
}

} // namespace
