// The frame of a run, the request's chunk sizes and the sink's defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tessik/processing/processor.hpp"

namespace {

using namespace tessik::processing;

// Checks how a run's frame is chosen from a site matrix and an offset, how chunk sizes are
// adjusted, and which sink calls a run makes. Matrices are 16 numbers by columns, so the two
// arguments here land in the rotation part at index 1 and the x translation at index 12. Frame
// kind 0 uses the site's rotation, 1 only an offset and 2 neither. The sink tests run process on
// an empty text, or call an OnBatch adapter directly.
std::vector<double> site_with(double m1, double tx) {
    std::vector<double> s = {1, m1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, tx, 0, 0, 1};
    return s;
}

// A rotated site decides first unless it is skipped, then a nonzero offset, and otherwise the kind
// is 2. A site's own translation does not count, so a site moved by 50 with zero offset is still
// kind 2.
TEST(MeshFrameParts, KindFollowsRotationThenOffset) {
    const std::vector<double> translated = site_with(0, 50);
    const std::vector<double> rotated = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 50, 60, 0, 1};
    // A rotation error of 5e-10 still counts as no rotation, whereas the offset 2e-9 in the cases
    // below already counts as an offset.
    const std::vector<double> nearly = site_with(5e-10, 50);
    // One number short of a full matrix, so it is treated like no site.
    const std::vector<double> short_site(15, 0.0);
    struct Case {
        const char* name;
        bool skip;
        std::array<double, 3> offset;
        const std::vector<double>* site;
        std::uint64_t kind;
    };
    const Case cases[] = {
        {"translated site, zero offset", false, {0, 0, 0}, &translated, 2},
        {"tiny offset", false, {0, 0, 2e-9}, &translated, 1},
        {"rotated site, zero offset", false, {0, 0, 0}, &rotated, 0},
        {"rotated site skipped", true, {0, 0, 0}, &rotated, 2},
        {"rotated site skipped with offset", true, {1, 0, 0}, &rotated, 1},
        {"rotation within tolerance", false, {0, 0, 0}, &nearly, 2},
        {"short site counts as absent", false, {0, 0, 0}, &short_site, 2},
        {"no site", false, {0, 0, 0}, nullptr, 2},
    };
    for (const Case& c : cases) {
        std::optional<std::span<const double>> site;
        if (c.site) site = std::span<const double>(*c.site);
        EXPECT_EQ(MeshFrame::from_parts(c.skip, c.offset, site).kind(), c.kind) << c.name;
    }
}

TEST(MeshFrameParts, WorldMatrixUsesTheOffsetNotTheSiteTranslation) {
    const std::vector<double> rotated = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 50, 60, 0, 1};
    const MeshFrame frame =
        MeshFrame::from_parts(false, {1, 2, 3}, std::span<const double>(rotated));
    ASSERT_EQ(frame.kind(), 0u);
    const auto m = frame.world_matrix();
    // The rotation columns come from the site, but its translation 50, 60, 0 gives way to the
    // offset 1, 2, 3.
    const std::array<double, 16> expected = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    EXPECT_EQ(m, expected);

    const MeshFrame offset_only{OffsetFrame{{4, 5, 6}}};
    EXPECT_EQ(offset_only.world_matrix()[13], 5.0);
    EXPECT_EQ(MeshFrame{}.world_matrix(), tessik::geometry::math::IDENTITY4);

    // A kind-0 payload whose rotation is off by less than the tolerance gets the exact identity.
    SiteFrame nearly;
    // Index 1 is read back as exactly 0 while the translation 7, 8, 9 is kept.
    nearly.payload = {1, 5e-10, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1};
    const auto exact = MeshFrame{nearly}.world_matrix();
    EXPECT_EQ(exact[1], 0.0);
    EXPECT_EQ(exact[12], 7.0);
}

// Comparisons with NaN are false, so a check that only looks for deviations above the tolerance
// would take this matrix for the identity.
TEST(MeshFrameParts, NanRotationIsNotIdentity) {
    std::vector<double> site = site_with(std::nan(""), 0);
    EXPECT_FALSE(rotation_is_identity(site));
}

TEST(RequestSizes, ChunkSizesAsThePipelineUsesThem) {
    struct Case {
        std::size_t first, later, first_used, later_used;
    };
    // A size of zero is raised to 1, and later chunks are never smaller than the first: 50 and 10
    // give 50 and 50.
    const Case cases[] = {{0, 0, 1, 1}, {0, 5, 1, 5}, {128, 2048, 128, 2048}, {50, 10, 50, 50}};
    for (const Case& c : cases) {
        ProcessingRequest r;
        r.first_batch_size = c.first;
        r.batch_size = c.later;
        EXPECT_EQ(r.effective_first_batch_size(), c.first_used);
        EXPECT_EQ(r.effective_batch_size(), c.later_used);
    }
}

TEST(RequestSizes, BuildersReplaceSharedMembers) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    ProcessingRequest r = ProcessingRequest{}.with_cancel(flag);
    EXPECT_EQ(r.cancel, flag);
    // The two owners are the local pointer and the request, so the temporary request has left no
    // extra copy behind. Setting null must then release the request's share.
    EXPECT_EQ(flag.use_count(), 2);
    r = std::move(r).with_cancel(nullptr);
    EXPECT_EQ(flag.use_count(), 1);
}

struct RecordingSink : ProcessingSink {
    int frames = 0, audits = 0, batches = 0;
    void on_frame(const FrameInfo&) override { ++frames; }
    std::shared_ptr<ProductGeometryAudit> product_geometry_audit() override {
        ++audits;
        return nullptr;
    }
    void on_batch(std::span<const MeshData>, std::size_t, std::size_t) override { ++batches; }
};

TEST(ProcessingSinkCalls, EmptyFilterSeesFrameAndAuditButNoBatch) {
    ProcessingRequest request;
    // The filter is present but empty, which is not the same as having none: it admits no id.
    request.id_filter = std::make_shared<const std::unordered_set<std::uint32_t>>();
    request.keep_meshes = true;
    RecordingSink sink;
    const ProcessingResult result = process("", request, sink);
    EXPECT_EQ(sink.frames, 1);
    EXPECT_EQ(sink.audits, 1);
    EXPECT_EQ(sink.batches, 0);
    EXPECT_TRUE(result.meshes.empty());
    EXPECT_EQ(result.metadata.frame.kind(), 2u);
    EXPECT_EQ(result.stats.frame_kind, 2);
}

TEST(ProcessingSinkCalls, OnBatchPassesOnlyTheMeshes) {
    std::size_t seen = 0;
    OnBatch sink([&](std::span<const MeshData> meshes) { seen += meshes.size(); });
    std::vector<MeshData> batch(3);
    // Calls go through the base class, as a run would make them. The frame and audit calls reach
    // the defaults, which do nothing and return null.
    ProcessingSink& as_sink = sink;
    as_sink.on_frame(FrameInfo{});
    EXPECT_EQ(as_sink.product_geometry_audit(), nullptr);
    // The counts 3 and 9 are dropped by the adapter; the callback sees only the three meshes.
    as_sink.on_batch(batch, 3, 9);
    EXPECT_EQ(seen, 3u);
}

} // namespace
