// The packet workers of one load against a slow fake renderer: a thread that takes the model
// commands off a channel of the model channel's capacity (2), a little at a time, and records
// them. Chunking and far levels are swapped for the test's own where a case needs several chunks
// of one packet, levels, or a worker held inside its packing.
#include "../../engine/processing/tests/synthetic_building.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/packing/packet_workers.hpp"
#include "viewer/native_renderer/packing/packing.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "../support/packing_bridge.hpp"
#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace quovix::native_renderer {
namespace {

using namespace std::chrono_literals;
using packing::NativeModelBatch;
using Commands = std::vector<ModelCommand>;

constexpr std::uint32_t MODEL = 7201;

// A renderer that falls behind: it waits `delay` before each command it takes, and takes none
// while paused.
class SlowRenderer {
public:
    // Creates its own channel and keeps one sender, which sender() copies for the test and the
    // pool. Starting paused lets a test fill the channel before anything is taken from it.
    explicit SlowRenderer(bool paused = false, std::chrono::milliseconds delay = 2ms)
        : paused_(paused), delay_(delay) {
        auto [tx, rx] = runtime::channel<ModelCommand>(MODEL_CHANNEL_CAPACITY);
        tx_.emplace(std::move(tx));
        thread_ = std::thread([this, rx = std::move(rx)]() mutable { run(rx); });
    }
    // Behind a channel made elsewhere (MODEL_TX's); it answers each Finished with the done
    // record the renderer would publish for it.
    explicit SlowRenderer(runtime::Receiver<ModelCommand> rx) : paused_(false), delay_(0ms) {
        // Set before the thread starts, so run can read it without the lock.
        publish_done_ = true;
        thread_ = std::thread([this, rx = std::move(rx)]() mutable { run(rx); });
    }
    // Joins even when a failed ASSERT leaves the test early, because destroying a joinable
    // std::thread ends the process. Locals are destroyed in reverse order, so tests declare the
    // renderer before the pool, whose senders must be gone before the join can return.
    ~SlowRenderer() { stop(); }

    // Valid only before stop() and with the first constructor; otherwise tx_ is empty.
    runtime::Sender<ModelCommand> sender() const { return *tx_; }
    void resume() {
        {
            // The flag changes under the mutex so that run cannot check it, miss the notification
            // and then sleep on.
            std::lock_guard lock(mutex_);
            paused_ = false;
        }
        cv_.notify_all();
    }
    // Waits for every sender to go (the test's and the workers'), then hands over the record.
    Commands stop() {
        // Both steps must come before the join: while this sender lives the channel stays open and
        // recv keeps waiting, and a paused thread would not reach recv at all.
        tx_.reset();
        resume();
        if (thread_.joinable()) thread_.join();
        std::lock_guard lock(mutex_);
        return std::move(received_);
    }

private:
    // Runs until recv returns nothing, which means that every sender is gone and the channel is
    // drained.
    void run(runtime::Receiver<ModelCommand>& rx) {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                // The pause is checked between commands, so while it lasts sent commands pile up
                // in the channel and senders block once it is full.
                cv_.wait(lock, [&] { return !paused_; });
            }
            std::this_thread::sleep_for(delay_);
            std::optional<ModelCommand> command = rx.recv();
            if (!command) return;
            // f points into command, so the done record is filled in before the command is moved
            // into the record below.
            if (const auto* f = std::get_if<model_command::Finished>(&*command);
                f && publish_done_) {
                ModelDone done;
                done.meshes = f->meshes;
                done.triangles = f->triangles;
                done.model_id = f->model_id;
                model::publish_done(done);
            }
            // Taken just for the append and not across recv, so resume() and stop() don't have to
            // wait for a command to arrive.
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(*command));
        }
    }

    // Optional so that stop() can drop it while the object lives on; it stays empty behind a
    // channel made elsewhere.
    std::optional<runtime::Sender<ModelCommand>> tx_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool paused_;
    std::chrono::milliseconds delay_;
    bool publish_done_ = false;
    Commands received_;
    // Declared last, so the mutex, the condition variable and the flags already exist when run
    // starts to use them.
    std::thread thread_;
};

