// The point-cloud loader over a model channel of the test's own, with the replay folder under a
// folder of the test's: opening refusals, the decode stream's two-chunk window and its failures,
// a first load that seals a replay file, a second that replays it, a thinned replay of the
// full-resolution file, a replay file that lies about its count, and a scan too far from the
// federation origin to be replayed.
#include "../support/env_support.hpp"
#include "../support/scan_cache_support.hpp"
#include "../support/shared_paths.hpp"
#include "base/logging/logging.hpp"
#include "models/native_scan_cache/store.hpp"
#include "models/scan_native/native_stream.hpp"
#include "state/panel_state/hub.hpp"
#include "state/panel_state/model_placement.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/load/scan_loader.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

namespace quovix::native_renderer::load {
namespace {

namespace fs = std::filesystem;
namespace sc = native_scan_cache;
using env_test::ScopedEnv;
using scan_cache_test::Bytes;
using scan_cache_test::TempDir;

// A LAS 1.2 file of format 0 with `count` in its header, these records, and the header bounds.
Bytes las_file(std::uint32_t count, const std::vector<std::array<std::int32_t, 3>>& records,
               double min_x = 0, double max_x = 1) {
    // A 227-byte header followed by 20 bytes per record, zero-filled so that fields not set below
    // read as zero. The count is passed separately from the records, which lets a test declare a
    // number the body does not hold.
    Bytes out(227 + 20 * records.size(), 0);
    // The type of the value decides how many bytes are written, hence the casts at the calls: a
    // plain int at offset 94 would spill into the field at 96. Copying bytes also avoids unaligned
    // writes, since offsets such as 107 and 131 are odd.
    const auto put = [&](std::size_t at, auto v) { std::memcpy(out.data() + at, &v, sizeof v); };
    std::memcpy(out.data(), "LASF", 4);
    out[24] = 1;
    out[25] = 2;
    put(94, std::uint16_t(227));
    put(96, std::uint32_t(227));
    out[104] = 0;
    put(105, std::uint16_t(20));
    put(107, count);
    // One round per axis. With a scale of 0.01 and an offset of 0, the record {1, 2, 3} stands for
    // the point (0.01, 0.02, 0.03). The bounds are stored in pairs with the maximum first, so the
    // two of an axis lie 8 bytes apart and the axes 16.
    for (int a = 0; a < 3; ++a) {
        put(131 + 8 * a, 0.01);
        put(155 + 8 * a, 0.0);
        put(179 + 16 * a, a == 0 ? max_x : 1.0);
        put(187 + 16 * a, a == 0 ? min_x : 0.0);
    }
    for (std::size_t i = 0; i < records.size(); ++i)
        for (int a = 0; a < 3; ++a) put(227 + 20 * i + 4 * a, records[i][a]);
    return out;
}

TEST(NativeScanReader, RefusesWhatCannotBeDrawn) {
    TempDir dir;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;
    };
    // Each case has one thing wrong. scan.txt holds a well-formed LAS body, so its refusal comes
    // from the file name; empty.las has good bounds but a count of zero; inf.las has a point but
    // an infinite minimum.
    const std::vector<Case> cases{
        {"scan.txt", las_file(1, {{1, 2, 3}}), std::string(scan_native::UNSUPPORTED_FORMAT)},
        {"empty.las", las_file(0, {}), std::string(scan_native::NO_POINTS)},
        {"inf.las", las_file(1, {{1, 2, 3}}, -inf, 1), std::string(scan_native::NO_FINITE_BOUNDS)},
    };
    for (const Case& c : cases) {
        scan_cache_test::write_bytes(dir.path() / c.name, c.bytes);
        const auto got = scan_native::open_native_reader((dir.path() / c.name).string());
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.error) << c.name;
    }
    scan_cache_test::write_bytes(dir.path() / "ok.las", las_file(2, {{1, 2, 3}, {4, 5, 6}}));
    const auto ok = scan_native::open_native_reader((dir.path() / "ok.las").string());
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->total, 2u);
}

