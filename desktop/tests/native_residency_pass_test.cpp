// The per-frame residency pass on the recording fake: the detail-level rules, the margin test and
// the settings' readings as pure functions; and through the renderer, with a settable clock and
// the spill file of this process, the budget admission of uploads, eviction within its time cap,
// reload within its byte cap (from the reader thread, or read directly in the forced pass), read
// failures, pinned bytes, warm detail, the point-chunk admission and the forced pass's answers.
#include "env_support.hpp"
#include "native_renderer/load_state.hpp"
#include "native_renderer/picking/scene_geometry.hpp"
#include "native_renderer/protocol.hpp"
#include "native_renderer/residency_pass.hpp"
#include "native_residency/stats.hpp"
#include "native_upload_support.hpp"
#include "renderer_settings/store.hpp"
#include "runtime/oneshot.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <numbers>
#include <thread>

namespace quovix::native_renderer::upload_test {
namespace {

namespace rp = residency_pass;
namespace nres = native_residency;
using namespace std::chrono_literals;
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
// The reading expected of the margin for "inf" and for "1e40", which lies beyond the largest float
// of about 3.4e38.
constexpr float INF = std::numeric_limits<float>::infinity();

// ---- pure pieces -------------------------------------------------------------------------------

TEST(ResidencyLevels, TheWantedLevelFollowsTheSizeLimitWithHysteresisTowardsFinerDetail) {
    // Hysteresis works in one direction. With limit 9 the choice jumps from index 0 straight to 2,
    // but from index 2 it goes finer only when that level's threshold passes 1.25 times the limit:
    // 8 stays under 8.75 at limit 7 and exceeds 7.5 at limit 6. Without the delay, a limit that
    // wavers around 8 would switch levels from frame to frame.
    const std::vector<float> thresholds{0.0f, 2.0f, 8.0f};
    struct Case {
        const char* name;
        std::optional<std::size_t> previous;
        float limit;
        std::size_t wanted;
    };
    for (const Case& c : {
             Case{"none wanted: the highest threshold within the limit", std::nullopt, 7, 1},
             Case{"level 2 stays while 8 <= 1.25 x 7", 2, 7, 2},
             Case{"level 2 gives way once 8 > 1.25 x 6", 2, 6, 1},
             Case{"a small limit wants full detail", std::nullopt, 1, 0},
             Case{"coarser detail comes at once", 0, 9, 2},
             Case{"a limit of 0 takes only threshold 0", 1, 0, 0},
             Case{"a previous index past the run counts as none", 7, 7, 1},
         })
        EXPECT_EQ(rp::wanted_level(thresholds, c.previous, c.limit), c.wanted) << c.name;
    // Even the lowest threshold, 5, is above the limit of 1, so the search finds nothing. The
    // answer must still be a valid index, and it is the first one.
    EXPECT_EQ(rp::wanted_level(std::vector<float>{5.0f, 6.0f}, std::nullopt, 1.0f), 0u)
        << "no threshold within the limit: full detail";
}

TEST(ResidencyLevels, TheDrawnLevelIsTheFirstFromTheWantedOnWithGeometryElseTheNearestBelow) {
    // `has` tells, level by level, whether there is geometry to draw, and `choice` is the wanted
    // index. The search goes upwards from `choice` to the end before it turns back down, so
    // distance does not decide: in the last case level 3 wins over level 0, though 0 is nearer to
    // 1.
    struct Case {
        const char* name;
        std::vector<bool> has;
        std::size_t choice;
        std::size_t drawn;
    };
    for (const Case& c : {
             Case{"the wanted level itself", {true, true, true}, 1, 1},
             Case{"the next level after it", {false, false, true}, 1, 2},
             Case{"the nearest below when none follows", {true, true, false, false}, 2, 1},
             Case{"nothing has geometry: the wanted one", {false, false, false}, 1, 1},
             Case{"following levels come before lower ones", {true, false, false, true}, 1, 3},
         })
        EXPECT_EQ(rp::drawn_level(c.has, c.choice), c.drawn) << c.name;
}

TEST(ResidencyLevels, AGroupsFarLevelKeepsThePreviousOneOnlyWithinTheHysteresis) {
    // Unlike wanted_level, this choice may be empty, which means the template is drawn. The same
    // factor of 1.25 holds a coarser previous level: at limit 0.75 the bound is 0.9375, so 0.9
    // stays; at 0.5 it is 0.625, so 0.9 gives way to 0.3, index 1. At 0.05 the bound is 0.0625,
    // which not even 0.1 meets.
    const std::vector<float> thresholds{0.1f, 0.3f, 0.9f};
    struct Case {
        const char* name;
        std::optional<std::size_t> previous;
        float limit;
        std::optional<std::size_t> level;
    };
    for (const Case& c : {
             Case{"below every threshold: the template", std::nullopt, 0.05f, std::nullopt},
             Case{"the highest within the limit", std::nullopt, 0.5f, 1},
             Case{"a coarser choice replaces the previous", 0, 0.5f, 1},
             Case{"the previous stays within 1.25 x the limit", 2, 0.75f, 2},
             Case{"and gives way beyond it", 2, 0.5f, 1},
             Case{"back to the template once beyond it", 1, 0.05f, std::nullopt},
         })
        EXPECT_EQ(rp::far_level_choice(thresholds, c.previous, c.limit), c.level) << c.name;
}

TEST(ResidencySettings, TheFarLevelPixelsAndTheMarginReadAsTheirRulesSay) {
    // One text goes through both parsers, whose rules differ. The pixel count is held to 0 to 16
    // and falls back to 1 for whatever is not finite; the margin has no upper bound, so "100"
    // stays 100 and infinity is kept, while "nan" gives 0. An empty text, a leading space or
    // trailing letters make the whole text unreadable and give both defaults, 1 and 0.6.
    struct Case {
        std::optional<std::string_view> text;
        float far_px;
        float margin;
    };
    for (const Case& c : {
             Case{std::nullopt, 1.0f, 0.6f},
             Case{"100", 16.0f, 100.0f},
             Case{"-3", 0.0f, 0.0f},
             Case{"-1", 0.0f, 0.0f},
             Case{"2.5", 2.5f, 2.5f},
             Case{"+4", 4.0f, 4.0f},
             Case{"", 1.0f, 0.6f},
             Case{" 3", 1.0f, 0.6f},
             Case{"3px", 1.0f, 0.6f},
             Case{"nan", 1.0f, 0.0f},
             Case{"inf", 1.0f, INF},
             Case{"1e40", 1.0f, INF},
         }) {
        // Shows an unset value as "(unset)", so that a failure message tells it apart from the
        // empty text, which is a case of its own.
        const std::string shown(c.text.value_or("(unset)"));
        EXPECT_EQ(rp::parse_far_lod_pixels(c.text), c.far_px) << shown;
        EXPECT_EQ(rp::parse_residency_margin(c.text), c.margin) << shown;
    }
}

// The camera of the tests: at `distance` from `target` along +x (yaw 0) or -x (yaw pi).
camera::Camera camera_at(Vec3 target, float distance, float yaw = 0.0f) {
    camera::Camera c;
    c.orthographic = false;
    c.target = target;
    c.distance = distance;
    c.yaw = yaw;
    // Level view: the eye has the target's height, so its place is the target moved by `distance`
    // along x and nothing else.
    c.pitch = 0.0f;
    c.fov_y = camera::DEFAULT_FOV_Y;
    return c;
}

TEST(ResidencyMargin, WhatCountsAsNearTheView) {
    // The eye at (10, 0, 0) looking down -x; 45 degrees of view each side at aspect 1.
    camera::Camera c = camera_at({0, 0, 0}, 10);
    // With 90 degrees of view the half-width at any depth equals the depth. At the origin, 10 in
    // front of the eye, the view ends at z = 10: a centre at z = 14 is 0.4 half-widths past the
    // edge, inside a margin of 0.6, and one at z = 40 is 3 half-widths past it. The centre at x =
    // 30 lies 20 behind the eye, where a margin of 0.6 does not reach.
    c.fov_y = std::numbers::pi_v<float> / 2.0f;
    const rp::Projection p = rp::projection(c, 1.0f, 600, 1.0f);
    struct Case {
        const char* name;
        Vec3 centre;
        float radius;
        float margin;
        bool near;
    };
    for (const Case& k : {
             Case{"the eye inside the sphere", {10, 0, 0}, 5, 0.0f, true},
             Case{"in the middle of the view", {0, 0, 0}, 1, 0.0f, true},
             Case{"beside the view, within the margin", {0, 0, 14}, 1, 0.6f, true},
             Case{"beside the view, without a margin", {0, 0, 14}, 1, 0.0f, false},
             Case{"far beside the view", {0, 0, 40}, 1, 0.6f, false},
             Case{"behind the eye", {30, 0, 0}, 1, 0.6f, false},
         })
        EXPECT_EQ(rp::margin_near(p, k.centre, k.radius, k.margin), k.near) << k.name;
}

TEST(ResidencyMargin, TheSizeLimitGrowsWithDistanceInPerspectiveAndIsFixedInOrthographic) {
    camera::Camera c = camera_at({0, 0, 0}, 10);
    const float t = std::tan(c.fov_y / 2.0f);
    // The last argument is the number of pixels a size limit stands for: 1 here and 4 for the
    // orthographic projection below. The height of 600 is what the limit is divided by; the aspect
    // of 1.5 does not enter the expected values.
    const rp::Projection p = rp::projection(c, 1.5f, 600, 1.0f);
    // One pixel of 600 covers 2 t / 600 per unit of distance.
    EXPECT_FLOAT_EQ(rp::size_limit(p, 300.0f), 300.0f * 2.0f * t / 600.0f);
    // Distance is measured to the sphere's surface: the eye is 10 from the centre, less the radius
    // of 1. With the eye inside the sphere the difference would be negative, so it is held at 0.
    EXPECT_FLOAT_EQ(rp::sphere_distance(p, {0, 0, 0}, 1.0f), 9.0f);
    EXPECT_EQ(rp::sphere_distance(p, {10, 0, 0}, 1.0f), 0.0f) << "inside: 0";
    c.orthographic = true;
    const rp::Projection o = rp::projection(c, 1.5f, 600, 4.0f);
    // In orthographic projection the distance passed in has no effect. The camera's own distance
    // of 10 takes its place, so the limit for 4 pixels is 4 x 2t x 10 / 600 at 1 as at 1000.
    EXPECT_FLOAT_EQ(rp::size_limit(o, 1.0f), rp::size_limit(o, 1000.0f));
    EXPECT_FLOAT_EQ(rp::size_limit(o, 1.0f), 4.0f * 2.0f * t * 10.0f / 600.0f);
}

// ---- the pass on the renderer ----------------------------------------------------------------

// A hand-made flat batch: `vertex_bytes` of vertices and one triangle of 32-bit indices (or
// none), with its record in the spill file unless `spilled` is false.
struct Entry {
    Vec3 centre{};
    float radius = 1.0f;
    // The default of 240 bytes is ten records of 24 bytes. With the 12 bytes of its triangle an
    // entry weighs 252, the number that returns in the byte counts expected below.
    std::uint64_t vertex_bytes = 240;
    // Together with `spilled` this sets what the pass can do: a resident entry with a record can
    // be evicted and come back, one without a record has to stay, and a non-resident one with a
    // record waits to be loaded.
    bool resident = true;
    bool spilled = true;
    bool indices = true;
    std::uint64_t lod_group = 0;
    float threshold = 0.0f;
};

// Where the tests look: the origin from +x; and away from it.
constexpr Vec3 IN_VIEW{0, 0, 0};
// Behind the eye that look_at_origin places at (10, 0, 0). After look_away the eye looks along +x
// and this point is in front of it, so the constant means what it says only for the first camera.
constexpr Vec3 OUT_OF_VIEW{100, 0, 0};

// Runs passes on a fake device under a clock the test controls. Call open_pass first: the camera,
// add_entry and the passes all use `renderer_`. The budget, the spill file and the byte counters
// belong to the process and outlive a renderer, so tests compare counters with a value read
// beforehand, and TearDown puts the budget back.
class ResidencyPass : public UploadFixture {
protected:
    void SetUp() override {
        UploadFixture::SetUp();
        // The budget below is the automatic one, which tests may set at will.
        ASSERT_EQ(std::getenv("QUOVIX_NATIVE_RENDERER_RESIDENCY"), nullptr);
        ASSERT_EQ(std::getenv("QUOVIX_NATIVE_D29_TEST"), nullptr);
        saved_budget_ = renderer_settings::AUTO_RESIDENCY_BYTES.load();
    }
    void TearDown() override {
        // The renderer goes first: it was given a pointer to the shell's app and a clock that
        // captures this fixture, so both have to be there while it shuts down.
        renderer_.reset();
        renderer_settings::AUTO_RESIDENCY_BYTES = saved_budget_;
        // send_points assigns slots in the entity index, which the process shares. Releasing the
        // model here keeps them from showing up in the next test.
        entities::shared_entity_index()->write()->release_model(POINTS_MODEL);
        UploadFixture::TearDown();
    }

