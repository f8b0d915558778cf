// The opening filter: which doors and windows each mode drops, how the selective mode judges a
// door or window by its name, styles, materials and type colour, and the openings left to cut.
#include <gtest/gtest.h>

#include <set>

#include "opening_filter.hpp"
#include "processing_test_support.hpp"
#include "scan.hpp"

namespace {

using namespace tessik::processing;
using tessik::core::IdMap;
using tessik::processing::test::ifc_file;
using tessik::processing::test::RecordingSink;

// Product `id` of `keyword` named `name`: a 1 m box at x = `x` whose extrusion is item id + 5.
std::string box(int id, const std::string& keyword, const std::string& name, int x) {
    const auto r = [&](int k) { return "#" + std::to_string(id + k); };
    return r(0) + "=" + keyword + "('g" + std::to_string(id) + "',$," + name + ",$,$," + r(1) +
           "," + r(3) + ",$,$);\n" + r(1) + "=IFCLOCALPLACEMENT($," + r(2) + ");\n" + r(2) +
           "=IFCAXIS2PLACEMENT3D(" + r(9) + ",$,$);\n" + r(9) + "=IFCCARTESIANPOINT((" +
           std::to_string(x) + ".,0.,0.));\n" + r(3) + "=IFCPRODUCTDEFINITIONSHAPE($,$,(" + r(4) +
           "));\n" + r(4) + "=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(" + r(5) + "));\n" +
           r(5) + "=IFCEXTRUDEDAREASOLID(" + r(6) + ",$,#3,1.);\n" + r(6) +
           "=IFCRECTANGLEPROFILEDEF(.AREA.,$," + r(7) + ",1.,1.);\n" + r(7) +
           "=IFCAXIS2PLACEMENT2D(" + r(8) + ",$);\n" + r(8) + "=IFCCARTESIANPOINT((0.5,0.5));\n";
}

const std::string MODEL = ifc_file(
    "#3=IFCDIRECTION((0.,0.,1.));\n" + box(100, "IFCWALL", "'Wall'", 0) +
    box(200, "IFCOPENINGELEMENT", "'Hole'", 2) + box(300, "IFCDOOR", "'Door'", 4) +
    box(400, "IFCWINDOW", "'Window Glass 1200'", 6) + box(500, "IFCWINDOW", "'Glazed unit'", 8) +
    box(600, "IFCDOORSTANDARDCASE", "'Old door'", 10) + box(700, "IFCDOOR", "'Green door'", 12) +
    "#900=IFCDOOR('broken',$,'Broken',$,$,#901,(;\n");

const std::vector<EntityJob>& model_jobs() {
    static const std::vector<EntityJob> jobs = [] {
        tessik::core::EntityDecoder decoder(MODEL);
        return scan_entities(MODEL, ProcessingRequest{}, decoder, nullptr, false).jobs;
    }();
    return jobs;
}

struct Prepass {
    IdMap<std::vector<std::uint32_t>> void_index{{100, {200, 210}}, {150, {220}}};
    IdMap<std::uint32_t> fillings{{200, 500}, {210, 300}, {220, 700}};
    IdMap<GeometryStyleInfo> styles;
    IdMap<std::vector<Rgba>> material_colours;
    OpeningFilterInputs inputs() const { return {void_index, fillings, styles, material_colours}; }
};

std::set<std::uint32_t> skipped(const OpeningFilterResult& r) {
    return {r.skipped_ids.begin(), r.skipped_ids.end()};
}

TEST(OpeningFilter, Modes) {
    const Prepass prepass;
    tessik::core::EntityDecoder decoder(MODEL);
    const OpeningFilterResult off =
        apply_opening_filter(model_jobs(), prepass.inputs(), decoder, 0);
    EXPECT_TRUE(off.skipped_ids.empty());
    EXPECT_EQ(off.void_index, prepass.void_index);

    const OpeningFilterResult all =
        apply_opening_filter(model_jobs(), prepass.inputs(), decoder, 1);
    // Exactly the doors and windows: the standard-case door is not one of them here.
    EXPECT_EQ(skipped(all), (std::set<std::uint32_t>{300, 400, 500, 700}));
    EXPECT_TRUE(all.void_index.empty()) << "no opening is cut, filled or not";

    // The selective mode: the opaque doors go (the undecodable one never became a job), the
    // window named as glass and the one whose type colour is transparent stay.
    const OpeningFilterResult some =
        apply_opening_filter(model_jobs(), prepass.inputs(), decoder, 2);
    EXPECT_EQ(skipped(some), (std::set<std::uint32_t>{300, 700}));
    // The opening filled by the dropped door leaves its host's list; a host left with none is
    // gone.
    EXPECT_EQ(some.void_index, (IdMap<std::vector<std::uint32_t>>{{100, {200}}}));
}

TEST(OpeningFilter, NoDoorsOrWindowsCutsAsUsual) {
    const Prepass prepass;
    const std::vector<EntityJob> walls(model_jobs().begin(), model_jobs().begin() + 2);
    tessik::core::EntityDecoder decoder(MODEL);
    EXPECT_EQ(apply_opening_filter(walls, prepass.inputs(), decoder, 1).void_index,
              prepass.void_index);
}

const EntityJob& job_of(std::uint32_t id) {
    for (const EntityJob& job : model_jobs())
        if (job.express_id == id) return job;
    static const EntityJob none;
    return none;
}

TEST(OpeningFilter, OpacityFromStylesMaterialsAndColour) {
    tessik::core::EntityDecoder decoder(MODEL);
    const Rgba opaque{0.5f, 0.5f, 0.5f, 1.0f};
    const Rgba clear{0.5f, 0.5f, 0.5f, 0.6f};
    struct Case {
        const char* what;
        IdMap<GeometryStyleInfo> styles;
        IdMap<std::vector<Rgba>> materials;
        bool opaque;
    };
    const Case cases[] = {
        {"unstyled, no materials, opaque type colour", {}, {}, true},
        {"its one item styled with alpha 0.6", {{305, {std::nullopt, clear}}}, {}, false},
        {"a style named as glass", {{305, {"Verglasung", opaque}}}, {}, false},
        {"styled opaque, materials partly clear: materials are not asked",
         {{305, {std::nullopt, opaque}}},
         {{300, {opaque, clear}}},
         true},
        {"unstyled with a clear material", {}, {{300, {opaque, clear}}}, false},
        {"unstyled with opaque materials", {}, {{300, {opaque}}}, true},
        {"alpha NaN is opaque",
         {{305, {std::nullopt, Rgba{0, 0, 0, std::numeric_limits<float>::quiet_NaN()}}}},
         {},
         true},
    };
    const IdMap<std::vector<std::uint32_t>> voids;
    const IdMap<std::uint32_t> fillings;
    for (const Case& c : cases)
        EXPECT_EQ(is_opaque_opening(job_of(300), {voids, fillings, c.styles, c.materials}, decoder),
                  c.opaque)
            << c.what;

    EntityJob broken = job_of(300);
    broken.start = MODEL.find("#900=");
    broken.end = MODEL.find(";\n", broken.start) + 1;
    EXPECT_TRUE(is_opaque_opening(broken, {voids, fillings, {}, {}}, decoder))
        << "a record that does not decode is skipped";
}

// A door whose geometry is a chain of mapped items 40 deep: nothing below depth 31 is walked,
// so no geometry is seen and the job colour and materials decide.
TEST(OpeningFilter, DeepMappedItemsAreNotWalked) {
    std::string records = "#1=IFCDOOR('d',$,'Deep',$,$,$,#2,$,$);\n"
                          "#2=IFCPRODUCTDEFINITIONSHAPE($,$,(#3));\n"
                          "#3=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#1000));\n";
    for (int level = 0; level < 40; ++level) {
        const int item = 1000 + 3 * level;
        records += "#" + std::to_string(item) + "=IFCMAPPEDITEM(#" + std::to_string(item + 1) +
                   ",$);\n#" + std::to_string(item + 1) + "=IFCREPRESENTATIONMAP($,#" +
                   std::to_string(item + 2) + ");\n#" + std::to_string(item + 2) +
                   "=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#" +
                   std::to_string(item + 3) + "));\n";
    }
    records += "#1120=IFCEXTRUDEDAREASOLID($,$,$,1.);\n";
    const std::string file = ifc_file(records);
    tessik::core::EntityDecoder decoder(file);
    const std::vector<EntityJob> jobs = scan_entities(file, {}, decoder, nullptr, false).jobs;
    ASSERT_EQ(jobs.size(), 1u);
    const IdMap<std::vector<std::uint32_t>> voids;
    const IdMap<std::uint32_t> fillings;
    // Styled clear, the solid would keep the door if it were reached.
    const IdMap<GeometryStyleInfo> styles{{1120, {std::nullopt, Rgba{1, 1, 1, 0.2f}}}};
    EXPECT_TRUE(is_opaque_opening(jobs[0], {voids, fillings, styles, {}}, decoder));
    const IdMap<std::vector<Rgba>> clear{{1, {Rgba{1, 1, 1, 0.5f}}}};
    EXPECT_FALSE(is_opaque_opening(jobs[0], {voids, fillings, styles, clear}, decoder));
}

// Through the whole pipeline: the dropped doors and windows deliver no mesh and are listed as
// left out; opening elements and everything else are meshed in every mode.
TEST(OpeningFilter, ProcessDeliversWhatTheModeKeeps) {
    const std::pair<std::uint8_t, std::set<std::uint32_t>> cases[] = {
        {0, {100, 200, 300, 400, 500, 600, 700}},
        {1, {100, 200, 600}},
        {2, {100, 200, 400, 500, 600}},
    };
    for (const auto& [mode, delivered] : cases) {
        ProcessingRequest request;
        request.opening_filter = mode;
        RecordingSink sink;
        const ProcessingResult r = process(MODEL, request, sink);
        std::set<std::uint32_t> ids;
        for (const MeshData& m : sink.meshes) ids.insert(m.express_id);
        EXPECT_EQ(ids, delivered) << int(mode);
        std::set<std::uint32_t> left_out;
        if (r.stats.diagnostics)
            for (const auto& u : r.stats.diagnostics->unmeshed_products)
                if (u.reason == "left out by the opening filter") {
                    left_out.insert(u.express_id);
                    // The entry names the product, although its job never meshed it.
                    EXPECT_EQ(u.global_id, "g" + std::to_string(u.express_id));
                }
        EXPECT_EQ(left_out.size() + delivered.size(), 7u) << int(mode);
    }
}

} // namespace