// `triangles` separate triangles of one slot, along x from `x`, each 1 m wide; with the CPU
// query geometry when asked.
NativeModelBatch strip(std::uint32_t slot, std::uint32_t triangles, float x = 0.0f,
                       bool query = false) {
    NativeModelBatch b;
    // Triangles share no vertices, so triangle t uses indices 3t to 3t + 2. strip(1, 2) gives 6
    // vertices, indices 0 to 5 and x bounds from 0 to 2.
    for (std::uint32_t t = 0; t < triangles; ++t) {
        const float x0 = x + static_cast<float>(t);
        for (const auto& p : {std::array<float, 3>{x0, 0, 0}, std::array<float, 3>{x0 + 1, 0, 0},
                              std::array<float, 3>{x0, 1, 0}}) {
            vertex::SceneVertex v;
            v.position = p;
            v.color = {200, 200, 200, 255};
            v.normal = {0, 0, 127, 0};
            v.slot = slot;
            b.vertices.push_back(v);
        }
        for (std::uint32_t k = 0; k < 3; ++k) b.opaque_indices.push_back(3 * t + k);
    }
    b.slots = {slot};
    b.bounds_min = {x, 0, 0};
    b.bounds_max = {x + static_cast<float>(triangles), 1, 0};
    // The query copy has the same positions and indices as the batch, but names its slot once per
    // triangle instead of once per vertex.
    if (query) {
        packing::QueryGeometryLists q;
        for (const auto& v : b.vertices) q.positions.push_back(v.position);
        q.indices = b.opaque_indices;
        q.triangle_slots.assign(triangles, slot);
        b.query_geometry = std::move(q);
    }
    return b;
}

// The pointers lead into commands, which must outlive the result and stay unchanged.
std::vector<const model_command::Batches*> batches_of(const Commands& commands) {
    std::vector<const model_command::Batches*> out;
    for (const ModelCommand& c : commands)
        if (const auto* b = std::get_if<model_command::Batches>(&c)) out.push_back(b);
    return out;
}

// The first slot a command carries: the packet it came from in these tests.
std::uint32_t packet_of(const ModelCommand& c) {
    // Returns 0 for other commands and for empty lists, so the tests number their packets from 1.
    if (const auto* q = std::get_if<model_command::QueryGeometry>(&c))
        return q->geometry.slots.empty() ? 0 : q->geometry.slots.front();
    if (const auto* b = std::get_if<model_command::Batches>(&c))
        return b->batches.empty() || b->batches.front().slots.empty()
                   ? 0
                   : b->batches.front().slots.front();
    return 0;
}

