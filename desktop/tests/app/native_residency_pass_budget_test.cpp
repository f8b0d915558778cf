// The per-frame residency pass on the recording fake and on lavapipe: pinned bytes, admission,
// warm detail, no budget, reads that come back for entries no longer wanted, the levels a chunk
// draws, the frame profile's stamps, the forced pass's answers and the point-chunk admission.
#include "../support/native_residency_pass_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <limits>
#include <mutex>

namespace quovix::native_renderer::upload_test {
namespace {

namespace rp = residency_pass;

TEST_F(ResidencyPass, PinnedBytesAboveTheBudgetEvictOverPassesAndReloadNothing) {
    NativeRenderer* r = open_pass();
    ASSERT_NE(r, nullptr);
    set_budget(1024 * MiB);
    begin_points(100);
    ASSERT_TRUE(r->models().contains(POINTS_MODEL));
    // 20 bytes for each point and 64 that do not grow with their number: 2064 bytes.
    const std::uint64_t points = 20 * 100 + 64;
    EXPECT_EQ(r->pinned_bytes(), points);
    const std::size_t a = add_entry({.centre = IN_VIEW});
    const std::size_t b = add_entry({.centre = IN_VIEW});
    const std::size_t kept = add_entry({.centre = IN_VIEW, .spilled = false});
    // At 2063 bytes the points alone are over the budget. They are pinned, so the pass can only
    // evict entries, and no entry can fit again.
    set_budget(points - 1);
    // Each reading of the clock moves it on by 3 ms, more than the time a pass may go on evicting,
    // so a pass ends after its first eviction.
    step_ = 3ms;
    // The counters belong to the process, so they are compared with the value they had before the
    // passes.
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
    // Room for the points, the entry and exactly 100 bytes more: 2064 + 252 + 100 = 2416. A size
    // that lands on the budget is admitted, one byte more is not.
    set_budget(points + 252 + 100);
    EXPECT_TRUE(r->admits_gpu(100));
    EXPECT_FALSE(r->admits_gpu(101));
    // An upload that does not fit is kept without buffers.
    upload(batch_of({{{-1, -1, -1}, {1, 1, 1}, slot(1)}}));
    ASSERT_EQ(r->batches().size(), 2u);
    EXPECT_FALSE(r->batches()[1].vertex_buffer);
    // Still the entry's bytes alone: neither the refused upload nor the 2064 bytes of points are
    // counted here.
    EXPECT_EQ(r->resident_bytes(), 252u);
}

TEST_F(ResidencyPass, DetailSelectedWithinFiveWholeSecondsStaysAsWarmDetail) {
    NativeRenderer* r = open_pass();
    ASSERT_NE(r, nullptr);
    set_budget(MiB);
    const std::size_t i = add_entry({.centre = IN_VIEW});
    const std::uint64_t bytes = r->batches()[i].payload_bytes;
    const auto start = at_;
    pass();
    EXPECT_EQ(nres::residency_stats()["warmDetailBytes"], 0);
    look_away();
    struct Case {
        std::chrono::milliseconds since;
        std::uint64_t warm;
    };
    // 4900 ms is four whole seconds and still counts as warm; at 5000 ms five are full and the
    // warm bytes drop to 0.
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
    // A budget of 0 means no budget, not a budget of no bytes.
    set_budget(0);
    const std::size_t away = add_entry({.centre = OUT_OF_VIEW});
    const std::size_t wanted = add_entry({.centre = IN_VIEW, .resident = false});
    const std::size_t unseen = add_entry({.centre = OUT_OF_VIEW, .resident = false});
    const std::uint64_t evicted = nres::EVICTED_BYTES.load();
    // The read is done by the reader and its bytes are uploaded in a later pass, so one pass may
    // not be enough.
    ASSERT_TRUE(passes_until([&] { return resident(wanted); }));
    for (int k = 0; k < 3; ++k) pass();
    EXPECT_TRUE(resident(away));
    EXPECT_FALSE(resident(unseen));
    EXPECT_EQ(nres::EVICTED_BYTES.load(), evicted);
    EXPECT_EQ(nres::residency_stats()["budgetBytes"], 0);
    // With no budget there is nothing to compare with, so even the largest value of the type is
    // admitted.
    EXPECT_TRUE(r->admits_gpu(std::numeric_limits<std::uint64_t>::max()));
}

// A read the test holds until it lets it go.
struct HeldRead {
    // One mutex guards both flags, and one condition variable serves both directions: the reader
    // waits on it for the release, the test for the start. Hence notify_all at each change.
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool released = false;