    static constexpr std::uint32_t POINTS_MODEL = 4093;

    // Opens the renderer, begins the model that entries are added to and points the camera at the
    // origin. On failure it records the error and returns null, so callers assert on the result
    // before they go on. `read` replaces the function that fetches spill records; just the
    // held-read test passes one.
    NativeRenderer* open_pass(nres::ReadFn read = {}) {
        CreateOptions options;
        options.config.unlit = true;
        options.app = &shell_.app();
        // Each reading first moves time on by `step_` and then returns it. With a step of 0 time
        // stands still until a test sets `at_`, and with a step of 3 ms the second reading is
        // already past a cap of 2 ms.
        options.clock = [this] {
            at_ += step_;
            return at_;
        };
        options.residency_read = std::move(read);
        auto made = test_support::open_fake_renderer(plain_layout(800, 600), std::move(options));
        EXPECT_TRUE(made) << (made ? "" : made.error());
        if (!made) return nullptr;
        renderer_ = std::move(*made);
        renderer_->handle_model_command(model_command::Begin{
            .path = MODEL_PATH, .epoch = QUEUE_EPOCH.load(), .model_id = model_});
        // Tests that upload through the model path repeat this call and the camera afterwards, so
        // that their passes run from the known view whatever the upload did to it.
        renderer_->set_camera_placed(true);
        look_at_origin();
        return renderer_.get();
    }
    // A budget of 0 means no budget at all, so nothing is evicted and every upload is admitted. To
    // leave room for nothing, use 1.
    void set_budget(std::uint64_t bytes) { renderer_settings::AUTO_RESIDENCY_BYTES = bytes; }
    void look_at_origin() { renderer_->camera_state() = camera_at({0, 0, 0}, 10); }
    // The origin behind the eye.
    void look_away() {
        // The target is at x = 20 and the eye 10 before it, so the eye stays at (10, 0, 0), as in
        // look_at_origin, and merely turns round.
        renderer_->camera_state() = camera_at({20, 0, 0}, 10, std::numbers::pi_v<float>);
    }
    static float aspect() { return 800.0f / 600.0f; }
    void pass() { renderer_->update_residency(nullptr, aspect()); }
    // Passes until `done`, for at most 10 s of real time: the reader answers in its own time.
    bool passes_until(const std::function<bool()>& done) {
        // Real time, not `at_`: the test's clock may stand still, and a deadline measured with it
        // would then never come.
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < give_up) {
            // The pass comes before the question, so `done` judges the state a pass has left, and
            // at least one pass runs even if the condition held already.
            pass();
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // Adds the batch directly, without asking the budget: resident entries larger than the budget
    // can be set up this way, and the next pass has to deal with them. Returns the batch's index,
    // which holds as long as batches are only appended.
    std::size_t add_entry(const Entry& e) {
        const std::vector<std::uint8_t> vertices(e.vertex_bytes, 0x5a);
        const std::vector<std::uint8_t> indices =
            e.indices ? u32_bytes({0, 1, 2}) : std::vector<std::uint8_t>{};
        NativeGpuBatch b;
        if (e.spilled) {
            // The record and its checksum are made from the same five sections in the same order;
            // a different order would make the reload fail its check. The last three are empty,
            // since these entries have just vertices and opaque indices.
            const std::array<std::span<const std::uint8_t>, 5> sections{
                vertices, indices, {}, {}, {}};
            const auto offset = nres::spill_write(sections);
            EXPECT_TRUE(offset) << "this process has a spill file";
            if (offset)
                b.spill = nres::SpillRef{
                    .offset = *offset,
                    .vertex_bytes = vertices.size(),
                    .checksum = nres::checksum(sections),
                    .opaque_index_count = e.indices ? 3u : 0u,
                    .index_format = nres::IndexFormat::uint32,
                };
        }
        gpu::Device& d = renderer_->device();
        if (e.resident) {
            b.vertex_buffer = d.create_buffer_init("test vertices", gpu::BufferUsage::vertex,
                                                   std::as_bytes(std::span(vertices)));
            if (e.indices) {
                b.indices[0] = d.create_buffer_init("test indices", gpu::BufferUsage::index,
                                                    std::as_bytes(std::span(indices)));
                // Set for resident entries only. A non-resident one keeps a count of 0 here, and
                // its 3 indices are known from the spill reference alone.
                b.index_counts[0] = 3;
            }
        }
        b.index_format = gpu::IndexFormat::uint32;
        b.vertex_count = static_cast<std::uint32_t>(e.vertex_bytes / 24);
        // Counted whether or not there are buffers: 240 + 12 = 252 for a default entry. The pass
        // weighs this number against the budget.
        b.payload_bytes = vertices.size() + indices.size();
        b.centre = e.centre;
        b.radius = e.radius;
        for (int a = 0; a < 3; ++a) {
            b.box.min[a] = e.centre[a] - e.radius;
            b.box.max[a] = e.centre[a] + e.radius;
        }
        b.model_id = model_;
        b.lod_group = e.lod_group;
        b.lod_threshold = e.threshold;
        // Starts with the level of threshold 0 wanted and shown and the others hidden. The level
        // tests look for a different state, so it has to be the pass that sets it.
        b.lod_wanted = e.threshold == 0.0f;
        b.lod_hidden = e.threshold != 0.0f;
        renderer_->add_batch(std::move(b), {});
        return renderer_->batches().size() - 1;
    }
    bool resident(std::size_t i) const { return bool(renderer_->batches()[i].vertex_buffer); }
    std::size_t resident_count() const {
        return static_cast<std::size_t>(std::ranges::count_if(
            renderer_->batches(), [](const NativeGpuBatch& b) { return bool(b.vertex_buffer); }));
    }
    std::size_t made(std::string_view label) const {
        return static_cast<std::size_t>(std::ranges::count_if(
            journal().buffers, [&](const auto& b) { return b.desc.label == label; }));
    }
    // Gives an empty text for a buffer the journal does not know, a null one included, so
    // comparing with an expected label fails instead of reading something else.
    std::string label_of(gpu::Buffer b) const {
        for (const auto& made : journal().buffers)
            if (made.id == b.id) return made.desc.label;
        return {};
    }
    std::vector<std::byte> contents(gpu::Buffer b) const {
        std::vector<std::byte> bytes = gpu::fake::buffer_contents(renderer_->device(), b);
        return bytes;
    }
    std::expected<std::uint64_t, std::string> forced_step() {
        // The command carries the sending end of a one-shot channel, and the renderer answers
        // through it with a count or an error text.
        auto [sender, receiver] = runtime::oneshot<std::expected<std::uint64_t, std::string>>();
        renderer_->self_check(command::ResidencyStep{std::move(sender)});
        // Waits no time at all: the forced pass has to have sent its answer before self_check
        // returns. An answer that arrived later would be reported as a failure.
        auto answer = receiver.wait_for(0s);
        EXPECT_TRUE(answer) << "answered at once";
        if (!answer) return std::unexpected(std::string("no answer"));
        return *answer;
    }
    // A point cloud of its own, with its scan information, and its first chunk of `points`.
    void begin_points(std::size_t points) {
        renderer_->handle_model_command(model_command::Begin{
            .path = "/scans/site.e57", .epoch = QUEUE_EPOCH.load(), .model_id = POINTS_MODEL});
        renderer_->handle_model_command(model_command::ScanInfo{
            .declared_count = points, .stride = 1, .model_id = POINTS_MODEL});
        send_points(points);
    }
    void send_points(std::size_t points) {
        native_points::Chunk chunk;
        chunk.points.resize(points);
        chunk.max = {1, 1, 1};
        // The slot has to exist before the chunk that names it is sent. It stays in the shared
        // index until TearDown releases the model.
        const Slot s = entities::shared_entity_index()->write()->assign_in(POINTS_MODEL, 1);
        renderer_->handle_model_command(
            model_command::Points{.chunk = std::move(chunk), .model_id = POINTS_MODEL, .slot = s});
    }

    std::uint64_t saved_budget_ = 0;
    std::chrono::steady_clock::time_point at_{std::chrono::hours(1)};
    // Time added at each reading of the clock. While it is 0 no time passes within a pass, so no
    // time cap can end it early.
    std::chrono::steady_clock::duration step_{};
};

TEST_F(ResidencyPass, ABatchTheBudgetHasNoRoomForWaitsWithoutBuffersAndLoadsOnceItFits) {
    NativeRenderer* r = open_pass();
    ASSERT_NE(r, nullptr);
    // Less than the payload of a single box, so the upload finds no room and the batch is kept
    // with its spill record alone.
    set_budget(100);
    upload(batch_of({{{-1, -1, -1}, {1, 1, 1}, slot(1)}}));
    r->set_camera_placed(true);
    look_at_origin();
    ASSERT_EQ(r->batches().size(), 1u);
    // This reference into the renderer's list is used until the end, which works because no
    // further batch is added.
    const NativeGpuBatch& b = r->batches()[0];
    EXPECT_FALSE(b.vertex_buffer);
    ASSERT_TRUE(b.spill);
    EXPECT_EQ(r->models().at(model_).gpu_bytes, b.payload_bytes) << "its bytes count all the same";
    EXPECT_EQ(made("native IFC vertices"), 0u);

    set_budget(MiB);
    // One pass asks the reader for the record; a later one uploads what came back. In between the
    // entry has to count as pending, since otherwise no further frame would be drawn to pick up
    // the bytes.
    pass();
    EXPECT_TRUE(r->residency_pending());
    EXPECT_TRUE(r->wants_continuous_frames()) << "frames go on while bytes are awaited";
    ASSERT_TRUE(passes_until([&] { return resident(0); }));
    EXPECT_FALSE(r->residency_pending());
    EXPECT_EQ(label_of(b.vertex_buffer), "native residency vertices");
    EXPECT_EQ(label_of(b.indices[0]), "native residency opaque");
    EXPECT_FALSE(b.indices[1]) << "no transparent list, no buffer";
    // One box: 6 faces of 2 triangles, 3 indices each.
    EXPECT_EQ(b.index_counts[0], 36u);
    EXPECT_EQ(r->resident_bytes(), b.payload_bytes);
}

// The forced pass reads directly; the reloaded buffers hold what the upload sent.
TEST_F(ResidencyPass, ReloadedBuffersCarryTheirLabelsAndTheUploadedBytes) {
    struct Case {
        const char* name;
        bool encoded; // prepared by the packers' own encoding, else plain records
    };
    for (const Case& c : {Case{"plain vertices", false}, Case{"encoded vertices", true}}) {
        SCOPED_TRACE(c.name);
        NativeRenderer* r = open_pass();
        ASSERT_NE(r, nullptr);
        set_budget(MiB);
        // The upload policy belongs to the process. It is taken back at the end of each round, so
        // that later tests do not pack under it.
        packing::publish_upload_policy(device_policy(true));
        // One element of four opaque boxes and a transparent one: enough to quantise.
        std::vector<BoxSpec> boxes;
        for (std::uint32_t k = 0; k < 5; ++k)
            boxes.push_back({{float(k) * 2, 0, 0}, {float(k) * 2 + 1, 1, 1}, slot(1), k == 4});
        NativeModelBatch box = batch_of(boxes, true);
        // The two ways in differ in who encodes: add_model_batch leaves it to the packers, which
        // add a position table to this batch, while `upload` keeps plain records. Both must come
        // back byte for byte.
        if (c.encoded)
            r->add_model_batch(model_, std::move(box));
        else
            upload(std::move(box));
        r->set_camera_placed(true);
        look_at_origin();
        const NativeGpuBatch& b = r->batches()[0];
        ASSERT_TRUE(b.vertex_buffer && b.indices[0] && b.indices[1] && b.indices[2]);
        // A copy, because `b` refers to the live batch, which the reload writes to; comparing
        // through the reference would compare the layout with itself.
        const VertexLayout layout = b.layout;
        EXPECT_EQ(b.position_decode.has_value(), c.encoded);
        // Reads the contents before eviction destroys the buffers. The order matters below: index
        // 0 holds the vertices, 1 to 3 the three index lists, and 4 the position table, present
        // for the encoded case alone.
        const auto before = [&] {
            std::vector<std::vector<std::byte>> all{contents(b.vertex_buffer)};
            for (gpu::Buffer i : b.indices) all.push_back(contents(i));
            if (b.position_decode) all.push_back(contents(b.position_decode->buffer));
            return all;
        }();
        const std::uint64_t evicted = nres::EVICTED_BYTES.load();
        const std::uint64_t reloaded = nres::RELOADED_BYTES.load();

        // The batch is resident and in view, yet the forced pass evicts it and loads it again
        // within this one call. That is why both counters below rise by its full payload.
        EXPECT_EQ(forced_step(), 1u);
        EXPECT_EQ(nres::EVICTED_BYTES.load(), evicted + b.payload_bytes);
        EXPECT_EQ(nres::RELOADED_BYTES.load(), reloaded + b.payload_bytes);
        EXPECT_EQ(b.layout, layout);
        EXPECT_EQ(label_of(b.vertex_buffer), "native residency vertices");
        EXPECT_EQ(label_of(b.indices[0]), "native residency opaque");
        EXPECT_EQ(label_of(b.indices[1]), "native residency blended");
        EXPECT_EQ(label_of(b.indices[2]), "native residency edges");
        EXPECT_EQ(contents(b.vertex_buffer), before[0]);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(contents(b.indices[k]), before[1 + k]) << k;
        ASSERT_EQ(b.position_decode.has_value(), c.encoded);
        if (b.position_decode) {
            EXPECT_EQ(contents(b.position_decode->buffer), before[4]);
        }
        // Four opaque boxes give 4 x 36 = 144 indices and the transparent one 36. The edge list
        // covers all five: 12 edges of 2 indices each, 5 x 24 = 120.
        EXPECT_EQ(b.index_counts, (std::array<std::uint32_t, 3>{144, 36, 120}));
        renderer_.reset();
        packing::publish_upload_policy(std::nullopt);
    }
}

TEST_F(ResidencyPass, AnInstancedGroupReloadsItsTemplateAndOccurrenceRecords) {
    NativeRenderer* r = open_pass();
    ASSERT_NE(r, nullptr);
    set_budget(100); // no room at upload
    model::InstancedGroup g;
    g.template_vertices.resize(3);
    g.template_vertices[1].position = {1, 0, 0};
    g.template_vertices[2].position = {0, 1, 0};
    g.template_indices = {0, 1, 2};
    std::vector<std::pair<Mat4f, std::uint32_t>> placed;
    for (int i = 0; i < 3; ++i) {
        model::InstanceRaw rec;
        // A column-major matrix: the last four numbers are the translation, so the three
        // occurrences stand at z = 0, 1 and 2.
        rec.model = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, float(i), 1};
        // The third occurrence has an alpha of 0.5 and goes into the transparent list below, so
        // both instance buffers have something to reload.
        rec.color = {1, 1, 1, i < 2 ? 1.0f : 0.5f};
        rec.slot = slot(std::uint32_t(10 + i));
        // The centre of the unit square around the triangle. Its corners are sqrt(0.5), about
        // 0.7071, away, so a radius of 0.71 encloses them.
        rec.sphere = {0.5f, 0.5f, float(i), 0.71f};
        (i < 2 ? g.opaque : g.transparent).push_back(rec);
        placed.emplace_back(rec.model, rec.slot);
        g.slots.push_back(rec.slot);
    }
    // Copied now, because the group is moved into the renderer below and its lists cannot be
    // relied on afterwards.
    const std::vector<model::InstanceRaw> opaque = g.opaque;
    const std::vector<model::InstanceRaw> transparent = g.transparent;
    g.geometry = InstancedGeometry::build(
        BatchGeometry::build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {0}), placed);
    r->add_instanced_group(model_, std::move(g));
    r->set_camera_placed(true);
    look_at_origin();
    ASSERT_EQ(r->instanced_groups().size(), 1u);
    const InstancedGpuGroup& group = r->instanced_groups()[0];
    ASSERT_FALSE(group.resident());
    ASSERT_TRUE(group.spill);