// The chunker, the far levels and the upload policy are set for the whole process, not for one
// pool, so the fixture clears them around each test.
class PacketWorkersTest : public ::testing::Test {
protected:
    void SetUp() override { packing::publish_upload_policy(std::nullopt); }
    void TearDown() override {
        // Some chunkers capture the test's locals by reference; they are removed here before
        // another test could call them.
        packing::testing::set_chunker({});
        packing::testing::set_far_levels({});
        packing::publish_upload_policy(std::nullopt);
    }
    // Shared with the pool: a test raises it to cancel the load, or reads it to see that a worker
    // did. Each test gets a new one, because gtest builds a fixture per test.
    CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(PacketWorkersTest, ZeroWorkersPackInlineOnThePushingThread) {
    std::set<std::thread::id> packers;
    std::mutex packers_mutex;
    // Notes the calling thread, then hands over to the real chunker, so the packing itself is
    // unchanged.
    packing::testing::set_chunker([&](NativeModelBatch b) {
        {
            std::lock_guard lock(packers_mutex);
            packers.insert(std::this_thread::get_id());
        }
        return packing::bounded_model_batches(std::move(b));
    });
    SlowRenderer renderer;
    PacketWorkers workers =
        PacketWorkers::start(MODEL, renderer.sender(), cancel_, 0, std::nullopt);
    // With no workers each push packs and sends before it returns, so the third one may wait for
    // the slow renderer to make room in the channel of two.
    for (std::uint32_t p = 1; p <= 3; ++p) workers.push(strip(p, 2), "1/3");
    const PacketReport report = std::move(workers).finish();
    const Commands commands = renderer.stop();

    EXPECT_EQ(report.workers, 0u);
    EXPECT_FALSE(report.failure);
    EXPECT_EQ(packers, std::set<std::thread::id>{std::this_thread::get_id()});
    ASSERT_EQ(batches_of(commands).size(), 3u);
    // A single thread sends everything, so packets arrive in push order; without query geometry
    // each one is a single command, and packet p sits at p - 1.
    for (std::uint32_t p = 1; p <= 3; ++p) EXPECT_EQ(packet_of(commands[p - 1]), p);
    // 3 packets of 2 triangles with 3 vertices each.
    EXPECT_EQ(report.vertices, 18u);
    EXPECT_EQ(report.triangles, 6u);
}

TEST_F(PacketWorkersTest, QueryGeometryPrecedesItsPacketsBatches) {
    SlowRenderer renderer;
    PacketWorkers workers =
        PacketWorkers::start(MODEL, renderer.sender(), cancel_, 2, std::nullopt);
    constexpr std::uint32_t PACKETS = 8;
    // Each packet starts at x = 10p, so its bounds identify it: packet 3 runs from 30 to 33.
    for (std::uint32_t p = 1; p <= PACKETS; ++p) workers.push(strip(p, 3, 10.0f * p, true), "x");
    const PacketReport report = std::move(workers).finish();
    const Commands commands = renderer.stop();

    EXPECT_EQ(report.workers, 2u);
    EXPECT_EQ(report.query_geometries, PACKETS);
    ASSERT_EQ(commands.size(), 2 * PACKETS);
    // Two workers may interleave the commands of different packets, so the order is checked within
    // each packet and not across the list.
    for (std::uint32_t p = 1; p <= PACKETS; ++p) {
        std::optional<std::size_t> query, batches;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            if (packet_of(commands[i]) != p) continue;
            if (const auto* q = std::get_if<model_command::QueryGeometry>(&commands[i])) {
                query = i;
                EXPECT_EQ(q->model_id, MODEL);
                EXPECT_EQ(q->geometry.positions.size(), 9u);
                EXPECT_EQ(q->geometry.bounds.min[0], 10.0f * p);
                EXPECT_EQ(q->geometry.bounds.max[0], 10.0f * p + 3.0f);
            } else {
                batches = i;
                // The chunk batches travel without the query copy.
                for (const auto& b : std::get<model_command::Batches>(commands[i]).batches)
                    EXPECT_FALSE(b.query_geometry);
            }
        }
        // Both must have been found before they are dereferenced in the comparison below.
        ASSERT_TRUE(query && batches) << "packet " << p;
        EXPECT_LT(*query, *batches) << "packet " << p;
    }
}