    // Blocks the thread that reads until release(), then does the real checked read, so what comes
    // back is what an ordinary read would give.
    std::optional<nres::Bytes> operator()(const nres::Request& request) {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        // The predicate covers a release that came before this wait, which would otherwise go
        // unnoticed, and wake-ups without a cause.
        changed.wait(lock, [&] { return released; });
        return nres::read_checked(request);
    }
    // Gives up after 10 s and returns false, so a read that does not start fails the test rather
    // than hanging it.
    bool wait_started() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return started; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

TEST_F(ResidencyPass, AnEntryDeselectedWhileItsReadIsInFlightIsNotUploaded) {
    // Shared, because the callback given to the renderer holds it as well as the test; a HeldRead
    // itself cannot be copied because of its mutex.
    auto held = std::make_shared<HeldRead>();
    NativeRenderer* r = open_pass([held](const nres::Request& q) { return (*held)(q); });
    ASSERT_NE(r, nullptr);
    set_budget(MiB);
    const std::size_t i = add_entry({.centre = IN_VIEW, .resident = false});
    pass();
    // The read has to be under way before the camera turns, or the case of a read in flight would
    // not arise.
    ASSERT_TRUE(held->wait_started());
    EXPECT_GT(nres::residency_stats()["readBufferedBytes"], 0);
    look_away();
    pass();
    held->release();
    // The read comes back and is dropped: nothing is buffered any more.
    ASSERT_TRUE(passes_until([] { return nres::READ_BUFFERED_BYTES.load() == 0; }));
    for (int k = 0; k < 3; ++k) pass();
    EXPECT_FALSE(resident(i));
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
        const float thresholds[3] = {0.0f, 0.0f, 1e9f};
        // None has a spill record, so a level without geometry cannot be loaded and the case stays
        // as set up. The entries of one lod_group are its levels, here in the order they are
        // added.
        for (std::size_t j = 0; j < 3; ++j)
            add_entry({.centre = IN_VIEW,
                       .resident = c.resident[j],
                       .spilled = false,
                       .lod_group = 77,
                       .threshold = thresholds[j]});
        pass();
        for (std::size_t j = 0; j < 3; ++j) {
            EXPECT_EQ(r->batches()[j].lod_wanted, j == 1) << j;
            // One level of the group is left unhidden even if none has geometry; then it is the
            // wanted one.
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
    EXPECT_FALSE(r->batches()[2].lod_hidden);
    ASSERT_TRUE(passes_until([&] { return resident(1); }));
    // One more pass, because the levels are chosen at its start (res_lod) and buffers are uploaded
    // near its end (res_reload): the pass that brought level 1 back had already chosen level 2.
    pass();
    EXPECT_FALSE(r->batches()[1].lod_hidden);
    EXPECT_TRUE(r->batches()[2].lod_hidden);
}

TEST_F(ResidencyPass, EachStepOfThePassStampsTheFrameProfileInOrder) {
    NativeRenderer* r = open_pass();
    ASSERT_NE(r, nullptr);
    set_budget(MiB);
    add_entry({.centre = IN_VIEW, .resident = false});
    step_ = 1ms;
    profile::FrameProfile profile = profile::FrameProfile::start_at(at_);
    r->update_residency(&profile, aspect());
    std::vector<std::string_view> names;
    for (const auto& [name, took] : profile.phases()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string_view>{"res_lod", "res_items", "res_select",
                                                    "res_warm", "res_order", "res_prepare",
                                                    "res_evict", "res_reload", "res_stats"}));
    // Every step reads the clock once more, so each phase took time since the mark before.
    for (const auto& [name, took] : profile.phases()) EXPECT_GT(took, 0ms) << name;
}

TEST_F(ResidencyPass, TheForcedPassCountsTheIndexBearingBatchesItReloads) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::expected<std::uint64_t, std::string> answer;
    };
    const auto failed = [](std::string_view text) { return std::unexpected(std::string(text)); };
    // An entry without index data and one without a spill record do not count. In the second case
    // the resident entry is evicted and read back like the missing one, which gives 2. A single
    // entry out of view makes the whole call fail.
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
    const std::uint64_t evicted = nres::EVICTED_BYTES.load();
    // The chunk needs 264 bytes and the budget is 504 + 264 - 1 = 767, one byte short. Evicting
    // one entry frees 252, which is enough, and only the spilled one can be read back later.
    begin_points(10);
    ASSERT_TRUE(r->models().contains(POINTS_MODEL));
    EXPECT_FALSE(resident(spilled));
    EXPECT_TRUE(resident(kept)) << "its geometry has no other copy";
    EXPECT_EQ(nres::EVICTED_BYTES.load(), evicted + 252);
    EXPECT_EQ(r->resident_bytes(), 252u);