    set_budget(MiB);
    ASSERT_TRUE(passes_until([&] { return group.resident(); }));
    EXPECT_EQ(label_of(group.template_vertices), "native residency vertices");
    EXPECT_EQ(label_of(group.template_indices), "native residency template indices");
    EXPECT_EQ(label_of(group.opaque_instances), "native residency opaque instances");
    EXPECT_EQ(label_of(group.blended_instances), "native residency blended instances");
    EXPECT_FALSE(group.template_edges);
    EXPECT_EQ(group.opaque_count, 2u);
    EXPECT_EQ(group.blended_count, 1u);
    const auto as_bytes = [](const std::vector<model::InstanceRaw>& v) {
        const auto bytes = std::as_bytes(std::span(v));
        return std::vector<std::byte>(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(contents(group.opaque_instances), as_bytes(opaque));
    EXPECT_EQ(contents(group.blended_instances), as_bytes(transparent));
    // The template as its record holds it (the buffer is padded to 4 bytes).
    const auto record = nres::spill_read(group.spill->offset, group.payload_bytes);
    ASSERT_TRUE(record);
    const auto sections = nres::cut_record(*record, *group.spill);
    ASSERT_TRUE(sections);
    std::vector<std::byte> vertices = contents(group.template_vertices);
    // Checked before the resize: a buffer shorter than the section would otherwise be filled up
    // with zeros instead of having its padding cut off.
    ASSERT_GE(vertices.size(), sections->vertices.size());
    vertices.resize(sections->vertices.size());
    const auto expected = std::as_bytes(sections->vertices);
    EXPECT_EQ(vertices, std::vector<std::byte>(expected.begin(), expected.end()));
}

TEST_F(ResidencyPass, TheFirstReloadOfAPassMayExceedItsByteCapAndNoLaterOneFollows) {
    NativeRenderer* r = open_pass();
    ASSERT_NE(r, nullptr);
    // Far more than all entries together, so the budget holds nothing back and the byte cap of a
    // pass is what limits the reloads.
    set_budget(1024 * MiB);
    // Two of 30 MiB come back from the reader together; the pass takes one, the next the other.
    const std::size_t a = add_entry({.vertex_bytes = 30 * MiB, .resident = false});
    const std::size_t b = add_entry({.vertex_bytes = 30 * MiB, .resident = false});
    ASSERT_TRUE(passes_until([&] { return resident(a) || resident(b); }));
    // The clock stands still here, so it is not a time cap that stops the second reload. One entry
    // of 30 MiB is let through because it is the first, and the other has to wait for the next
    // pass.
    EXPECT_EQ(resident_count(), 1u);
    pass();
    EXPECT_EQ(resident_count(), 2u);

    // The forced pass has no time caps, yet one 60 MiB reload fills its byte cap.
    renderer_.reset();
    ASSERT_NE(open_pass(), nullptr);
    set_budget(1024 * MiB);
    const std::size_t c = add_entry({.vertex_bytes = 60 * MiB, .resident = false});
    const std::size_t d = add_entry({.vertex_bytes = 60 * MiB, .resident = false});
    const std::uint64_t reloaded = nres::RELOADED_BYTES.load();
    // The answer is an error although one batch did come back: the forced pass gives a count only
    // when all batches it set out to reload are resident.
    EXPECT_EQ(forced_step(), std::unexpected(std::string(rp::INDEX_BATCHES_NOT_RELOADED)));
    EXPECT_TRUE(resident(c)) << "the first 60 MiB reload of the pass";
    EXPECT_FALSE(resident(d)) << "the cap is spent";
    // The 12 bytes are the entry's three 32-bit indices. The entry left waiting adds nothing to
    // the counter.
    EXPECT_EQ(nres::RELOADED_BYTES.load(), reloaded + 60 * MiB + 12);
}

TEST_F(ResidencyPass, EvictionStopsTwoMillisecondsAfterItsFirstExceptInTheForcedPass) {
    NativeRenderer* r = open_pass();
    ASSERT_NE(r, nullptr);
    set_budget(MiB);
    // Each reading of the clock is 3 ms later: a pass's first eviction is also its last.
    step_ = 3ms;
    // Four entries of 2 MiB against a budget of 1 MiB: even a single one is too much, so all have
    // to go, and the time cap spreads them over four passes. Having no indices, they also stay out
    // of the count the forced pass answers with below.
    for (int i = 0; i < 4; ++i)
        add_entry({.centre = OUT_OF_VIEW, .vertex_bytes = 2 * MiB, .indices = false});
    for (std::size_t evicted = 1; evicted <= 4; ++evicted) {
        pass();
        EXPECT_EQ(resident_count(), 4 - evicted) << "pass " << evicted;
    }

    for (int i = 0; i < 4; ++i)
        add_entry({.centre = OUT_OF_VIEW, .vertex_bytes = 2 * MiB, .indices = false});
    // The one entry with indices, so that the forced pass has something to count and answers 1.
    add_entry({.centre = IN_VIEW});
    const std::uint64_t evicted = nres::EVICTED_BYTES.load();
    // The clock still moves 3 ms at each reading, which would end an ordinary pass after one
    // eviction.
    EXPECT_EQ(forced_step(), 1u);
    EXPECT_EQ(resident_count(), 1u) << "every unselected entry went in one forced pass";
    // The 252 bytes are the entry in view: the forced pass evicts it too before loading it again,
    // so it is resident at the end and still counted here.
    EXPECT_EQ(nres::EVICTED_BYTES.load(), evicted + 4 * 2 * MiB + 252);
}

TEST_F(ResidencyPass, AnUnreadableRecordMakesItsEntryUnavailableAndCountsOneReadFailure) {
    struct Case {
        const char* name;
        bool forced;           // the forced pass reads directly
        bool overlong;         // the record's counts claim more than its bytes
        std::string_view line; // what the log says, before the offset
    };
    for (const Case& c : {
             Case{"corrupt, from the reader", false, false,
                  "native residency backing read/checksum failed at "},
             Case{"corrupt, read directly", true, false,
                  "native residency corrupt spill record at "},
             Case{"sections beyond the record", false, true, "native residency spill record at "},
         }) {
        SCOPED_TRACE(c.name);
        NativeRenderer* r = open_pass();
        ASSERT_NE(r, nullptr);
        set_budget(MiB);
        nres::SpillRef spill;
        if (c.overlong) {
            // Its checksum holds, so only cutting it into its sections can tell.
            const std::vector<std::uint8_t> vertices(240, 0x5a);
            const std::array<std::span<const std::uint8_t>, 1> parts{vertices};
            const auto offset = nres::spill_write(parts);
            ASSERT_TRUE(offset);
            spill = {.offset = *offset,
                     .vertex_bytes = vertices.size(),
                     .checksum = nres::checksum(parts),
                     .opaque_index_count = 1000,
                     .index_format = nres::IndexFormat::uint32};
            // Built by hand, because add_entry writes counts that fit the record. This one claims
            // 1000 indices of 4 bytes, 4000 bytes, in a record that holds 240 bytes of vertices.
            NativeGpuBatch b;
            b.spill = spill;
            b.payload_bytes = vertices.size();
            b.centre = IN_VIEW;
            b.radius = 1;
            b.model_id = model_;
            r->add_batch(std::move(b), {});
        } else {
            add_entry({.resident = false});
            // Copied before any pass runs: on a failed read the pass clears the batch's spill
            // reference, and the offset is needed afterwards to find the log line.
            spill = *r->batches()[0].spill;
            const std::optional<int> fd = nres::spill_file();
            ASSERT_TRUE(fd);
            // Differs from the 0x5a the entry was filled with, so the record surely changes while
            // the checksum kept in memory does not. It is written before the first pass, as the
            // reader could otherwise fetch the intact bytes.
            const std::uint8_t altered = 0xa5;
            ASSERT_EQ(::pwrite(*fd, &altered, 1, off_t(spill.offset)), 1);
        }
        const std::uint64_t failures = nres::RESIDENCY_READ_FAILURES.load();
        // The two ways show the failure differently: the forced pass has read the record by the
        // time it answers, while the reader thread reports in its own time, and the sign to wait
        // for is the cleared spill reference.
        if (c.forced)
            EXPECT_EQ(forced_step(), std::unexpected(std::string(rp::INDEX_BATCHES_NOT_RELOADED)));
        else
            ASSERT_TRUE(passes_until([&] { return !r->batches()[0].spill; }));
        EXPECT_EQ(nres::RESIDENCY_READ_FAILURES.load(), failures + 1);
        EXPECT_FALSE(r->batches()[0].vertex_buffer);
        EXPECT_EQ(count_of(log_text(), std::string(c.line) + std::to_string(spill.offset)), 1u);
        // With neither buffers nor a record the entry has nothing left to load from, so further
        // passes must not count another failure.
        for (int k = 0; k < 3; ++k) pass();
        EXPECT_EQ(nres::RESIDENCY_READ_FAILURES.load(), failures + 1) << "never asked for again";
        const nlohmann::json stats = nres::residency_stats();
        EXPECT_EQ(stats["readFailures"], failures + 1);
        EXPECT_EQ(stats["unavailableEntries"], 1);
        // The same entry appears in both counts: one that cannot come back is still not resident.
        EXPECT_EQ(stats["nonresidentEntries"], 1);
        EXPECT_FALSE(r->residency_pending());
        renderer_.reset();
    }
}

TEST_F(ResidencyPass, PinnedBytesAboveTheBudgetEvictOverPassesAndReloadNothing) {
    NativeRenderer* r = open_pass();
    ASSERT_NE(r, nullptr);
    set_budget(1024 * MiB);
    begin_points(100);
    ASSERT_TRUE(r->models().contains(POINTS_MODEL));
    // A point takes 20 bytes and the cloud 64 more: 2064 bytes for 100 points. They are pinned, so
    // the pass has to fit everything else beside them.
    const std::uint64_t points = 20 * 100 + 64;
    EXPECT_EQ(r->pinned_bytes(), points);
    const std::size_t a = add_entry({.centre = IN_VIEW});
    const std::size_t b = add_entry({.centre = IN_VIEW});
    const std::size_t kept = add_entry({.centre = IN_VIEW, .spilled = false});
    // One byte less than the points alone, so there is no room for any batch, even one in view.
    set_budget(points - 1);
    step_ = 3ms;
    // Read before the passes: an entry in view that is evicted and then loaded again would go
    // round for ever, and this counter would show it.
    const std::uint64_t reloaded = nres::RELOADED_BYTES.load();
    pass();
    EXPECT_EQ(resident_count(), 2u) << "one eviction in a pass";
    pass();
    EXPECT_FALSE(resident(a));
    EXPECT_FALSE(resident(b));
    EXPECT_TRUE(resident(kept)) << "an entry without a spill record stays";
    for (int k = 0; k < 5; ++k) pass();
    EXPECT_EQ(resident_count(), 1u);
    EXPECT_EQ(nres::RELOADED_BYTES.load(), reloaded);
    EXPECT_FALSE(r->residency_pending()) << "nothing is selected, so nothing is awaited";
    // What is left is the entry without a record and the points: 252 + 2064 = 2316 bytes, above
    // the budget of 2063.
    EXPECT_EQ(nres::residency_stats()["residentPayloadBytes"],
              r->batches()[kept].payload_bytes + points);
}

TEST_F(ResidencyPass, AdmissionCountsWhatIsResidentAndThePointPayload) {
    NativeRenderer* r = open_pass();
    ASSERT_NE(r, nullptr);
    set_budget(1024 * MiB);
    begin_points(100);
    const std::uint64_t points = 20 * 100 + 64;
    add_entry({.centre = IN_VIEW}); // 252 bytes
    // Room for exactly 100 bytes beside the 2064 of the points and the 252 of the entry. An upload
    // that fills the budget to the last byte is admitted, and one byte more is not.
    set_budget(points + 252 + 100);
    EXPECT_TRUE(r->admits_gpu(100));
    EXPECT_FALSE(r->admits_gpu(101));
    // An upload that does not fit is kept without buffers.
    upload(batch_of({{{-1, -1, -1}, {1, 1, 1}, slot(1)}}));
    ASSERT_EQ(r->batches().size(), 2u);
    EXPECT_FALSE(r->batches()[1].vertex_buffer);
    EXPECT_EQ(r->resident_bytes(), 252u);
}

TEST_F(ResidencyPass, DetailSelectedWithinFiveWholeSecondsStaysAsWarmDetail) {
    NativeRenderer* r = open_pass();
    ASSERT_NE(r, nullptr);
    set_budget(MiB);
    const std::size_t i = add_entry({.centre = IN_VIEW});
    const std::uint64_t bytes = r->batches()[i].payload_bytes;
    // The clock does not move by itself here, so this is also the moment at which the pass below
    // sees the entry selected.
    const auto start = at_;
    pass();
    // An entry that is selected now does not count as warm. It becomes warm when it leaves the
    // selection.
    EXPECT_EQ(nres::residency_stats()["warmDetailBytes"], 0);
    look_away();
    struct Case {
        std::chrono::milliseconds since;
        std::uint64_t warm;
    };
    // The limit itself is outside: after 4.9 s the 252 bytes are still warm, after exactly 5 s
    // they are not.
    for (const Case& c : {Case{4900ms, bytes}, Case{5000ms, 0}}) {
        at_ = start + c.since;
        pass();
        EXPECT_EQ(nres::residency_stats()["warmDetailBytes"], c.warm) << c.since.count();
    }
    EXPECT_TRUE(resident(i)) << "what still fits stays all the same";
}

TEST_F(ResidencyPass, WithoutABudgetNothingIsEvictedAndWhatIsInViewReloads) {
    NativeRenderer* r = open_pass();
    ASSERT_NE(r, nullptr);
    set_budget(0);
    const std::size_t away = add_entry({.centre = OUT_OF_VIEW});
    const std::size_t wanted = add_entry({.centre = IN_VIEW, .resident = false});
    // Having no budget does not mean loading everything: an entry out of view stays away until it
    // is selected.
    const std::size_t unseen = add_entry({.centre = OUT_OF_VIEW, .resident = false});
    const std::uint64_t evicted = nres::EVICTED_BYTES.load();
    ASSERT_TRUE(passes_until([&] { return resident(wanted); }));
    // Further passes after the wanted entry is back, to give an eviction or an unasked reload the
    // chance to show.
    for (int k = 0; k < 3; ++k) pass();
    EXPECT_TRUE(resident(away));
    EXPECT_FALSE(resident(unseen));
    EXPECT_EQ(nres::EVICTED_BYTES.load(), evicted);
    EXPECT_EQ(nres::residency_stats()["budgetBytes"], 0);
    EXPECT_TRUE(r->admits_gpu(std::numeric_limits<std::uint64_t>::max()));
}

// A read the test holds until it lets it go.
struct HeldRead {
    // Guards both flags, which the reader thread and the test each read or write.
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool released = false;

    // Runs on the reader thread: it reports that the read has begun, then blocks until the test
    // releases it, and only then reads the record. The flags are not reset, so reads that come
    // after the release go straight through.
    std::optional<nres::Bytes> operator()(const nres::Request& request) {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return nres::read_checked(request);
    }
    bool wait_started() {
        std::unique_lock lock(mutex);
        // Bounded, so a read that does not begin fails the test after 10 s instead of hanging it.
        return changed.wait_for(lock, 10s, [&] { return started; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

TEST_F(ResidencyPass, AnEntryDeselectedWhileItsReadIsInFlightIsNotUploaded) {
    // Shared ownership, because the renderer outlives this function's locals: it is destroyed in
    // TearDown, and the copy held by its read function keeps the mutex and flags alive until then.
    auto held = std::make_shared<HeldRead>();
    NativeRenderer* r = open_pass([held](const nres::Request& q) { return (*held)(q); });
    ASSERT_NE(r, nullptr);
    set_budget(MiB);
    const std::size_t i = add_entry({.centre = IN_VIEW, .resident = false});
    pass();
    ASSERT_TRUE(held->wait_started());
    // The bytes count as buffered from the request on, while the read is still held, so reads in
    // flight are part of the total.
    EXPECT_GT(nres::residency_stats()["readBufferedBytes"], 0);
    look_away();
    // This pass has to run before the release. It takes the entry out of the selection while its
    // read is still out; the other way round, the bytes could arrive for an entry that is still
    // wanted and be uploaded.
    pass();
    held->release();
    // The read comes back and is dropped: nothing is buffered any more.
    ASSERT_TRUE(passes_until([] { return nres::READ_BUFFERED_BYTES.load() == 0; }));
    for (int k = 0; k < 3; ++k) pass();
    EXPECT_FALSE(resident(i));
    // No residency buffer was ever made, which rules out an upload followed by an eviction; the
    // entry being absent would not show that.
    EXPECT_EQ(made("native residency vertices"), 0u);
    EXPECT_FALSE(r->residency_pending());
}

TEST_F(ResidencyPass, TheChunkLevelsDrawnFollowTheGeometryTheyHave) {
    // Thresholds 0, 0 and far beyond any limit: level 1 is wanted.
    struct Case {
        const char* name;
        std::array<bool, 3> resident;
        std::array<bool, 3> hidden;
    };
    for (const Case& c : {
             Case{"the wanted level", {true, true, true}, {true, false, true}},
             Case{"the next one while it is away", {false, false, true}, {true, true, false}},
             Case{"else the one below", {true, false, false}, {false, true, true}},
             Case{"with none, the wanted level", {false, false, false}, {true, false, true}},
         }) {
        SCOPED_TRACE(c.name);
        NativeRenderer* r = open_pass();
        ASSERT_NE(r, nullptr);
        set_budget(MiB);
        // The highest threshold within the limit is wanted. 0 fits any limit, and of the two zeros
        // the later index counts, so level 1 is chosen; 1e9 is out of reach.
        const float thresholds[3] = {0.0f, 0.0f, 1e9f};
        for (std::size_t j = 0; j < 3; ++j)
            add_entry({.centre = IN_VIEW,
                       .resident = c.resident[j],
                       .spilled = false,
                       .lod_group = 77,
                       .threshold = thresholds[j]});
        pass();
        for (std::size_t j = 0; j < 3; ++j) {
            // What is wanted and what is drawn are kept apart: level 1 stays wanted in all four
            // cases, even when another level stands in for it, so that its bytes go on being asked
            // for.
            EXPECT_EQ(r->batches()[j].lod_wanted, j == 1) << j;
            EXPECT_EQ(r->batches()[j].lod_hidden, c.hidden[j]) << j;
        }
        renderer_.reset();
    }

    // The wanted level with a spill record is asked for, and once back it is drawn.
    NativeRenderer* r = open_pass();
    ASSERT_NE(r, nullptr);
    set_budget(MiB);
    add_entry({.centre = IN_VIEW, .spilled = false, .lod_group = 78});
    add_entry({.centre = IN_VIEW, .resident = false, .lod_group = 78});
    add_entry({.centre = IN_VIEW, .spilled = false, .lod_group = 78, .threshold = 1e9f});
    pass();
    // Level 1 is still away, so level 2, the next with geometry, is drawn in its place, although
    // the resident level 0 is the finer one.
    EXPECT_FALSE(r->batches()[2].lod_hidden);
    ASSERT_TRUE(passes_until([&] { return resident(1); }));
    // Another pass is needed: levels are picked in the first step and reloads come near the end,
    // so the pass that brought level 1 back had already chosen level 2.
    pass();
    EXPECT_FALSE(r->batches()[1].lod_hidden);
    EXPECT_TRUE(r->batches()[2].lod_hidden);
}

TEST_F(ResidencyPass, EachStepOfThePassStampsTheFrameProfileInOrder) {
    NativeRenderer* r = open_pass();
    ASSERT_NE(r, nullptr);
    set_budget(MiB);
    add_entry({.centre = IN_VIEW, .resident = false});
    // Each reading of the clock moves on by 1 ms. With time standing still all stamps would be
    // equal, and the strict comparison below would fail.
    step_ = 1ms;
    FrameProfile profile{.start = at_, .stamps = {}};
    r->update_residency(&profile, aspect());
    std::vector<std::string_view> names;
    for (const auto& [name, since] : profile.stamps) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string_view>{"res_lod", "res_items", "res_select",
                                                    "res_warm", "res_order", "res_prepare",
                                                    "res_evict", "res_reload", "res_stats"}));
    for (std::size_t k = 1; k < profile.stamps.size(); ++k)
        EXPECT_GT(profile.stamps[k].second, profile.stamps[k - 1].second);
}

TEST_F(ResidencyPass, TheForcedPassCountsTheIndexBearingBatchesItReloads) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::expected<std::uint64_t, std::string> answer;
    };
    // Wraps the expected error text. The first case has one entry without indices and one with
    // indices but no spill record: the second cannot be reloaded, so it does not count as a batch
    // to try.
    const auto failed = [](std::string_view text) { return std::unexpected(std::string(text)); };
    for (const Case& c : {
             Case{"none with index data",
                  {Entry{.indices = false}, Entry{.spilled = false}},
                  failed(rp::NO_INDEX_BATCHES)},
             Case{"two in view", {Entry{}, Entry{.resident = false}}, 2u},
             Case{"one out of view",
                  {Entry{}, Entry{.centre = OUT_OF_VIEW}},
                  failed(rp::INDEX_BATCHES_NOT_RELOADED)},
         }) {
        SCOPED_TRACE(c.name);
        NativeRenderer* r = open_pass();
        ASSERT_NE(r, nullptr);
        set_budget(MiB);
        for (const Entry& e : c.entries) add_entry(e);
        EXPECT_EQ(forced_step(), c.answer);
        if (c.answer) {
            // One vertex buffer under the residency label for each batch counted. In the case of
            // two in view, one was resident at the start, so this shows that it was evicted and
            // loaded again, not merely counted.
            EXPECT_EQ(made("native residency vertices"), *c.answer);
        }
        renderer_.reset();
    }
}

TEST_F(ResidencyPass, APointChunkMakesRoomWithWhatCanComeBackOrFailsItsModelAboveTheBudget) {
    NativeRenderer* r = open_pass();
    ASSERT_NE(r, nullptr);
    set_budget(1024 * MiB);
    const std::size_t spilled = add_entry({.centre = IN_VIEW});
    const std::size_t kept = add_entry({.centre = IN_VIEW, .spilled = false});
    const std::uint64_t before = r->resident_bytes();
    ASSERT_EQ(before, 2u * 252);
    // The first chunk fits the budget, but not beside what is resident.
    set_budget(before + 20 * 10 + 64 - 1);
    // The budget just set is 504 + 264 - 1 = 767 bytes: one too few for both entries and the
    // chunk, while a single eviction leaves 252 + 264 = 516.
    const std::uint64_t evicted = nres::EVICTED_BYTES.load();
    begin_points(10);
    ASSERT_TRUE(r->models().contains(POINTS_MODEL));
    EXPECT_FALSE(resident(spilled));
    EXPECT_TRUE(resident(kept)) << "its geometry has no other copy";
    EXPECT_EQ(nres::EVICTED_BYTES.load(), evicted + 252);
    EXPECT_EQ(r->resident_bytes(), 252u);

    // The second brings the point clouds together above the budget.
    send_points(30);
    EXPECT_FALSE(r->models().contains(POINTS_MODEL));
    EXPECT_EQ(count_of(log_text(), "native residency model " + std::to_string(POINTS_MODEL) + ": " +
                                       std::string(rp::POINTS_OVER_BUDGET)),
              1u);
    // Waits no time: the failure has to be recorded by the time the command returns, with the same
    // text as the log line.
    const auto done = model::wait_done(POINTS_MODEL, nullptr, 0s);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->error, rp::POINTS_OVER_BUDGET);
}

// ---- on lavapipe ------------------------------------------------------------------------------

// Evicted and reloaded geometry draws what it drew before, and the validation layer has nothing
// to say about buffers destroyed right after a frame was submitted that reads them.
class ResidencyPassOnLavapipe : public ResidencyPass {
protected:
    void TearDown() override {
        // Destroying the renderer can itself make the validation layer speak, so this comes before
        // the messages are looked at. The text after the check is evaluated on failure alone, so
        // front() is not called on an empty list.
        renderer_.reset();
        EXPECT_TRUE(messages_->empty()) << messages_->front();
        ResidencyPass::TearDown();
    }
    // Unlike open_pass, this leaves the clock unset, so passes run on real time, and leaves the
    // camera to the test. A renderer that cannot be opened is not a failure here: the reason goes
    // to `skip_` and the test is skipped.
    NativeRenderer* open_gpu() {
        CreateOptions options;
        options.config.unlit = true;
        options.app = &shell_.app();
        auto made = test_support::open_lavapipe_renderer(plain_layout(160, 120), std::move(options),
                                                         messages_);
        if (!made) {
            skip_ = made.error();
            return nullptr;
        }
        renderer_ = std::move(*made);
        renderer_->handle_model_command(model_command::Begin{
            .path = MODEL_PATH, .epoch = QUEUE_EPOCH.load(), .model_id = model_});
        return renderer_.get();
    }
    // Rendering a frame runs the residency pass too, so the calls below also evict and reload. If
    // the image cannot be read, the result is empty.
    std::vector<std::uint8_t> frame() {
        EXPECT_TRUE(renderer_->render());
        auto image = renderer_->read_viewport_rgb(renderer_->offscreen_frame());
        EXPECT_TRUE(image) << image.error();
        return image ? image->bytes : std::vector<std::uint8_t>{};
    }

