// Instanced groups built from the engine's template meshes and instance records: templates and
// occurrences by geometry id, the occurrence records (matrix, colour, slot, sphere), the
// transparency rule, the fit samples and the scale the upload encodes templates for. And, on the
// sample models, that the templates placed by their records land where the flat load puts the
// same geometry.
#include "ifc_engine/run.hpp"
#include "native_renderer/instanced_groups.hpp"
#include "native_renderer/world_frame.hpp"
#include "saves_support.hpp"
#include "support/shared_paths.hpp"

#include <tessik/processing/processor.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

namespace quovix::native_renderer::model {
namespace {

namespace fs = std::filesystem;
namespace tp = tessik::processing;
using tessik::geometry::u128;

// Row by row, as the engine's records store it, so the translation sits at indices 3, 7 and 11.
// The renderer's own matrices are stored by column and keep it at 12, 13 and 14.
constexpr std::array<float, 16> IDENTITY_ROWS{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A unit right triangle in the xy plane (or a mesh without indices), instanced under `source`.
tp::MeshData template_mesh(std::uint32_t source, std::uint32_t express,
                           std::array<double, 3> origin = {0, 0, 0}, bool indexed = true) {
    tp::MeshData m;
    m.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    // Without indices the positions are still there, so the mesh is found as a template but has no
    // triangles to draw.
    if (indexed) m.indices = {0, 1, 2};
    m.origin = origin;
    m.color = {0.5f, 0.25f, 1.0f, 1.0f};
    m.express_id = express;
    tessik::geometry::InstanceBinding binding;
    // This id ties a mesh to its occurrences: it has to equal the template_key that occurrence()
    // writes.
    binding.source_id = source;
    binding.template_ = 1;
    m.instance_block = binding;
    return m;
}

// An occurrence of `source` moved by (dx, 0, 0), with the given alpha.
tp::InstanceRecord occurrence(std::uint32_t source, std::uint32_t express, float dx = 0,
                              float alpha = 1.0f) {
    tp::InstanceRecord r;
    r.transform = IDENTITY_ROWS;
    // Last entry of the first row, the x translation.
    r.transform[3] = dx;
    r.color = {0.2f, 0.4f, 0.6f, alpha};
    r.template_key = u128(source);
    r.express_id = express;
    r.ifc_type_name = "IFCCOLUMN";
    return r;
}

// Slots 1, 2, ... in the order asked, remembering who asked.
struct Slots {
    std::vector<std::uint32_t> asked;
    // The returned function points back at this object, so a Slots must outlive the build that
    // uses it. The slot is the list's size after the request is added, so the first one is 1 and 0
    // is not handed out.
    SlotOf function() {
        return [this](std::uint32_t express) {
            asked.push_back(express);
            return static_cast<std::uint32_t>(asked.size());
        };
    }
};

std::vector<InstancedGroup> build(const std::vector<tp::MeshData>& meshes,
                                  const std::vector<tp::InstanceRecord>& records, Slots& slots,
                                  std::array<double, 3> anchor = {0, 0, 0}) {
    // With the identity frame the anchor is the one thing that shifts coordinates, which keeps the
    // expected numbers easy to work out by hand.
    return build_instanced_groups_in_frame(meshes, records, anchor, WorldFrame::identity(),
                                           slots.function());
}

TEST(InstancedGroups, TheFirstMeshOfAnIdIsItsTemplateAndGroupsComeInIdOrder) {
    std::vector<tp::MeshData> meshes{template_mesh(9, 100, {5, 0, 0}),
                                     template_mesh(9, 101, {50, 0, 0}), template_mesh(3, 102)};
    // Twice the size and at origin 50: if this mesh replaced the first, the x checked below would
    // be 2 + 50 - 1 = 51 and not 5.
    meshes[1].positions = {0, 0, 0, 2, 0, 0, 0, 2, 0}; // a later mesh of id 9: ignored
    Slots slots;
    const auto groups = build(
        meshes, {occurrence(9, 200), occurrence(3, 201), occurrence(9, 202, 4)}, slots, {1, 0, 0});
    ASSERT_EQ(groups.size(), 2u);
    // Id 3 first; id 9's occurrences in input order.
    // Slots are taken group by group.
    EXPECT_EQ(groups[0].slots, std::vector<std::uint32_t>{1});
    EXPECT_EQ(groups[1].slots, (std::vector<std::uint32_t>{2, 3}));
    // The records came in as 200, 201, 202. Id 3 is built first and takes 201, then id 9 takes 200
    // and 202, so slot numbers follow the groups and not the input.
    EXPECT_EQ(slots.asked, (std::vector<std::uint32_t>{201, 200, 202}));
    // The first mesh of id 9, relative to the anchor: origin 5, minus 1.
    const InstancedGroup& g = groups[1];
    ASSERT_EQ(g.template_vertices.size(), 3u);
    // The corner's local x of 1 plus the origin 5 minus the anchor 1.
    EXPECT_EQ(g.template_vertices[1].position, (std::array<float, 3>{5, 0, 0}));
    // Channels are rounded, not cut off: 0.5 x 255 = 127.5 becomes 128 and 0.25 x 255 = 63.75
    // becomes 64.
    EXPECT_EQ(g.template_vertices[0].color, (std::array<std::uint8_t, 4>{128, 64, 255, 255}));
    // A template is shared by its occurrences, so its vertices carry no slot. The slot comes from
    // each occurrence's record.
    EXPECT_EQ(g.template_vertices[0].slot, 0u);
    EXPECT_EQ(g.template_indices, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_FALSE(g.edge_indices.empty()) << "a lone triangle's sides are open edges";
    // The second occurrence: 4 m along x in mesh coordinates, the same relative to the anchor.
    ASSERT_EQ(g.opaque.size(), 2u);
    // Index 12 is the x translation in column order, where the record had it at index 3. Moving to
    // anchor-relative coordinates changes nothing here, because without rotation or scale the
    // anchor cancels out.
    EXPECT_FLOAT_EQ(g.opaque[1].model[12], 4.0f);
    EXPECT_EQ(g.opaque[1].slot, 3u);
    // The record's colour applies, not the template's.
    EXPECT_EQ(g.opaque[1].color, (std::array<float, 4>{0.2f, 0.4f, 0.6f, 1.0f}));
    // The template spans x 4..5 and y 0..1; its centre moves with the occurrence.
    EXPECT_FLOAT_EQ(g.opaque[1].sphere[0], 4.5f + 4.0f);
    // Half the diagonal of the 1 by 1 bounds, about 0.707.
    EXPECT_FLOAT_EQ(g.opaque[1].sphere[3], 0.5f * std::sqrt(2.0f));
    // The query geometry places the template at each occurrence.
    ASSERT_EQ(g.geometry.instances.size(), 2u);
    // The template starts at x = 4 after the anchor and the occurrence adds 4.
    EXPECT_FLOAT_EQ(g.geometry.instances[1].min[0], 8.0f);
}

TEST(InstancedGroups, OccurrencesWithoutATemplateMakeNoGroupAndTakeNoSlot) {
    Slots slots;
    const auto groups =
        build({template_mesh(1, 100)}, {occurrence(2, 200), occurrence(2, 201)}, slots);
    EXPECT_TRUE(groups.empty());
    // The template is looked up before any slot is asked for, so unmatched records leave no gap in
    // the numbering.
    EXPECT_TRUE(slots.asked.empty());
}

TEST(InstancedGroups, ATemplateWithoutIndicesIsSkippedButItsOccurrencesGetSlots) {
    Slots slots;
    const auto groups = build({template_mesh(1, 100, {0, 0, 0}, false)},
                              {occurrence(1, 200), occurrence(1, 201)}, slots);
    EXPECT_TRUE(groups.empty());
    // Unlike an unknown id, a template that is found but has no triangles uses up slots 1 and 2
    // although no group comes back. Code that counts slots cannot assume that each belongs to a
    // group.
    EXPECT_EQ(slots.asked, (std::vector<std::uint32_t>{200, 201}));
}

TEST(InstancedGroups, AlphaBelowPointNineNineIsTransparentAndAlphaIsClamped) {
    struct Case {
        float alpha;
        bool transparent;
        float stored;
    };
    // The limit itself counts as opaque: 0.99 stays out of the transparent list and 0.98 goes in.
    // Values outside 0..1 are stored at the nearer end, so 1.5 becomes an opaque 1.0 and -0.5 a
    // transparent 0.0.
    for (const Case c :
         {Case{0.98f, true, 0.98f}, Case{0.99f, false, 0.99f}, Case{1.0f, false, 1.0f},
          Case{1.5f, false, 1.0f}, Case{-0.5f, true, 0.0f}}) {
        Slots slots;
        const auto groups = build({template_mesh(1, 100)}, {occurrence(1, 200, 0, c.alpha)}, slots);
        ASSERT_EQ(groups.size(), 1u) << c.alpha;
        const auto& list = c.transparent ? groups[0].transparent : groups[0].opaque;
        ASSERT_EQ(list.size(), 1u) << c.alpha;
        // The other list must be empty, or the occurrence would be drawn twice.
        EXPECT_EQ((c.transparent ? groups[0].opaque : groups[0].transparent).size(), 0u);
        EXPECT_EQ(list[0].color[3], c.stored) << c.alpha;
    }
}

TEST(InstancedGroups, FitSamplesAreTheFirstAndEveryKthCentreOpaqueFirst) {
    struct Case {
        std::size_t occurrences;
        std::size_t samples;
        std::size_t stride;
    };
    // The stride is the count divided by 64, rounded up, which keeps the samples at 64 or fewer:
    // 1000 / 64 gives 16 and then 63 samples, while 65 already needs stride 2 and drops to 33.
    for (const Case c : {Case{1000, 63, 16}, Case{64, 64, 1}, Case{65, 33, 2}, Case{1, 1, 1}}) {
        EXPECT_EQ(fit_sample_stride(c.occurrences), c.stride);
        std::vector<tp::InstanceRecord> records;
        // Every third occurrence transparent: the samples still walk opaque, then transparent.
        for (std::size_t i = 0; i < c.occurrences; ++i)
            records.push_back(
                occurrence(1, 1000 + std::uint32_t(i), float(i), i % 3 == 2 ? 0.5f : 1.0f));
        Slots slots;
        const auto groups = build({template_mesh(1, 100)}, records, slots);
        ASSERT_EQ(groups.size(), 1u);
        const InstancedGroup& g = groups[0];
        ASSERT_EQ(g.fit_samples.size(), c.samples) << c.occurrences;
        // Rebuilds the order the samples are expected to follow. With 65 occurrences 44 are
        // opaque, so sample 22 falls on entry 44, the first transparent one, which was the third
        // record in the input.
        std::vector<const InstanceRaw*> walk;
        for (const auto& r : g.opaque) walk.push_back(&r);
        for (const auto& r : g.transparent) walk.push_back(&r);
        // Each occurrence was moved by its own index, so the centre's x alone identifies which one
        // was sampled.
        for (std::size_t s = 0; s < g.fit_samples.size(); ++s)
            EXPECT_EQ(g.fit_samples[s][0], walk[s * c.stride]->sphere[0]) << s;
    }
}

TEST(InstancedGroups, AMirroredOccurrenceKeepsAPositiveRadius) {
    tp::InstanceRecord mirrored = occurrence(1, 200);
    mirrored.transform[0] = -2.0f; // x mirrored and doubled
    Slots slots;
    const auto groups = build({template_mesh(1, 100)}, {mirrored}, slots);
    ASSERT_EQ(groups.size(), 1u);
    // The radius grows by the length of the longest axis, 2, and not by the signed entry -2. The
    // result of about 1.41 also covers the y direction, which was not scaled.
    EXPECT_FLOAT_EQ(groups[0].opaque[0].sphere[3], 2.0f * 0.5f * std::sqrt(2.0f));
}

TEST(InstancedGroups, TheScaleIsTheLargestFrobeniusNormAndNeverBelowOne) {
    // A uniform scale s has the norm s times the root of 3. The translation 7, 8, 9 is there to
    // show up in the result if it were ever counted in.
    const auto raw = [](float s) {
        InstanceRaw r;
        r.model = {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 7, 8, 9, 1};
        return r;
    };
    const std::vector<InstanceRaw> identity{raw(1.0f)}, doubled{raw(2.0f)}, small{raw(0.1f)},
        nan{raw(std::nanf(""))}, none;
    EXPECT_FLOAT_EQ(occurrence_scale(identity, none), std::sqrt(3.0f));
    EXPECT_FLOAT_EQ(occurrence_scale(none, doubled), 2.0f * std::sqrt(3.0f));
    EXPECT_FLOAT_EQ(occurrence_scale(identity, doubled), 2.0f * std::sqrt(3.0f));
    // 0.1 gives about 0.17, which is raised to 1, and the NaN matrix is passed over instead of
    // spreading into the result.
    EXPECT_EQ(occurrence_scale(small, nan), 1.0f);
    // Without occurrences the answer is the same lower bound, so a caller can use it without a
    // special case.
    EXPECT_EQ(occurrence_scale(none, none), 1.0f);
}

// ---- the sample models ---------------------------------------------------------------------

struct Run {
    // Copies of what one engine run produced, kept together with the frame needed to turn mesh
    // coordinates into world positions.
    std::vector<tp::MeshData> meshes;
    std::vector<tp::InstanceRecord> instances;
    WorldFrame frame;
};

// Loads one model with or without instancing, so the two results can be compared. It gives nothing
// when the engine reports a frame that from_basis rejects, and falls back to the identity when no
// frame is reported.
std::optional<Run> run_engine(const fs::path& path, bool instancing) {
    const std::string bytes = saves_test::read_file(path);
    // Declared before the sink, which keeps its address, and read after process() has returned.
    std::optional<std::array<double, 16>> frame_matrix;
    ifc_engine::run::Sink sink([](std::span<const tp::MeshData>, std::size_t, std::size_t) {},
                               &frame_matrix);
    tp::ProcessingRequest request;
    request.instancing = instancing;
    // The sink's mesh callback drops what it receives, so the meshes have to come back in the
    // result.
    request.keep_meshes = true;
    tp::ProcessingResult result = tp::process(bytes, request, sink);
    Run run;
    // Both branches need one type, so the identity is wrapped in the same expected that from_basis
    // returns.
    auto frame = frame_matrix ? WorldFrame::from_basis(*frame_matrix)
                              : std::expected<WorldFrame, std::string>(WorldFrame::identity());
    if (!frame) return std::nullopt;
    run.frame = *frame;
    run.meshes = std::move(result.meshes);
    run.instances = std::move(result.instances);
    return run;
}

// Every mesh vertex's world position (the flat load's).
void add_flat(std::vector<std::array<double, 3>>& out, const std::vector<tp::MeshData>& meshes,
              const WorldFrame& frame) {
    // Positions are packed as x, y, z. Writing the bound as k + 2 < size avoids size - 2, which
    // would wrap for an empty mesh. Each float is widened before the origin is added, so a large
    // origin does not eat up the small local digits.
    for (const tp::MeshData& m : meshes)
        for (std::size_t k = 0; k + 2 < m.positions.size(); k += 3)
            out.push_back(frame.world({double(m.positions[k]) + m.origin[0],
                                       double(m.positions[k + 1]) + m.origin[1],
                                       double(m.positions[k + 2]) + m.origin[2]}));
}

double nearest(const std::vector<std::array<double, 3>>& points, const std::array<double, 3>& p) {
    // With no points the result stays infinite, so an empty load fails the distance check instead
    // of passing it. The search compares against each point in turn, which suits small sample
    // models.
    double best = INFINITY;
    for (const auto& q : points)
        best = std::min(best, std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]));
    return best;
}

// One model file and whether the engine is expected to produce instance records for it.
struct Sample {
    const char* file;
    bool repeated; // a source placed more than once, which the engine instances
};
class InstancedSamples : public ::testing::TestWithParam<Sample> {};

TEST_P(InstancedSamples, PlacedTemplatesLandWithinATenthOfAMillimetreOfTheFlatLoad) {
    const fs::path path = test_support::shared_ifc_dir() / "samples-ifc4x3" / GetParam().file;
    // Models that are not present skip the test, so a run without them reports a skip and not a
    // failure.
    if (!fs::exists(path)) GTEST_SKIP() << "no sample model at " << path;
    const auto flat_run = run_engine(path, false);
    const auto instanced_run = run_engine(path, true);
    ASSERT_TRUE(flat_run && instanced_run);
    // Checked first, because without records the rest would just compare two flat loads and say
    // nothing about instancing.
    EXPECT_EQ(!instanced_run->instances.empty(), GetParam().repeated);

    std::vector<std::array<double, 3>> flat;
    add_flat(flat, flat_run->meshes, flat_run->frame);
    std::uint64_t flat_triangles = 0;
    for (const tp::MeshData& m : flat_run->meshes) flat_triangles += m.indices.size() / 3;

    // The instanced load: the meshes delivered (templates among them), then each template at
    // each of its occurrences through its record, decoded as the shader does.
    const std::array<double, 3> anchor{1.5, -2.25, 0.75};
    std::uint32_t next = 0;
    const auto groups = build_instanced_groups_in_frame(
        instanced_run->meshes, instanced_run->instances, anchor, instanced_run->frame,
        [&](std::uint32_t) { return ++next; });
    EXPECT_EQ(!groups.empty(), GetParam().repeated);
    std::vector<std::array<double, 3>> decoded;
    // The delivered meshes count once as they stand, and the records add the further placements. A
    // source placed three times would give one mesh and two records.
    add_flat(decoded, instanced_run->meshes, instanced_run->frame);
    std::uint64_t triangles = 0;
    for (const tp::MeshData& m : instanced_run->meshes) triangles += m.indices.size() / 3;
    for (const InstancedGroup& g : groups) {
        // Each occurrence stands for a full copy of the template's triangles.
        triangles += g.occurrence_count() * (g.template_indices.size() / 3);
        for (const auto* list : {&g.opaque, &g.transparent})
            for (const InstanceRaw& r : *list)
                for (const vertex::SceneVertex& v : g.template_vertices) {
                    std::array<double, 3> p{};
                    // The matrix is stored by column, so row r reads entries r, 4 + r, 8 + r and
                    // 12 + r. Adding the anchor undoes the shift made when the group was built.
                    // The frame is not applied again, because the build already received it.
                    for (int row = 0; row < 3; ++row)
                        p[row] = double(r.model[row]) * v.position[0] +
                                 double(r.model[4 + row]) * v.position[1] +
                                 double(r.model[8 + row]) * v.position[2] +
                                 double(r.model[12 + row]) + anchor[row];
                    decoded.push_back(p);
                }
    }
    // The distance checks below cannot see duplicates, since a template drawn twice in one place
    // lands on valid points. The triangle count catches that.
    EXPECT_EQ(triangles, flat_triangles) << "the same triangles, flat or instanced";
    // Both directions are needed: this one finds decoded points where the flat load has none, and
    // the next finds flat geometry that the instanced load lost.
    for (const auto& p : decoded) ASSERT_LE(nearest(flat, p), 1e-4) << p[0] << " " << p[1];
    for (const auto& p : flat) ASSERT_LE(nearest(decoded, p), 1e-4) << p[0] << " " << p[1];
}

// The first model yields no records, so it checks that turning instancing on leaves such a model
// unchanged. The second one exercises the placement through records.
INSTANTIATE_TEST_SUITE_P(MappedShapes, InstancedSamples,
                         ::testing::Values(Sample{"mapped-shape-with-transformation.ifc", false},
                                           Sample{"mapped-shape-with-multiple-items.ifc", true}));

} // namespace
} // namespace quovix::native_renderer::model