// The real chunker's refusal of a NaN position: the first failure stays the load's, the cancel
// flag goes up, and packets queued behind the failing one are dropped without being packed.
TEST_F(PacketWorkersTest, FirstChunkingErrorIsKeptAndQueuedPacketsAreDropped) {
    SlowRenderer renderer(/*paused=*/true);
    // Fill the paused renderer's channel so that the worker waits in its first send.
    ASSERT_TRUE(renderer.sender().send(model_command::Remove{1}));
    // The second filler reaches the capacity of 2, and nothing is taken while the renderer is
    // paused, so a further send has to wait.
    ASSERT_TRUE(renderer.sender().send(model_command::Remove{2}));
    PacketWorkers workers =
        PacketWorkers::start(MODEL, renderer.sender(), cancel_, 1, std::nullopt);
    // Four packets may wait in the queue, so none of these pushes blocks even if the worker has
    // not taken the first one yet; a blocked push would keep resume() from being reached.
    workers.push(strip(1, 2), "1/4");
    NativeModelBatch bad = strip(2, 2);
    bad.vertices[1].position[1] = std::numeric_limits<float>::quiet_NaN();
    workers.push(std::move(bad), "2/4");
    // This packet carries query geometry, so had it been packed the report would count one; the
    // zero below shows it was dropped before that step.
    workers.push(strip(3, 2, 0.0f, true), "3/4");
    workers.push(strip(4, 2), "4/4");
    renderer.resume();
    const PacketReport report = std::move(workers).finish();
    const Commands commands = renderer.stop();

    EXPECT_EQ(report.failure, "Non-finite native chunk position");
    EXPECT_TRUE(cancel_->load());
    ASSERT_EQ(commands.size(), 3u); // the two fillers and the first packet
    EXPECT_EQ(packet_of(commands[2]), 1u);
    EXPECT_EQ(report.query_geometries, 0u);
    // The two triangles of packet 1, which was already past chunking when the failure came.
    EXPECT_EQ(report.triangles, 2u);

    // A later failure of the same load does not replace the first.
    auto [tx, rx] = runtime::channel<ModelCommand>(MODEL_CHANNEL_CAPACITY);
    // Calls the packing step directly, without a pool, so that both failures meet in the same
    // shared state in a known order.
    PacketShared shared;
    std::atomic<bool> cancel = false;
    NativeModelBatch nan = strip(5, 1);
    nan.vertices[0].position[0] = std::numeric_limits<float>::infinity();
    packing::pack_and_send(std::move(nan), "1/2", MODEL, tx, cancel, shared, std::nullopt);
    // Lowered again so that the second packet gets as far as its own error instead of being
    // dropped for the first one's cancel.
    cancel = false;
    NativeModelBatch broken = strip(6, 1);
    // The packet has just three vertices, so index 99 points past the end, a different fault from
    // the first packet's.
    broken.opaque_indices[2] = 99;
    packing::pack_and_send(std::move(broken), "2/2", MODEL, tx, cancel, shared, std::nullopt);
    EXPECT_EQ(shared.failure, "Non-finite native chunk position");
    EXPECT_TRUE(cancel.load());
    // Neither packet sent anything. try_recv returns at once, where recv would wait because tx is
    // still alive.
    EXPECT_FALSE(rx.try_recv());
}

TEST_F(PacketWorkersTest, CancelBetweenQueryGeometryAndChunkingSendsNoBatches) {
    packing::testing::set_chunker([&](NativeModelBatch b) {
        // The chunker runs after the query geometry is sent and before the batches are, so raising
        // the flag here hits exactly the gap between the two sends.
        cancel_->store(true); // the load is cancelled while this packet is being cut
        return packing::bounded_model_batches(std::move(b));
    });
    SlowRenderer renderer;
    PacketWorkers workers =
        PacketWorkers::start(MODEL, renderer.sender(), cancel_, 1, std::nullopt);
    workers.push(strip(1, 2, 0.0f, true), "1/2");
    workers.push(strip(2, 2, 0.0f, true), "2/2");
    const PacketReport report = std::move(workers).finish();
    const Commands commands = renderer.stop();

    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<model_command::QueryGeometry>(commands[0]));
    EXPECT_EQ(packet_of(commands[0]), 1u);
    // Packet 1 sent its query geometry before the cancel. Its triangles count only with the
    // batches, which were held back, and packet 2 was dropped whole.
    EXPECT_EQ(report.query_geometries, 1u);
    EXPECT_EQ(report.triangles, 0u);
    // A cancel is not an error: the flag is up, but no failure text is recorded.
    EXPECT_FALSE(report.failure);
}

