// The per-frame residency pass: the detail-level rules, the margin test and the settings'
// readings as pure functions; and on the recording fake, with a settable clock and this
// process's spill file, the budget admission of uploads, the reloaded buffers of batches and
// instanced groups, reload within its byte cap, eviction within its time cap, and read failures.
#include "viewer/native_renderer/picking/scene_geometry.hpp"
#include "../support/native_residency_pass_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace quovix::native_renderer::upload_test {
namespace {

namespace rp = residency_pass;
constexpr float INF = std::numeric_limits<float>::infinity();

// ---- pure pieces -------------------------------------------------------------------------------

TEST(ResidencyLevels, TheWantedLevelFollowsTheSizeLimitWithHysteresisTowardsFinerDetail) {
    // The index is the level, 0 the finest, and the thresholds rise with it. Limit 7 gives level
    // 1, as 2 is within it and 8 is not. The slack of 1.25 only delays a step to finer detail; it
    // does not hold back a step to coarser.
    const std::vector<float> thresholds{0.0f, 2.0f, 8.0f};
    struct Case {
        const char* name;
        // May lie outside the run, as the 7 below does, so it must be checked before it is used as
        // an index.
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
    // This function has no answer for none: unlike far_level_choice, it falls back to level 0.
    EXPECT_EQ(rp::wanted_level(std::vector<float>{5.0f, 6.0f}, std::nullopt, 1.0f), 0u)
        << "no threshold within the limit: full detail";
}

TEST(ResidencyLevels, TheDrawnLevelIsTheFirstFromTheWantedOnWithGeometryElseTheNearestBelow) {
    struct Case {
        const char* name;
        std::vector<bool> has;
        std::size_t choice;
        std::size_t drawn;
    };
    // The search goes from the choice towards later levels first and only then back down. With
    // geometry at 0 and 3 and choice 1 it gives 3, though 0 is nearer; with geometry at 0 and 1
    // and choice 2 it gives 1, the first one met below.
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
    const std::vector<float> thresholds{0.1f, 0.3f, 0.9f};
    struct Case {
        const char* name;
        std::optional<std::size_t> previous;
        float limit;
        std::optional<std::size_t> level;
    };
    // No value means that no far level is drawn but the template itself. At limit 0.75 the
    // previous level 2 stays because 0.9 <= 0.9375; at 0.5 it goes because 0.9 > 0.625, and 0.3
    // gives level 1. At 0.05 the slack reaches 0.0625, below every threshold.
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
    struct Case {
        std::optional<std::string_view> text;
        float far_px;
        float margin;
    };
    // The whole text must be a number; otherwise the defaults 1 and 0.6 hold, as for 3px or a
    // leading space. Far pixels are kept within 0 to 16, while the margin has only the lower limit
    // 0. They also part on special values: NaN and infinity give the pixel default, but the margin
    // becomes 0 for NaN and infinity for inf or 1e40, which is beyond the range of a float.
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
        const std::string shown(c.text.value_or("(unset)"));
        EXPECT_EQ(rp::parse_far_lod_pixels(c.text), c.far_px) << shown;
        EXPECT_EQ(rp::parse_residency_margin(c.text), c.margin) << shown;
    }
}

TEST(ResidencyMargin, WhatCountsAsNearTheView) {
    // The eye at (10, 0, 0) looking down -x; 45 degrees of view each side at aspect 1.
    camera::Camera c = camera_at({0, 0, 0}, 10);
    // 90 degrees in all, so the tangent of the half angle is 1 and the view reaches as far to each
    // side as it is deep.
    c.fov_y = std::numbers::pi_v<float> / 2.0f;
    const rp::Projection p = rp::projection(c, 1.0f, 600, 1.0f);
    struct Case {
        const char* name;
        Vec3 centre;
        float radius;
        float margin;
        bool near;
    };
    // The origin is 10 from the eye, where the view ends at 10 to the side. A sphere of radius 1
    // at 14 is outside it and needs the margin; at 40 a margin of 0.6 does not reach it. The
    // sphere around the eye is near even without a margin, and the one at x = 30 lies 20 behind
    // the eye.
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
    // The aspect of 1.5 must not enter the size limit, which goes by the height of 600 pixels
    // alone.
    const rp::Projection p = rp::projection(c, 1.5f, 600, 1.0f);
    // One pixel of 600 covers 2 t / 600 per unit of distance.
    EXPECT_FLOAT_EQ(rp::size_limit(p, 300.0f), 300.0f * 2.0f * t / 600.0f);
    // Distance to the surface, not to the centre: 10 - 1 = 9.
    EXPECT_FLOAT_EQ(rp::sphere_distance(p, {0, 0, 0}, 1.0f), 9.0f);
    EXPECT_EQ(rp::sphere_distance(p, {10, 0, 0}, 1.0f), 0.0f) << "inside: 0";
    c.orthographic = true;
    const rp::Projection o = rp::projection(c, 1.5f, 600, 4.0f);
    EXPECT_FLOAT_EQ(rp::size_limit(o, 1.0f), rp::size_limit(o, 1000.0f));
    // Without perspective the limit is that of the distance 10 between eye and target, whatever
    // distance is given: 80 t / 600 for four pixels.
    EXPECT_FLOAT_EQ(rp::size_limit(o, 1.0f), 4.0f * 2.0f * t * 10.0f / 600.0f);
}

// ---- the pass on the renderer ----------------------------------------------------------------

TEST_F(ResidencyPass, ABatchTheBudgetHasNoRoomForWaitsWithoutBuffersAndLoadsOnceItFits) {
    NativeRenderer* r = open_pass();
    ASSERT_NE(r, nullptr);
    // Less than the batch takes, so the upload gets no buffers but still has a spill record to
    // load from later.
    set_budget(100);
    upload(batch_of({{{-1, -1, -1}, {1, 1, 1}, slot(1)}}));
    r->set_camera_placed(true);
    look_at_origin();
    ASSERT_EQ(r->batches().size(), 1u);
    // Read again after the reload, so the entry must be filled in place and no batch may be added
    // in the meantime.
    const NativeGpuBatch& b = r->batches()[0];
    EXPECT_FALSE(b.vertex_buffer);
    ASSERT_TRUE(b.spill);
    EXPECT_EQ(r->models().at(model_).gpu_bytes, b.payload_bytes) << "its bytes count all the same";
    EXPECT_EQ(made("native IFC vertices"), 0u);

    set_budget(MiB);
    // This pass asks the reader for the record and leaves it pending; the buffers are made in a
    // later one.
    pass();
    EXPECT_TRUE(r->residency_pending());
    EXPECT_TRUE(r->wants_continuous_frames()) << "frames go on while bytes are awaited";
    ASSERT_TRUE(passes_until([&] { return resident(0); }));
    EXPECT_FALSE(r->residency_pending());
    EXPECT_EQ(label_of(b.vertex_buffer), "native residency vertices");
    EXPECT_EQ(label_of(b.indices[0]), "native residency opaque");
    EXPECT_FALSE(b.indices[1]) << "no transparent list, no buffer";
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
        packing::publish_upload_policy(device_policy(true));
        // One element of four opaque boxes and a transparent one: enough to quantise.
        std::vector<BoxSpec> boxes;
        // Only the fifth box is transparent; without it there would be no second index list to
        // compare.
        for (std::uint32_t k = 0; k < 5; ++k)
            boxes.push_back({{float(k) * 2, 0, 0}, {float(k) * 2 + 1, 1, 1}, slot(1), k == 4});
        NativeModelBatch box = batch_of(boxes, true);
        if (c.encoded)
            r->add_model_batch(model_, std::move(box));
        else
            upload(std::move(box));
        r->set_camera_placed(true);
        look_at_origin();
        const NativeGpuBatch& b = r->batches()[0];
        ASSERT_TRUE(b.vertex_buffer && b.indices[0] && b.indices[1] && b.indices[2]);
        const VertexLayout layout = b.layout;
        EXPECT_EQ(b.position_decode.has_value(), c.encoded);
        // Copies taken before the eviction, as the buffers are gone after it. The order is used
        // below: 0 the vertices, 1 to 3 the index lists, 4 the position table, if there is one.
        const auto before = [&] {
            std::vector<std::vector<std::byte>> all{contents(b.vertex_buffer)};
            for (gpu::Buffer i : b.indices) all.push_back(contents(i));
            if (b.position_decode) all.push_back(contents(b.position_decode->buffer));
            return all;
        }();
        const std::uint64_t evicted = nres::EVICTED_BYTES.load();
        const std::uint64_t reloaded = nres::RELOADED_BYTES.load();

        // The forced pass evicts the resident batch and reads it back in the same call, so both
        // counters rise by its payload.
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
        // Four opaque boxes of 36 indices make 144, the transparent one 36, and five boxes of 12
        // edges with 2 ends each 120.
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
        // Column-major: the last four values move occurrence i to z = i.
        rec.model = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, float(i), 1};
        rec.color = {1, 1, 1, i < 2 ? 1.0f : 0.5f};
        rec.slot = slot(std::uint32_t(10 + i));
        // The centre is the middle of the long side, 0.7071 from each corner, so 0.71 just covers
        // the triangle.
        rec.sphere = {0.5f, 0.5f, float(i), 0.71f};
        (i < 2 ? g.opaque : g.transparent).push_back(rec);
        placed.emplace_back(rec.model, rec.slot);
        g.slots.push_back(rec.slot);
    }
    // Copied first, because the group is moved into the renderer below.
    const std::vector<model::InstanceRaw> opaque = g.opaque;
    const std::vector<model::InstanceRaw> transparent = g.transparent;
    // The geometry that the CPU rays use: it is kept apart from the GPU buffers, so an evicted
    // group can still be picked.
    g.geometry = InstancedGeometry::build(
        BatchGeometry::build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {0}), placed);
    r->add_instanced_group(model_, std::move(g));
    r->set_camera_placed(true);
    look_at_origin();
    ASSERT_EQ(r->instanced_groups().size(), 1u);
    const InstancedGpuGroup& group = r->instanced_groups()[0];
    ASSERT_FALSE(group.resident());
    ASSERT_TRUE(group.spill);
    // The entity-id target cannot show an evicted group: picks go to the CPU rays.
    EXPECT_TRUE(r->pick_needs_cpu());

    set_budget(MiB);
    ASSERT_TRUE(passes_until([&] { return group.resident(); }));
    EXPECT_FALSE(r->pick_needs_cpu());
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
    // Must hold before the resize, which would otherwise lengthen the vector with zero bytes
    // instead of cutting off the padding.
    ASSERT_GE(vertices.size(), sections->vertices.size());
    vertices.resize(sections->vertices.size());
    const auto expected = std::as_bytes(sections->vertices);
    EXPECT_EQ(vertices, std::vector<std::byte>(expected.begin(), expected.end()));
}