// A stream whose decoder is the test's own.
class NativeScanStream : public ::testing::Test {
protected:
    void SetUp() override {
        scan_cache_test::write_bytes(dir_.path() / "ok.las", las_file(2, {{1, 2, 3}, {4, 5, 6}}));
    }
    // The decoder body is process-wide, and the ones set here capture locals of a test by
    // reference. It must be taken out before another test streams.
    void TearDown() override { scan_native::testing::set_decoder_body({}); }
    scan_native::NativeReader reader() {
        // Each call opens the file afresh, so every stream gets a reader of its own.
        auto r = scan_native::open_native_reader((dir_.path() / "ok.las").string());
        EXPECT_TRUE(r);
        return std::move(*r);
    }
    static scan_native::Chunk chunk_of(std::vector<float> positions) {
        scan_native::Chunk c;
        c.positions = std::move(positions);
        return c;
    }
    TempDir dir_;
};

TEST_F(NativeScanStream, DecodingRunsAtMostTwoChunksAhead) {
    // Atomic because the decoder runs alongside the sink: it adds to the count while the sink
    // reads it.
    std::atomic<int> sent{0};
    scan_native::testing::set_decoder_body(
        [&](scan_native::Plan, std::size_t, std::uint64_t, scan_native::Origin,
            scan_native::Cancel cancel, scan_native::ChunkSender tx) {
            for (int i = 0; i < 12; ++i) {
                // emit waits while the channel is full and returns false once the stream should
                // stop. The count goes up only after emit returns, so a chunk still waiting for
                // room is not counted as sent.
                if (!scan_native::emit(tx, *cancel, chunk_of({0, 0, float(i)}))) return;
                sent.fetch_add(1);
            }
        });
    int received = 0, most_ahead = 0;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const auto done = reader().stream(1, {0, 0, 0}, cancel, [&](scan_native::Chunk&& c) {
        ++received;
        // The z of each chunk is its index, so this catches chunks that are lost or out of order.
        EXPECT_EQ(c.positions[2], float(received - 1));
        // Give the decoder time to fill the channel.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        most_ahead = std::max(most_ahead, sent.load() - received);
        return std::expected<void, std::string>{};
    });
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(received, 12);
    // With chunk 1 in the sink, chunks 2 and 3 fill the channel and the fourth emit waits: 3 sent
    // less 1 received is 2. The equality also needs the decoder to have filled the channel at
    // least once, which the pause above allows for.
    EXPECT_EQ(most_ahead, 2);
}

TEST_F(NativeScanStream, FailuresTellTheirText) {
    struct Case {
        const char* name;
        scan_native::testing::DecoderBody body;
        bool sink_fails;
        std::string error;
    };
    // Builds a decoder that sends one chunk, so the sink gets a chance to fail, and then runs the
    // given step. The step is captured by value because the decoder outlives this call.
    const auto one_chunk_then = [](std::function<void()> after) {
        return [after](scan_native::Plan, std::size_t, std::uint64_t, scan_native::Origin,
                       scan_native::Cancel cancel, scan_native::ChunkSender tx) {
            (void)scan_native::emit(tx, *cancel, chunk_of({1, 2, 3}));
            after();
        };
    };
    // The second case pins down which error wins: the sink has already refused the chunk, but an
    // exception in the decoder is still what gets reported. The last case has the same sink
    // without the exception and yields the sink's own text.
    const std::vector<Case> cases{
        {"decoder throws", one_chunk_then([] { throw std::runtime_error("boom"); }), false,
         std::string(scan_native::DECODER_PANICKED)},
        {"throws after the sink failed", one_chunk_then([] { throw std::runtime_error("x"); }),
         true, std::string(scan_native::DECODER_PANICKED)},
        {"decoder error",
         [](scan_native::Plan, std::size_t, std::uint64_t, scan_native::Origin, scan_native::Cancel,
            scan_native::ChunkSender tx) {
             // An error sent as an item must come out of the stream word for word, unlike an
             // exception, whose text "boom" is replaced by a fixed message.
             tx.send(scan_native::DecoderItem(std::unexpected(std::string("LAS: broken"))));
         },
         false, "LAS: broken"},
        {"sink error", one_chunk_then([] {}), true, "sink says no"},
    };
    for (const Case& c : cases) {
        scan_native::testing::set_decoder_body(c.body);
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        const auto done = reader().stream(1, {0, 0, 0}, cancel, [&](scan_native::Chunk&&) {
            if (c.sink_fails) return std::expected<void, std::string>(std::unexpected("sink says no"));
            return std::expected<void, std::string>{};
        });
        ASSERT_FALSE(done) << c.name;
        EXPECT_EQ(done.error(), c.error) << c.name;
    }
}