    // The second brings the point clouds together above the budget.
    send_points(30);
    // The second chunk adds 664 bytes to the 264 pinned ones. 928 is above 767 even with the
    // entries gone, so no eviction could help and the model fails.
    EXPECT_FALSE(r->models().contains(POINTS_MODEL));
    EXPECT_EQ(count_of(log_text(), "native residency model " + std::to_string(POINTS_MODEL) + ": " +
                                       std::string(rp::POINTS_OVER_BUDGET)),
              1u);
    const auto done = model::wait_done(POINTS_MODEL, nullptr, 0s);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->error, rp::POINTS_OVER_BUDGET);
}

// ---- on lavapipe ------------------------------------------------------------------------------

// Evicted and reloaded geometry draws what it drew before, and the validation layer has nothing
// to say about buffers destroyed right after a frame was submitted that reads them.
class ResidencyPassOnLavapipe : public ResidencyPass {
protected:
    // The renderer goes first, so that messages raised while it is destroyed are in the list when
    // it is checked. The base class tears down last. front() is read only when the check fails,
    // and then the list is not empty.
    void TearDown() override {
        renderer_.reset();
        EXPECT_TRUE(messages_->empty()) << messages_->front();
        ResidencyPass::TearDown();
    }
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
    // Draws one frame and reads it back. A failure gives an empty vector, so a caller must check
    // the first image for content before comparing, or two failed reads would compare as equal.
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
    ASSERT_FALSE(drawn.empty());

    // Read directly in the forced pass.
    EXPECT_EQ(r->residency_step(), 2u);
    EXPECT_EQ(frame(), drawn);

    // Out of view under a budget that keeps nothing away, then back from the reader.
    look_away();
    // One byte and not 0, which would switch the budget off.
    set_budget(1);
    for (int k = 0; k < 3 && resident_count() > 0; ++k) frame();
    EXPECT_EQ(resident_count(), 0u);
    set_budget(MiB);
    r->camera_state() = camera_at({0, 1, 0}, 14);
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    std::vector<std::uint8_t> last = frame();
    // Frames go on while bytes are awaited, since each one runs a pass that can take in what the
    // reader has finished.
    while (r->residency_pending() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
        last = frame();
    }
    EXPECT_EQ(resident_count(), 2u);
    EXPECT_EQ(frame(), drawn);
    // The policy is shared by the process, so it is taken back for the tests that follow.
    packing::publish_upload_policy(std::nullopt);
}

} // namespace
} // namespace quovix::native_renderer::upload_test