    std::shared_ptr<std::vector<std::string>> messages_ =
        std::make_shared<std::vector<std::string>>();
    std::string skip_;
};

TEST_F(ResidencyPassOnLavapipe, EvictedAndReloadedBatchesDrawAsBefore) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    set_budget(MiB);
    packing::publish_upload_policy(device_policy(true));
    // Plain records, and one element of boxes the packers encode with a position table.
    upload(batch_of({{{-4, -1, -1}, {-2, 1, 1}, slot(1)}}, true));
    std::vector<BoxSpec> boxes;
    for (std::uint32_t k = 0; k < 5; ++k)
        boxes.push_back({{float(k), 2, -1}, {float(k) + 0.8f, 3, 1}, slot(2), k == 4});
    r->add_model_batch(model_, batch_of(boxes, true));
    ASSERT_EQ(r->batches().size(), 2u);
    ASSERT_TRUE(r->batches()[1].position_decode) << "the second batch is encoded";
    r->set_camera_placed(true);
    r->camera_state() = camera_at({0, 1, 0}, 14);
    const std::vector<std::uint8_t> drawn = frame();
    // Without this check, two failed reads would compare as equal empty images further down.
    ASSERT_FALSE(drawn.empty());

    // Read directly in the forced pass.
    EXPECT_EQ(r->residency_step(), 2u);
    EXPECT_EQ(frame(), drawn);

    // Out of view under a budget that keeps nothing away, then back from the reader.
    look_away();
    // 1 and not 0, since 0 would lift the budget and keep both batches resident.
    set_budget(1);
    // Up to three frames: on the real clock the time cap on eviction may split the two batches
    // over more than one pass.
    for (int k = 0; k < 3 && resident_count() > 0; ++k) frame();
    EXPECT_EQ(resident_count(), 0u);
    set_budget(MiB);
    // Exactly the earlier camera, because the images are compared byte for byte.
    r->camera_state() = camera_at({0, 1, 0}, 14);
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    // This frame has to come before the loop: its pass selects the batches again and asks for
    // them. Until then nothing is pending, and the loop would end at once.
    std::vector<std::uint8_t> last = frame();
    while (r->residency_pending() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
        last = frame();
    }
    EXPECT_EQ(resident_count(), 2u);
    // One more frame after the last reload, so that the compared image is drawn with both batches
    // back in place.
    EXPECT_EQ(frame(), drawn);
    packing::publish_upload_policy(std::nullopt);
}

} // namespace
} // namespace quovix::native_renderer::upload_test