// Without a policy the renderer prepares at upload, so batches come encoded only; with one
// they come prepared for exactly that policy.
TEST_F(PacketWorkersTest, PreparationFollowsThePublishedUploadPolicy) {
    const packing::UploadPolicy policy{1u << 28, 1u << 27, true};
    for (const std::optional<packing::UploadPolicy>& published :
         {std::optional<packing::UploadPolicy>{}, std::optional(policy)}) {
        // Published before the pool starts, so the workers find it in place when they pack. The
        // first round runs without a policy, the second with one.
        packing::publish_upload_policy(published);
        SlowRenderer renderer;
        PacketWorkers workers =
            PacketWorkers::start(MODEL, renderer.sender(), cancel_, 2, std::nullopt);
        workers.push(strip(1, 20), "1/1");
        (void)std::move(workers).finish();
        const Commands commands = renderer.stop();

        const auto sent = batches_of(commands);
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0]->batches.size(), 1u);
        const NativeModelBatch& b = sent[0]->batches[0];
        // A packet gets a group id with or without a policy.
        EXPECT_NE(b.lod_group, 0u);
        if (!published) {
            EXPECT_FALSE(std::holds_alternative<packing::NotEncoded>(b.encoded));
            EXPECT_FALSE(b.prepared);
        } else {
            ASSERT_TRUE(b.prepared);
            EXPECT_EQ(b.prepared->policy, policy);
            EXPECT_FALSE(b.prepared->opaque_index_bytes.empty());
        }
    }
}

// One packet cut into three chunks, each given two far levels: one Batches command of nine in
// group order, levels left unencoded, and only the full-detail batches counted.
TEST_F(PacketWorkersTest, ThreeChunkBatchesWithLevelsTravelInOneCommand) {
    // Ignores the packet it is given, which merely sets the work going, and returns chunks of 10,
    // 20 and 30 triangles whose slots 1 to 3 identify them.
    packing::testing::set_chunker(
        [](NativeModelBatch) -> std::expected<std::vector<NativeModelBatch>, std::string> {
            std::vector<NativeModelBatch> chunks;
            for (std::uint32_t c = 1; c <= 3; ++c) chunks.push_back(strip(c, 10 * c, 20.0f * c));
            return chunks;
        });
    packing::testing::set_far_levels([](const NativeModelBatch& full) {
        std::vector<NativeModelBatch> levels;
        for (float cell : {0.1f, 0.3f}) {
            NativeModelBatch level = strip(full.slots.front(), 1, full.bounds_min[0]);
            // A threshold of 0 marks full detail, so each level needs its own non-zero value to be
            // told apart.
            level.lod_threshold = cell;
            levels.push_back(std::move(level));
        }
        return levels;
    });
    SlowRenderer renderer;
    PacketWorkers workers =
        PacketWorkers::start(MODEL, renderer.sender(), cancel_, 2, std::nullopt);
    workers.push(strip(9, 1), "1/1");
    const PacketReport report = std::move(workers).finish();
    const Commands commands = renderer.stop();

    const auto sent = batches_of(commands);
    ASSERT_EQ(sent.size(), 1u);
    const auto& batches = sent[0]->batches;
    ASSERT_EQ(batches.size(), 9u);
    std::set<std::uint64_t> groups;
    for (std::size_t g = 0; g < 3; ++g) {
        // Group g starts at 3g with its full-detail batch and its two levels follow: batches[5] is
        // the second level of the second chunk, 3 * 1 + 2.
        const NativeModelBatch& full = batches[3 * g];
        EXPECT_EQ(full.lod_threshold, 0.0f);
        EXPECT_EQ(full.slots.front(), g + 1);
        EXPECT_FALSE(std::holds_alternative<packing::NotEncoded>(full.encoded));
        EXPECT_NE(full.lod_group, 0u);
        groups.insert(full.lod_group);
        for (std::size_t l = 1; l <= 2; ++l) {
            const NativeModelBatch& level = batches[3 * g + l];
            EXPECT_EQ(level.lod_threshold, l == 1 ? 0.1f : 0.3f);
            EXPECT_EQ(level.lod_group, full.lod_group);
            EXPECT_TRUE(std::holds_alternative<packing::NotEncoded>(level.encoded));
            EXPECT_FALSE(level.prepared);
        }
    }
    // The group ids must differ between chunks, though all three came from one packet.
    EXPECT_EQ(groups.size(), 3u);
    // 60 triangles and 180 vertices; the six one-triangle levels are left out of both counts.
    EXPECT_EQ(report.triangles, 10u + 20u + 30u);
    EXPECT_EQ(report.vertices, 3u * 60u);
}