TEST_F(NativeScanStream, ACancelFoundAfterAnItemEndsTheStream) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    scan_native::testing::set_decoder_body(
        [&](scan_native::Plan, std::size_t, std::uint64_t, scan_native::Origin,
            scan_native::Cancel, scan_native::ChunkSender tx) {
            tx.send(scan_native::DecoderItem(chunk_of({1, 2, 3})));
            // The flag is raised between two items. The decoder ignores its own cancel argument
            // and sends the second item regardless, so it is the receiving side that has to notice
            // the flag.
            cancel->store(true);
            tx.send(scan_native::DecoderItem(chunk_of({1, 2, 3})));
        });
    int sunk = 0;
    const auto done = reader().stream(1, {0, 0, 0}, cancel, [&](scan_native::Chunk&&) {
        ++sunk;
        return std::expected<void, std::string>{};
    });
    EXPECT_EQ(done.error(), std::string(scan_native::STREAM_CANCELLED));
    // The first chunk may reach the sink before or after the flag is seen, so both 0 and 1 are
    // right. The second is sent after the flag is up and must never arrive.
    EXPECT_LE(sunk, 1);
}

// ---- the loader ----------------------------------------------------------------------------

struct Sent {
    std::vector<model_command::Points> points;
    std::optional<model_command::ScanInfo> info;
    std::optional<model_command::Finished> finished;
    std::optional<std::string> failed;
    std::vector<std::string> order;
    std::uint64_t point_total() const {
        std::uint64_t n = 0;
        for (const auto& p : points) n += p.chunk.points.size();
        return n;
    }
};