TEST_F(ResidencyPass, TheFirstReloadOfAPassMayExceedItsByteCapAndNoLaterOneFollows) {
    NativeRenderer* r = open_pass();
    ASSERT_NE(r, nullptr);
    set_budget(1024 * MiB);
    // Two of 30 MiB come back from the reader together; the pass takes one, the next the other.
    const std::size_t a = add_entry({.vertex_bytes = 30 * MiB, .resident = false});
    const std::size_t b = add_entry({.vertex_bytes = 30 * MiB, .resident = false});
    ASSERT_TRUE(passes_until([&] { return resident(a) || resident(b); }));
    // One was uploaded, and a second would bring the pass to 60 MiB, above its cap.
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
    // The call fails as a whole because d, which has index data and a spill record, is still
    // missing.
    EXPECT_EQ(forced_step(), std::unexpected(std::string(rp::INDEX_BATCHES_NOT_RELOADED)));
    EXPECT_TRUE(resident(c)) << "the first 60 MiB reload of the pass";
    EXPECT_FALSE(resident(d)) << "the cap is spent";
    EXPECT_EQ(nres::RELOADED_BYTES.load(), reloaded + 60 * MiB + 12);
}

TEST_F(ResidencyPass, EvictionStopsTwoMillisecondsAfterItsFirstExceptInTheForcedPass) {
    NativeRenderer* r = open_pass();
    ASSERT_NE(r, nullptr);
    // Below the size of a single 2 MiB entry, so none of them can stay.
    set_budget(MiB);
    // Each reading of the clock is 3 ms later: a pass's first eviction is also its last.
    step_ = 3ms;
    for (int i = 0; i < 4; ++i)
        add_entry({.centre = OUT_OF_VIEW, .vertex_bytes = 2 * MiB, .indices = false});
    // The time counts from the first eviction, so each pass gets one done however far the clock
    // jumps; 3, 2, 1 and 0 entries are left.
    for (std::size_t evicted = 1; evicted <= 4; ++evicted) {
        pass();
        EXPECT_EQ(resident_count(), 4 - evicted) << "pass " << evicted;
    }

    for (int i = 0; i < 4; ++i)
        add_entry({.centre = OUT_OF_VIEW, .vertex_bytes = 2 * MiB, .indices = false});
    // The only entry with index data, and in view. The ones out of view have none, or the forced
    // pass would answer that batches were not reloaded.
    add_entry({.centre = IN_VIEW});
    const std::uint64_t evicted = nres::EVICTED_BYTES.load();
    EXPECT_EQ(forced_step(), 1u);
    EXPECT_EQ(resident_count(), 1u) << "every unselected entry went in one forced pass";
    // The entry in view is evicted as well before it is read back, hence its 252 bytes on top.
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
            // The record holds 240 bytes of vertices and nothing else, while the reference below
            // claims 1000 indices of 4 bytes: 4000 bytes that are not there. The checksum is taken
            // over the real bytes and matches.
            const std::array<std::span<const std::uint8_t>, 1> parts{vertices};
            const auto offset = nres::spill_write(parts);
            ASSERT_TRUE(offset);
            spill = {.offset = *offset,
                     .vertex_bytes = vertices.size(),
                     .checksum = nres::checksum(parts),
                     .opaque_index_count = 1000,
                     .index_format = nres::IndexFormat::uint32};
            // Put in by hand without buffers, as an ordinary upload would write a record that
            // agrees with its counts.
            NativeGpuBatch b;
            b.spill = spill;
            b.payload_bytes = vertices.size();
            b.centre = IN_VIEW;
            b.radius = 1;
            b.model_id = model_;
            r->add_batch(std::move(b), {});
        } else {
            add_entry({.resident = false});
            // A copy, since the entry loses its spill reference when the read fails and the offset
            // is needed for the log check.
            spill = *r->batches()[0].spill;
            const std::optional<int> fd = nres::spill_file();
            ASSERT_TRUE(fd);
            const std::uint8_t altered = 0xa5;
            // Changes the first byte of the record in the file after its checksum was taken, so
            // the bytes can still be read and only the checksum can tell.
            ASSERT_EQ(::pwrite(*fd, &altered, 1, off_t(spill.offset)), 1);
        }
        const std::uint64_t failures = nres::RESIDENCY_READ_FAILURES.load();
        // The forced pass has done its read by the time it returns. The other way goes through the
        // reader, so passes run until the entry has lost its spill reference.
        if (c.forced)
            EXPECT_EQ(forced_step(), std::unexpected(std::string(rp::INDEX_BATCHES_NOT_RELOADED)));
        else
            ASSERT_TRUE(passes_until([&] { return !r->batches()[0].spill; }));
        EXPECT_EQ(nres::RESIDENCY_READ_FAILURES.load(), failures + 1);
        EXPECT_FALSE(r->batches()[0].vertex_buffer);
        EXPECT_EQ(count_of(log_text(), std::string(c.line) + std::to_string(spill.offset)), 1u);
        for (int k = 0; k < 3; ++k) pass();
        EXPECT_EQ(nres::RESIDENCY_READ_FAILURES.load(), failures + 1) << "never asked for again";
        const nlohmann::json stats = nres::residency_stats();
        EXPECT_EQ(stats["readFailures"], failures + 1);
        EXPECT_EQ(stats["unavailableEntries"], 1);
        EXPECT_EQ(stats["nonresidentEntries"], 1);
        EXPECT_FALSE(r->residency_pending());
        renderer_.reset();
    }
}

} // namespace
} // namespace quovix::native_renderer::upload_test