TEST_F(PacketWorkersTest, FifthPushBlocksWhileFourWaitAndWorkersAreBusy) {
    std::mutex gate_mutex;
    std::condition_variable gate_cv;
    bool open = false;
    // Workers now held inside the chunker; guarded by gate_mutex, like open.
    int inside = 0;
    packing::testing::set_chunker([&](NativeModelBatch b) {
        std::unique_lock lock(gate_mutex);
        inside += 1;
        // Tells the test that one more worker is held; the wait below then lets go of the mutex,
        // so the second worker can enter as well.
        gate_cv.notify_all();
        gate_cv.wait(lock, [&] { return open; });
        lock.unlock();
        return packing::bounded_model_batches(std::move(b));
    });
    SlowRenderer renderer;
    PacketWorkers workers =
        PacketWorkers::start(MODEL, renderer.sender(), cancel_, 2, std::nullopt);
    workers.push(strip(1, 1), "1");
    workers.push(strip(2, 1), "2");
    {
        std::unique_lock lock(gate_mutex);
        // Both workers must hold a packet before the queue is filled. Otherwise one of the first
        // two could still take up a place, and a push below would block this thread with the gate
        // closed. The time limit turns a hang into a failure.
        ASSERT_TRUE(gate_cv.wait_for(lock, 10s, [&] { return inside == 2; }));
    }
    for (std::uint32_t p = 3; p <= 6; ++p) workers.push(strip(p, 1), "waiting"); // four wait
    std::atomic<bool> pushed = false;
    // Pushed from a thread of its own, because this one has to stay free to open the gate.
    std::thread fifth([&] {
        workers.push(strip(7, 1), "fifth");
        pushed = true;
    });
    // Gives a push that does not block time to return and set the flag.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(pushed.load());
    {
        std::lock_guard lock(gate_mutex);
        open = true;
    }
    gate_cv.notify_all();
    // Joined before finish(), which consumes the pool that this thread is still pushing into.
    fifth.join();
    EXPECT_TRUE(pushed.load());
    const PacketReport report = std::move(workers).finish();
    const Commands commands = renderer.stop();
    // Two held, four waiting and the late one: 7 packets of one triangle each.
    EXPECT_EQ(batches_of(commands).size(), 7u);
    EXPECT_EQ(report.triangles, 7u);
}

TEST_F(PacketWorkersTest, GoneRendererCancelsTheLoad) {
    auto [tx, rx] = runtime::channel<ModelCommand>(MODEL_CHANNEL_CAPACITY);
    { auto gone = std::move(rx); }
    // The receiver has just been destroyed, so the first send fails. Packet 1 meets that at its
    // query geometry, which is why even that count stays at 0.
    PacketWorkers workers = PacketWorkers::start(MODEL, tx, cancel_, 1, std::nullopt);
    workers.push(strip(1, 1, 0.0f, true), "1/2");
    workers.push(strip(2, 1), "2/2");
    const PacketReport report = std::move(workers).finish();
    EXPECT_TRUE(cancel_->load());
    EXPECT_EQ(report.query_geometries, 0u);
    EXPECT_EQ(report.triangles, 0u);
    // A renderer that has gone away cancels the load without being reported as a packing error.
    EXPECT_FALSE(report.failure);
}