// The loader keeps its federation origin, cache counters and decoder hook in process-wide state.
// SetUp and TearDown both clear it, because the tests compare absolute counts such as one miss or
// one sealed file.
class NativeLoadScan : public ::testing::Test {
protected:
    void SetUp() override {
        native_renderer::testing::reset_load_state();
        clear_federation_origin();
        sc::testing::reset();
        ASSERT_TRUE(logging::install(dir_.path() / "logs"));
        // Skipping in SetUp leaves out the test body, but TearDown still runs, so it has to cope
        // with a test that loaded nothing.
        if (!fs::exists(simple())) GTEST_SKIP() << "no point-cloud samples";
    }
    void TearDown() override {
        // Must come first: a cache thread still at work could use the log, the counters or the
        // folder that the following lines and the destructors take away.
        testing::wait_for_cache_threads();
        logging::uninstall();
        clear_federation_origin();
        sc::testing::reset();
        scan_native::testing::set_decoder_body({});
        native_renderer::testing::reset_load_state();
    }
    static fs::path simple() { return test_support::shared_pointcloud_dir() / "las" / "simple.laz"; }
    fs::path scans() const { return dir_.path() / "scans"; }
    std::string log_text() {
        // Lines may still be buffered, so they are flushed before the file is read back.
        logging::flush();
        std::ifstream in(logging::file());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::size_t log_count(const std::string& needle) {
        const std::string text = log_text();
        std::size_t n = 0;
        for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }
    std::vector<fs::path> replay_files() const {
        std::vector<fs::path> out;
        // With an error code, a folder that does not exist gives an empty iteration instead of an
        // exception. That is the normal case in tests that expect no replay file.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(scans(), ec))
            if (e.path().extension() == ".spc") out.push_back(e.path());
        return out;
    }

    Sent load(const fs::path& path, std::uint64_t stride = 1, std::uint32_t model = 5) {
        auto [tx, rx] = runtime::channel<ModelCommand>();
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        // The loader is called on this thread and the channel is read only after it has returned,
        // so the commands of the whole load wait in the channel.
        load_scan_into_renderer(path.string(), model, tx, cancel, stride, 1);
        // Sealing can go on after the loader has returned. Waiting here lets callers look at
        // files, counters and the log straight away.
        testing::wait_for_cache_threads();
        Sent sent;
        // tx is still alive here, so the loop ends when the channel is empty, not when it is
        // closed. Kinds of command not handled below are dropped and leave no trace in the order
        // list.
        while (auto command = rx.try_recv()) {
            if (auto* p = std::get_if<model_command::Points>(&*command)) {
                sent.order.push_back("Points");
                sent.points.push_back(std::move(*p));
            } else if (auto* i = std::get_if<model_command::ScanInfo>(&*command)) {
                sent.order.push_back("ScanInfo");
                sent.info = *i;
            } else if (auto* f = std::get_if<model_command::Finished>(&*command)) {
                sent.order.push_back("Finished");
                sent.finished = *f;
            } else if (auto* e = std::get_if<model_command::Failed>(&*command)) {
                sent.order.push_back("Failed");
                sent.failed = e->message;
            } else if (std::holds_alternative<model_command::Remove>(*command)) {
                sent.order.push_back("Remove");
            } else if (std::holds_alternative<model_command::Begin>(*command)) {
                sent.order.push_back("Begin");
            }
        }
        return sent;
    }

    // The order matters: test_dir_ takes its value from dir_, so the folder must be built first.
    // On the way out the variables are restored before the folder goes.
    TempDir dir_;
    ScopedEnv renderer_{"QUOVIX_NATIVE_RENDERER", "1"};
    ScopedEnv test_dir_{"QUOVIX_NATIVE_TEST_CACHE_DIR", dir_.path().string()};
    ScopedEnv cache_{"QUOVIX_NATIVE_CACHE", std::nullopt};
};

TEST_F(NativeLoadScan, ASecondLoadReplaysTheSealedFile) {
    const Sent first = load(simple());
    ASSERT_FALSE(first.failed) << *first.failed;
    ASSERT_TRUE(first.finished);
    EXPECT_EQ(first.finished->vertices, 1065u);
    EXPECT_EQ(first.point_total(), 1065u);
    ASSERT_TRUE(first.info);
    EXPECT_EQ(first.info->declared_count, 1065u);
    EXPECT_EQ(first.info->stride, 1u);
    EXPECT_EQ(first.order.front(), "ScanInfo");
    EXPECT_EQ(first.order.back(), "Finished");
    ASSERT_TRUE(first.finished->ready);
    EXPECT_EQ(first.finished->ready->message, "Scan ready: 1065 / 1065 points (full resolution)");
    ASSERT_EQ(replay_files().size(), 1u);
    EXPECT_EQ(sc::SCAN_MISSES.load(), 1u);
    EXPECT_EQ(sc::SCAN_SEALED.load(), 1u);
    EXPECT_EQ(log_count("native scan cache MISS sealed: " + replay_files()[0].string()), 1u);
    // The file is protected for the model, at its sealed size.
    EXPECT_EQ(sc::protected_entries().at(replay_files()[0]), fs::file_size(replay_files()[0]));

    // The first load can leave an origin behind. Clearing it gives the second load the same start,
    // so that its points can be compared exactly. It also uses another model number, which shows
    // that the replay file is not tied to model 5.
    clear_federation_origin();
    const Sent second = load(simple(), 1, 6);
    ASSERT_FALSE(second.failed) << *second.failed;
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.point_total(), 1065u);
    EXPECT_EQ(log_count("native scan ready (cache HIT): " + simple().string()), 1u);
    const sc::ScanCacheUsage usage = sc::dir_usage();
    // The counters run over both loads: the miss and the seal are from the first, the hit from the
    // second.
    EXPECT_EQ(usage.hits, 1u);
    EXPECT_EQ(usage.sealed, 1u);
    EXPECT_EQ(usage.misses, 1u);
    EXPECT_EQ(usage.entries, 1u);
    // Replayed chunks carry the same points and trees as the decoded ones.
    ASSERT_EQ(second.points.size(), first.points.size());
    for (std::size_t i = 0; i < first.points.size(); ++i) {
        EXPECT_EQ(second.points[i].chunk.points, first.points[i].chunk.points);
        EXPECT_EQ(second.points[i].chunk.nodes, first.points[i].chunk.nodes);
    }
}

TEST_F(NativeLoadScan, AThinnedLoadReplaysEveryStrideThPointOfTheFullFile) {
    ASSERT_TRUE(load(simple()).finished);
    clear_federation_origin();
    const Sent thinned = load(simple(), 4, 6);
    ASSERT_TRUE(thinned.finished) << thinned.failed.value_or("");
    // Points 0, 4, … 1064 are kept, which is 1065 / 4 rounded up: 1068 / 4 = 267. Rounding down
    // would lose the last one.
    EXPECT_EQ(thinned.point_total(), (1065u + 3) / 4);
    EXPECT_EQ(thinned.finished->ready->message, "Scan ready: 267 / 1065 points (1:4 auto budget)");
    // The file was written at stride 1 and still serves stride 4, so a thinned load needs no file
    // of its own.
    EXPECT_EQ(sc::SCAN_HITS.load(), 1u);
    EXPECT_EQ(replay_files().size(), 1u); // a replay writes nothing
}