// A worker's status counts for the load that started the pool: it carries the starting
// thread's job epoch.
TEST_F(PacketWorkersTest, WorkersReportProgressUnderTheLoadsEpoch) {
    testing::reset_load_state();
    // Holds the status clock at a fixed time, so the result does not depend on how fast the test
    // runs.
    testing::set_load_status_clock([] { return std::chrono::steady_clock::time_point(1h); });
    QUEUE_EPOCH = 4;
    load::job_queued("/nonexistent/house.ifc");
    {
        // Must be in force when start() is called, since the pool takes its epoch from this
        // thread. It matches QUEUE_EPOCH, so the worker's status counts.
        load::JobEpochScope scope(4);
        SlowRenderer renderer;
        PacketWorkers workers =
            PacketWorkers::start(MODEL, renderer.sender(), cancel_, 1, std::nullopt);
        workers.push(strip(1, 5), "3/9");
        (void)std::move(workers).finish();
        (void)renderer.stop();
    }
    {
        std::lock_guard lock(LOAD_PROGRESS.mutex);
        ASSERT_TRUE(LOAD_PROGRESS.progress);
        // The text given to push supplies "3/9", and the packet's own size supplies the 5
        // triangles.
        EXPECT_EQ(LOAD_PROGRESS.progress->message, "Meshing: 3/9 elements, 5 triangles");
    }
    testing::set_load_status_clock({});
    testing::reset_load_state();
}

// The test bridge over a small generated building: Begin first, the packets' commands, then
// Finished announcing exactly the query geometries sent and the full-detail triangles, every
// slot registered with its element's type, and the done record awaited.
TEST(PacketBridge, EngineBatchesBecomePacketsBetweenBeginAndFinished) {
    testing::reset_model_state();
    // Takes the receiving end of the new global channel, so it must exist before the load: the
    // bridge waits for the done record that this renderer publishes on Finished.
    SlowRenderer renderer(protocol::replace_model_channel());
    test_support::BridgeOptions options;
    options.path = "synthetic.ifc";
    options.model_id = 7210;
    const std::string bytes = tessik::processing::test::synthetic_building(2, 3);
    const auto run = test_support::load_through_bridge(bytes, options);
    // Drops the global sender; while it exists stop() would wait for ever.
    protocol::clear_channels();
    const Commands commands = renderer.stop();
    // Checked after the renderer has stopped, so a failed load still ends its thread in the normal
    // order.
    ASSERT_TRUE(run) << run.error();

    ASSERT_GE(commands.size(), 3u);
    const auto* begin = std::get_if<model_command::Begin>(&commands.front());
    ASSERT_TRUE(begin);
    EXPECT_EQ(begin->path, "synthetic.ifc");
    EXPECT_EQ(begin->model_id, 7210u);
    const auto* finished = std::get_if<model_command::Finished>(&commands.back());
    ASSERT_TRUE(finished);

    std::uint64_t queries = 0, triangles = 0, vertices = 0;
    std::set<std::uint32_t> slots;
    for (const ModelCommand& c : commands) {
        if (std::holds_alternative<model_command::QueryGeometry>(c)) queries += 1;
        if (const auto* b = std::get_if<model_command::Batches>(&c))
            for (const NativeModelBatch& batch : b->batches) {
                EXPECT_EQ(b->model_id, 7210u);
                // Far levels repeat geometry already counted at full detail, and Finished
                // announces full detail alone.
                if (batch.lod_threshold != 0.0f) continue;
                triangles += (batch.opaque_indices.size() + batch.transparent_indices.size()) / 3;
                vertices += batch.vertices.size();
                slots.insert(batch.slots.begin(), batch.slots.end());
            }
    }
    EXPECT_GT(run->packets, 0u);
    EXPECT_EQ(finished->query_geometries, queries);
    // Each packet brings exactly one query geometry, so the three counts (sent, announced and
    // pushed) must agree.
    EXPECT_EQ(queries, run->packets);
    EXPECT_EQ(finished->triangles, triangles);
    EXPECT_EQ(finished->vertices, vertices);
    EXPECT_EQ(finished->meshes, run->engine_meshes);
    EXPECT_GT(triangles, 0u);
    EXPECT_FALSE(run->report.failure);

    ASSERT_TRUE(run->done);
    EXPECT_EQ(run->done->meshes, finished->meshes);
    EXPECT_EQ(run->done->triangles, triangles);

    // 2 storeys of 3 walls, each with its opening and its window.
    ASSERT_EQ(slots.size(), 18u);
    const auto index = entities::shared_entity_index();
    // Held for the whole loop, so all the slots are looked up under one read of the index.
    const auto read = index->read();
    std::set<std::string> types;
    for (std::uint32_t slot : slots) {
        EXPECT_EQ(read->entity(slot).model, 7210u) << slot;
        types.insert(std::string(read->type_name(slot)));
    }
    EXPECT_EQ(types, (std::set<std::string>{"IfcOpeningElement", "IfcWall", "IfcWindow"}));
}

} // namespace
} // namespace quovix::native_renderer

namespace quovix::native_renderer {
namespace {

// A real model through the bridge: every packet group is a full-detail batch followed by levels
// of its own packet id that each at most halve the one before, and the totals line counts
// exactly the full-detail batches sent.
TEST(PacketBridge, TheMiniProjectsLevelsHalveAndTheirTotalsAreLogged) {
    const std::filesystem::path model =
        test_support::shared_ifc_dir() / "real-models" / "ISSUE_021_Mini Project.ifc";
    if (!std::filesystem::exists(model)) GTEST_SKIP() << "no sample models at " << model;
    if (!packing::far_lod_enabled()) GTEST_SKIP() << "far levels are switched off";
    (void)packing::log_far_lod_totals(); // what earlier tests packed
    testing::reset_model_state();
    SlowRenderer renderer(protocol::replace_model_channel());
    test_support::BridgeOptions options;
    options.path = model.string();
    options.model_id = 7211;
    std::ifstream in(model, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto run = test_support::load_through_bridge(bytes, options);
    protocol::clear_channels();
    const Commands commands = renderer.stop();
    ASSERT_TRUE(run) << run.error();

    std::uint64_t full_batches = 0, full_triangles = 0, levels = 0;
    // Points into commands, which outlives the loop. It carries over from one command to the next,
    // and each full-detail batch replaces it.
    const NativeModelBatch* full = nullptr;
    // Triangles of the batch just before, whether full detail or a level, so each level is
    // measured against its direct predecessor.
    std::uint64_t previous = 0;
    for (const ModelCommand& c : commands) {
        const auto* b = std::get_if<model_command::Batches>(&c);
        if (!b) continue;
        for (const NativeModelBatch& batch : b->batches) {
            const std::uint64_t t =
                (batch.opaque_indices.size() + batch.transparent_indices.size()) / 3;
            if (batch.lod_threshold == 0.0f) {
                full = &batch;
                full_batches += 1;
                full_triangles += t;
            } else {
                ASSERT_NE(full, nullptr) << "a level before any full-detail batch";
                EXPECT_EQ(batch.lod_group, full->lod_group);
                // A level follows only a batch of more than 64 triangles. From 200 the next may
                // have at most 100 and the one after that 50, where the chain must end.
                EXPECT_GT(previous, 64u);
                EXPECT_LE(2 * t, previous);
                levels += 1;
            }
            previous = t;
        }
    }
    // Without this the checks above could pass on a model that produced no levels at all.
    EXPECT_GT(levels, 0u);
    const std::optional<std::string> line = packing::log_far_lod_totals();
    ASSERT_TRUE(line);
    // Built from the batches actually received. The totals were taken once before the load, so
    // earlier tests do not count in this line.
    const std::string head = "native far levels: full detail " + std::to_string(full_triangles) +
                             " triangles in " + std::to_string(full_batches) + " packets; 0.1 m: ";
    // Compares just the beginning; the figures for the levels that follow are printed, not
    // checked.
    EXPECT_EQ(line->substr(0, head.size()), head) << *line;
    std::printf("%s\n", line->c_str());
}

} // namespace
} // namespace quovix::native_renderer