TEST_F(NativeLoadScan, AReplayFileWithAWrongEndIsDiscardedAndTheSourceReadOnce) {
    const fs::path file = *sc::replay_path(simple(), 1);
    // The header announces 1065 points, as many as the source has, but the body holds a single
    // small chunk. Nothing looks wrong until the replay reaches the end, and by then its points
    // have already been sent.
    scan_cache_test::write_file(file, scan_cache_test::header(1065), {scan_cache_test::chunk(3)}, 4);
    const Sent sent = load(simple());
    ASSERT_FALSE(sent.failed) << *sent.failed;
    ASSERT_TRUE(sent.finished);
    EXPECT_EQ(sent.finished->vertices, 1065u);
    EXPECT_EQ(log_count("native scan cache discarded: " + file.string() + ": " +
                        std::string(CACHED_COUNT_MISMATCH)),
              1u);
    // What the replay sent is taken back before the source is read, once.
    const std::vector<std::string> head(sent.order.begin(), sent.order.begin() + 4);
    // Without the Remove and the new Begin, the points of the broken replay would stay in the
    // model alongside the decoded ones.
    EXPECT_EQ(head, (std::vector<std::string>{"ScanInfo", "Points", "Remove", "Begin"}));
    // A replay that starts and then fails counts as a miss, not as a hit.
    EXPECT_EQ(sc::SCAN_MISSES.load(), 1u);
    EXPECT_EQ(sc::SCAN_HITS.load(), 0u);
    // The sealed file of the decode took the broken one's place.
    ASSERT_EQ(replay_files().size(), 1u);
    EXPECT_TRUE(scan_cache_test::read_all(file));
}

TEST_F(NativeLoadScan, AScanFarFromTheFederationOriginIsReadFromItsSource) {
    ASSERT_TRUE(load(simple()).finished);
    const auto sealed = replay_files();
    ASSERT_EQ(sealed.size(), 1u);
    // The origin left by the first load is dropped so that the distant one below can take its
    // place before the next load.
    clear_federation_origin();
    (void)adopt_federation_origin({-20'000.0, 0, 0}, false);
    const Sent far = load(simple(), 1, 6);
    ASSERT_TRUE(far.finished) << far.failed.value_or("");
    EXPECT_EQ(sc::SCAN_HITS.load(), 0u);
    // One miss from the load that sealed the file and one from this load. The file itself is
    // sound, so it must not be logged as discarded.
    EXPECT_EQ(sc::SCAN_MISSES.load(), 2u);
    EXPECT_EQ(log_count("native scan cache discarded"), 0u);
    EXPECT_EQ(replay_files(), sealed); // the file stays
}

TEST_F(NativeLoadScan, AMovedScanReplaysButWritesNoReplayFile) {
    // Renderer model 5 is turned a quarter round z and moved 10 along x.
    panel_state::ModelRecord record;
    record.id = "moved";
    // The index here is one lower than the renderer's number: 4 belongs to the model loaded as 5.
    // Loads under number 6 are therefore not moved.
    record.model_index = 4;
    // Kept as a function because the placement is reset halfway through and has to be set up again
    // for the last load.
    const auto place = [&] {
        panel_state::model_placement::reconcile({record},
                                                nlohmann::json{{"moved", {10, 0, 0, 0, 0, 90}}});
    };
    place();
    const Sent moved = load(simple(), 1, 5);
    ASSERT_TRUE(moved.finished) << moved.failed.value_or("");
    EXPECT_EQ(moved.point_total(), 1065u);
    // The moved load counts as a miss but seals nothing, so no file ever holds points in a placed
    // frame.
    EXPECT_TRUE(replay_files().empty());
    EXPECT_EQ(sc::SCAN_MISSES.load(), 1u);

    panel_state::model_placement::testing::reset();
    clear_federation_origin();
    // The placement is gone and the model number differs, so this load does write the file that
    // the moved replay below reads.
    const Sent plain = load(simple(), 1, 6);
    ASSERT_TRUE(plain.finished);
    ASSERT_EQ(replay_files().size(), 1u);

    place();
    clear_federation_origin();
    const Sent replayed = load(simple(), 1, 5);
    panel_state::model_placement::testing::reset();
    ASSERT_TRUE(replayed.finished) << replayed.failed.value_or("");
    EXPECT_EQ(sc::SCAN_HITS.load(), 1u);
    EXPECT_EQ(replayed.point_total(), 1065u);
    // The same points as the moved decode, each chunk rebuilt in the placed frame.
    ASSERT_EQ(replayed.points.size(), moved.points.size());
    const auto box = [](const Sent& s) {
        // Lower bounds start very high and upper bounds very low, so the first chunk replaces all
        // six. Slots 0 to 2 are the minimum and 3 to 5 the maximum.
        std::array<float, 6> b{1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
        for (const auto& p : s.points)
            for (int a = 0; a < 3; ++a) {
                b[a] = std::min(b[a], p.chunk.min[a]);
                b[3 + a] = std::max(b[3 + a], p.chunk.max[a]);
            }
        return b;
    };
    const auto a = box(moved), b = box(replayed);
    // Compared with a tolerance because the replay turns stored points while the decode placed
    // them directly, and the two can round differently.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(a[i], b[i], 1e-2f) << i;
    EXPECT_EQ(replay_files().size(), 1u);
}

TEST_F(NativeLoadScan, TheSwitchZeroReadsTheSourceAndWritesNothing) {
    // Overrides the fixture's setting for the length of the test body and is undone before
    // TearDown runs.
    ScopedEnv off("QUOVIX_NATIVE_CACHE", "0");
    const Sent sent = load(simple());
    ASSERT_TRUE(sent.finished) << sent.failed.value_or("");
    // With the cache switched off a load is not counted as a miss, so the miss counter speaks only
    // for loads that looked for a replay file.
    EXPECT_EQ(sc::SCAN_MISSES.load(), 0u);
    EXPECT_TRUE(replay_files().empty());
}

TEST_F(NativeLoadScan, OnlyNonFinitePointsFailTheLoad) {
    scan_native::testing::set_decoder_body(
        [](scan_native::Plan, std::size_t, std::uint64_t, scan_native::Origin,
           scan_native::Cancel cancel, scan_native::ChunkSender tx) {
            scan_native::Chunk c;
            const float nan = std::numeric_limits<float>::quiet_NaN();
            // Two points, (nan, 0, 0) and (1, nan, 1). One bad coordinate is enough to drop a
            // point, so none is left even though half of the other values are usable.
            c.positions = {nan, 0, 0, 1, nan, 1};
            (void)scan_native::emit(tx, *cancel, std::move(c));
        });
    // The sample file is opened only to get past the reader's checks; the points come from the
    // decoder body above.
    const Sent sent = load(simple());
    ASSERT_TRUE(sent.failed);
    EXPECT_EQ(*sent.failed, std::string(NO_FINITE_POINTS));
    EXPECT_TRUE(sent.points.empty());
    EXPECT_TRUE(replay_files().empty()); // the pending file went with the writer
    // A load that failed must not leave protection behind for a file that was never sealed.
    EXPECT_TRUE(sc::protected_entries().empty());
}

TEST_F(NativeLoadScan, UnsupportedFilesFailWithTheReadersText) {
    // Ten bytes that are no scan at all. The refusal of the reader has to arrive as a Failed
    // command with its text unchanged.
    scan_cache_test::write_bytes(dir_.path() / "scan.txt", Bytes(10, 1));
    const Sent sent = load(dir_.path() / "scan.txt");
    ASSERT_TRUE(sent.failed);
    EXPECT_EQ(*sent.failed, std::string(scan_native::UNSUPPORTED_FORMAT));
}

TEST(NativeScanLabels, StrideLabelsAndProgress) {
    // A stride of 0 reads the same as 1: both mean that no point is left out.
    EXPECT_EQ(stride_label(0), "full resolution");
    EXPECT_EQ(stride_label(1), "full resolution");
    EXPECT_EQ(stride_label(4), "1:4 auto budget");
    // The label is passed in ready-made, and the flag changes only the prefix, so the two
    // functions have to be used together.
    EXPECT_EQ(scan_progress_text(10, 20, "full resolution", false),
              "Scan: 10 / 20 points (full resolution)");
    EXPECT_EQ(scan_progress_text(5, 20, "1:4 auto budget", true),
              "Scan (cached): 5 / 20 points (1:4 auto budget)");
}

} // namespace
} // namespace quovix::native_renderer::load
