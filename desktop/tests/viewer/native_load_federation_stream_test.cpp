// A federation's whole batch judged before it is queued, and its members streamed to the load
// queue a few at a time.
#include "viewer/native_renderer/load/federation_batch.hpp"
#include "viewer/native_renderer/load/federation_budget.hpp"
#include "viewer/native_renderer/load/federation_open.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/load/member_stream.hpp"
#include "viewer/native_renderer/load/queue.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace quovix::native_renderer::load;
namespace nr = quovix::native_renderer;
namespace queue_testing = quovix::native_renderer::load::testing;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr double HOUSE_MB = 0.108; // the 110 KB house the reports used
// The estimator's defaults: 3.5 MB peak and 3.0 MB kept per MB of file.
const Rates DEFAULT_RATES = Estimator{}.rates();

// ---- the batch prediction -------------------------------------------------------------------

struct BatchCase {
    const char* what;
    std::size_t members;
    // Without a value the available memory is unknown, and the batch is let through.
    std::optional<double> mem_available_mb;
    double reserve_mb;
    bool fits;
    const char* message; // English refusal; empty when it fits
};

TEST(NativeFederationBudget, HousesAgainstAvailableMemory) {
    // Per house: 0.324 MB kept + the member overhead; the three loads in flight add their
    // 600 MB base peaks.
    const BatchCase cases[] = {
        {"10 in 8 GB", 10, 8192.0, 2048.0, true, ""},
        {"100 in 8 GB", 100, 8192.0, 2048.0, true, ""},
        {"300 in 8 GB", 300, 8192.0, 2048.0, false,
         "not enough free memory for its 300 models (needs "
         "about 11.8 GB, 6.0 GB available)"},
        {"100 in 4 GB", 100, 4096.0, 2048.0, false,
         "not enough free memory for its 100 models (needs "
         "about 5.1 GB, 2.0 GB available)"},
        {"10 in 2.5 GB", 10, 2500.0, 2048.0, false,
         "not enough free memory for its 10 models (needs "
         "about 2.1 GB, 452 MB available)"},
        {"10 below the reserve", 10, 1000.0, 2048.0, false,
         "not enough free memory for its 10 models (needs "
         "about 2.1 GB, 0 MB available)"},
        {"300 in 24 GB", 300, 24576.0, 2048.0, true, ""},
        {"300, memory unknown", 300, std::nullopt, 2048.0, true, ""},
    };
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> sizes(c.members, HOUSE_MB);
        const BatchPrediction p =
            predict_batch(sizes, DEFAULT_RATES, 3, c.mem_available_mb, c.reserve_mb);
        EXPECT_EQ(p.members, c.members);
        // What a model keeps is counted for every member, since all of them stay loaded together.
        EXPECT_NEAR(p.resident_mb, double(c.members) * (3.0 * HOUSE_MB + MEMBER_OVERHEAD_MB),
                    1e-6);
        // A load's peak counts only above what it keeps, because the kept part is already in the
        // resident sum; counting the full peak would add it twice.
        EXPECT_NEAR(p.transient_mb, 3 * (3.5 * HOUSE_MB + PEAK_BASE_MB - 3.0 * HOUSE_MB), 1e-6);
        EXPECT_NEAR(p.predicted_mb, p.resident_mb + p.transient_mb, 1e-9);
        EXPECT_EQ(p.fits, c.fits);
        EXPECT_EQ(p.available_mb.has_value(), c.mem_available_mb.has_value());
        if (!c.fits) EXPECT_EQ(batch_refusal(p, false), c.message);
    }
}

// The loads counted are those with the largest excess, not the first in the list: the 100 MB model
// stands second here and must still be picked.
TEST(NativeFederationBudget, OnlyTheLargestLoadsInFlightAddTheirPeaks) {
    // One 100 MB model among small ones: its peak above what it keeps (350 + 600 - 300) and
    // the next largest (a 1 MB one: 3.5 + 600 - 3) are the two that can run at once.
    const std::vector<double> sizes{1.0, 100.0, 1.0, 1.0};
    const BatchPrediction two = predict_batch(sizes, DEFAULT_RATES, 2, 100000.0, 0.0);
    EXPECT_NEAR(two.transient_mb, 650.0 + 600.5, 1e-9);
    // More workers than members: every member's peak counts, no more.
    const BatchPrediction eight = predict_batch(sizes, DEFAULT_RATES, 8, 100000.0, 0.0);
    // Four members can't fill eight workers, so the sum is the big model's 650 plus three times
    // 600.5.
    EXPECT_NEAR(eight.transient_mb, 650.0 + 3 * 600.5, 1e-9);
    // An empty batch predicts nothing and fits.
    const BatchPrediction none = predict_batch({}, DEFAULT_RATES, 2, 10.0, 0.0);
    // The base peak comes with a member, not with a worker: two idle workers add nothing.
    EXPECT_EQ(none.predicted_mb, 0.0);
    EXPECT_TRUE(none.fits);
}

// The flag changes the language only. The batch is the "300 in 8 GB" row above, so the figures
// must match its English message.
TEST(NativeFederationBudget, SpanishRefusalCarriesTheSameFigures) {
    const BatchPrediction p = predict_batch(std::vector<double>(300, HOUSE_MB), DEFAULT_RATES, 3,
                                            8192.0, 2048.0);
    EXPECT_EQ(batch_refusal(p, true),
              "no hay suficiente memoria libre para sus 300 modelos (necesita unos 11.8 GB, "
              "6.0 GB disponibles)");
}

// ---- the open's budget hook -----------------------------------------------------------------

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the generated name over the trailing X's, so it needs a writable buffer
        // of its own.
        std::string pattern = (fs::temp_directory_path() / "quovix-fedstream-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A setup of `count` members in `dir`, "m0.ifc" ...; its path.
fs::path write_setup(const fs::path& dir, std::size_t count) {
    Json models = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = "m" + std::to_string(i) + ".ifc";
        // The temporary stream is closed at the end of the statement, so the member is on disk
        // before anything opens the setup.
        std::ofstream(dir / name) << "ISO-10303-21;";
        // The path is relative to the setup's folder; opening is expected to turn it into a full
        // path.
        models.push_back({{"name", name}, {"path", name}});
    }
    const fs::path setup = dir / "many.quovixfed.json";
    std::ofstream(setup) << Json{{"kind", "quovix.federation-setup"}, {"version", 5},
                                 {"models", models}}
                                .dump();
    return setup;
}

// The budget is asked before consent, before the scene is cleared and before anything is queued. A
// refusal therefore leaves the user's current scene as it was, and the budget's text comes back
// unchanged as the error.
TEST(NativeFederationBudget, ARefusedBatchChangesNothingAndAsksNothing) {
    TempDir dir;
    const fs::path setup = write_setup(dir.path, 3);
    int clears = 0, queued = 0, asked = 0;
    std::vector<std::string> judged;
    FederationHooks hooks;
    hooks.clear_scene = [&]() -> std::expected<void, std::string> {
        ++clears;
        return {};
    };
    hooks.enqueue = [&](const std::string&, bool,
                        std::optional<std::uint32_t>) -> std::expected<void, std::string> {
        ++queued;
        return {};
    };
    hooks.consent = [&](const std::string&, const quovix::panel_state::OutsideMembers&) {
        ++asked;
        return true;
    };
    hooks.budget = [&](const std::string& path, const std::vector<std::string>& members) {
        EXPECT_EQ(path, setup.string());
        judged = members;
        return std::optional<std::string>("too big");
    };
    auto opened = open_federation(setup.string(), hooks);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "too big");
    EXPECT_EQ(clears, 0);
    EXPECT_EQ(queued, 0);
    EXPECT_EQ(asked, 0);
    // The budget sees the members as full paths in the setup's order, so it can look up their
    // sizes without knowing the setup's folder.
    EXPECT_EQ(judged, (std::vector<std::string>{(dir.path / "m0.ifc").string(),
                                                (dir.path / "m1.ifc").string(),
                                                (dir.path / "m2.ifc").string()}));

    // A batch the budget lets through is queued whole.
    hooks.budget = [](const std::string&, const std::vector<std::string>&) {
        return std::optional<std::string>();
    };
    // Same setup and same hooks except the budget, so the different outcome comes from the
    // budget's answer alone.
    opened = open_federation(setup.string(), hooks);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->queued, 3u);
    EXPECT_EQ(queued, 3);
}

// ---- the member stream ----------------------------------------------------------------------

TEST(NativeMemberStream, KeepsOrderAndNeverMoreThanItsLimitInFlight) {
    std::mutex mutex;
    std::vector<std::string> started;
    std::vector<std::function<void()>> ends;
    std::size_t worst = 0;
    // Declared before it is created because the start callback refers to it. The callback first
    // runs at a push, when the pointer is already set.
    std::shared_ptr<MemberStream> stream;
    stream = MemberStream::create(3, [&](const StreamMember& m, std::function<void()> ended)
                                         -> std::expected<void, std::string> {
        std::lock_guard lock(mutex);
        started.push_back(m.path);
        ends.push_back(std::move(ended));
        // Read inside the start, so the stream has to count the new member before calling it and
        // must allow the question from there.
        worst = std::max(worst, stream->in_flight());
        return {};
    });
    for (int i = 0; i < 10; ++i) stream->push({"m" + std::to_string(i), i == 4, std::nullopt});
    EXPECT_EQ(stream->in_flight(), 3u);
    EXPECT_EQ(stream->waiting(), 7u);
    // Ended out of order, the next one in the setup's order starts each time.
    std::size_t next_end;
    const std::size_t end_order[] = {1, 0, 2};
    // Each end frees one place and starts the next waiting member before it returns, so after
    // these three ends six members have started.
    for (std::size_t i : end_order) {
        // Running the element in place would be unsafe: the push_back in the next start may move
        // the vector's storage while the function is still executing.
        auto end = ends[i]; // the start it runs grows `ends`
        end();
    }
    ASSERT_EQ(started.size(), 6u);
    next_end = 3;
    // Ends the remaining seven one at a time. The assertion inside holds because every end so far
    // has started another member, until all ten have started.
    while (next_end < 10) {
        std::function<void()> end;
        {
            // The lock covers only the copy. Calling the end while holding it would deadlock,
            // since the start it triggers locks the same mutex.
            std::lock_guard lock(mutex);
            ASSERT_LT(next_end, ends.size());
            end = ends[next_end++];
        }
        end();
    }
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) expected.push_back("m" + std::to_string(i));
    // The ends came as 1, 0, 2 and the starts still follow the push order.
    EXPECT_EQ(started, expected);
    EXPECT_EQ(worst, 3u);
    EXPECT_EQ(stream->most_in_flight(), 3u);
    EXPECT_EQ(stream->in_flight(), 0u);
    EXPECT_EQ(stream->waiting(), 0u);
}

// With a limit of two, a takes one place, bad1 and bad2 each take the other and give it back at
// once, b then takes it and c waits.
TEST(NativeMemberStream, AFailingMemberNeitherStopsTheRestNorKeepsItsPlace) {
    std::vector<std::string> started, failed;
    std::vector<std::function<void()>> ends;
    auto stream = MemberStream::create(
        2,
        [&](const StreamMember& m, std::function<void()> ended) -> std::expected<void, std::string> {
            started.push_back(m.path);
            if (m.path == "bad1" || m.path == "bad2") {
                // Both the end call and the returned error could release the place. It must be
                // released once, or the stream would run more than two members.
                ended(); // a call after an error changes nothing
                return std::unexpected("refused " + m.path);
            }
            // Refused members never get here, so the entries are a, b and then c.
            ends.push_back(std::move(ended));
            return {};
        },
        [&](const StreamMember&, const std::string& error) { failed.push_back(error); });
    for (const char* name : {"a", "bad1", "bad2", "b", "c"}) stream->push({name, false, {}});
    // The two failures freed their places at once: a and b run.
    EXPECT_EQ(started, (std::vector<std::string>{"a", "bad1", "bad2", "b"}));
    EXPECT_EQ(failed, (std::vector<std::string>{"refused bad1", "refused bad2"}));
    EXPECT_EQ(stream->in_flight(), 2u);
    auto end_a = ends[0]; // the starts it runs grow `ends`
    // Frees a's place, which starts c at once.
    end_a();
    end_a(); // twice by mistake: one place, not two
    EXPECT_EQ(stream->in_flight(), 2u); // b and c
    auto end_b = ends[1], end_c = ends[2];
    end_b();
    end_c();
    EXPECT_EQ(stream->in_flight(), 0u);
    EXPECT_EQ(stream->waiting(), 0u);
    EXPECT_EQ(started.back(), "c");
}

// Members end on their own threads, or inside their own start, while others are being pushed and
// started. The counters are kept apart from the stream's own figures, so its limit is checked from
// outside.
TEST(NativeMemberStream, MembersEndingOnOtherThreadsAndInsideTheirStartAllRun) {
    std::atomic<std::size_t> running{0}, worst{0}, done{0};
    std::mutex mutex;
    std::vector<std::thread> threads;
    auto stream = MemberStream::create(
        3, [&](const StreamMember& m, std::function<void()> ended) -> std::expected<void, std::string> {
            const std::size_t now = running.fetch_add(1) + 1;
            std::size_t seen = worst.load();
            // Raises the maximum without a lock. A failed exchange reloads seen, and the loop
            // stops once another thread has stored a value at least as large.
            while (seen < now && !worst.compare_exchange_weak(seen, now)) {
            }
            auto finish = [&, ended = std::move(ended)] {
                // Must come before ended(), which may start the next member at once. The other way
                // round, the finished member and its successor would both be counted, and four
                // could seem to run under a limit of three.
                running.fetch_sub(1);
                done.fetch_add(1);
                ended();
            };
            // Six of the sixty, "0", "10" up to "50", end this way. The stream is then told of an
            // end while it is still inside that member's start.
            if (m.path.ends_with("0")) { // ends before its start returns
                finish();
                return {};
            }
            std::lock_guard lock(mutex);
            threads.emplace_back(finish);
            return {};
        });
    for (int i = 0; i < 60; ++i) stream->push({std::to_string(i), false, {}});
    for (;;) {
        // The threads are taken out under the lock but joined without it. A thread being joined
        // may start the next member, which needs the lock to add its own thread, so holding it
        // here would deadlock.
        std::vector<std::thread> joining;
        {
            std::lock_guard lock(mutex);
            joining.swap(threads);
        }
        // Joining one round can leave new threads behind, started by members that ended in it. The
        // loop is over when a round is empty and the stream has nothing in flight or waiting.
        if (joining.empty() && stream->in_flight() == 0 && stream->waiting() == 0) break;
        for (auto& t : joining) t.join();
        if (joining.empty()) std::this_thread::yield();
    }
    EXPECT_EQ(done.load(), 60u);
    // An upper bound, not an equality: how many members overlap depends on the scheduler.
    EXPECT_LE(worst.load(), 3u);
    EXPECT_LE(stream->most_in_flight(), 3u);
}

// ---- a streamed batch on the real queue -----------------------------------------------------

class FederationStream : public ::testing::Test {
protected:
    // Stops the queue and resets the load state before installing the writer and the runner, so no
    // job of an earlier test can reach this fixture.
    void SetUp() override {
        reset();
        // Counts the end-of-queue reports; wait_drains sleeps on this count.
        set_report_writer([this] {
            {
                std::lock_guard lock(mutex_);
                ++drains_;
            }
            cv_.notify_all();
        });
        // Stands in for loading a model: it notes the file name and then holds its worker until
        // the gate opens. The wait releases the mutex, so the other worker can note its job
        // meanwhile.
        set_job_runner([this](LoadJob& job) {
            std::unique_lock lock(mutex_);
            ran_.push_back(fs::path(job.path).filename().string());
            cv_.wait(lock, [&] { return open_gate_; });
        });
    }
    // The gate is opened first, because a runner still waiting at it could not return to let the
    // queue stop. The runner, writer and hooks are cleared after the stop, since they point into
    // this fixture.
    void TearDown() override {
        {
            std::lock_guard lock(mutex_);
            open_gate_ = true;
        }
        cv_.notify_all();
        queue_testing::stop_queue();
        set_job_runner({});
        set_report_writer({});
        set_federation_hooks({});
        reset();
    }
    static void reset() {
        queue_testing::stop_queue();
        // Drops the worker count a test has set, so it does not carry over into the next one.
        queue_testing::set_worker_count(std::nullopt);
        nr::testing::reset_load_state();
    }

    // Hooks as the program installs them, over the real queue; member "m{fail}.ifc" is refused
    // by the queue.
    void install(std::optional<std::size_t> fail = std::nullopt) {
        FederationHooks h;
        // fetch_add returns the old value, hence the + 1: if the epoch was 4, both counters end up
        // at 5.
        h.clear_scene = []() -> std::expected<void, std::string> {
            // What the renderer's clear does for the jobs: the new epoch is at once clear.
            nr::CLEARED_EPOCH = nr::QUEUE_EPOCH.fetch_add(1) + 1;
            return {};
        };
        h.set_active = [] { FEDERATION_ACTIVE = true; };
        h.enqueue = [](const std::string& p, bool hidden, std::optional<std::uint32_t> model) {
            return enqueue_job_as(p, hidden, model);
        };
        // The mutex is held through the call that queues the job, so the end callback, which takes
        // it too, has to run on another thread; called from within this hook it would deadlock.
        h.enqueue_then = [this, fail](const std::string& p, bool hidden,
                                      std::optional<std::uint32_t> model,
                                      std::function<void()> ended)
            -> std::expected<void, std::string> {
            std::lock_guard lock(mutex_);
            // Noted before the refusal, so the list holds every member offered to the queue, the
            // refused one included.
            queued_.push_back(fs::path(p).filename().string());
            if (fail && queued_.back() == "m" + std::to_string(*fail) + ".ifc")
                return std::unexpected(std::string("queue refused"));
            // Counted after the refusal check: a refused member never gets an end callback, so its
            // count would never come down again.
            const std::size_t now = ++in_queue_;
            worst_ = std::max(worst_, now);
            return enqueue_job_as(p, hidden, model, [this, ended = std::move(ended)] {
                {
                    // The inner block ends before ended() is called. That call may offer the next
                    // member, which enters this hook again and locks the same mutex. Lowering the
                    // count first also keeps the finished job out of the worst figure.
                    std::lock_guard inner(mutex_);
                    --in_queue_;
                }
                ended();
            });
        };
        set_federation_hooks(std::move(h));
    }
    void open_gate() {
        {
            std::lock_guard lock(mutex_);
            open_gate_ = true;
        }
        cv_.notify_all();
    }
    // Gives up after 20 seconds and returns false, so a queue that never drains fails the test
    // instead of hanging it.
    bool wait_drains(int count) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 20s, [&] { return drains_ >= count; });
    }

    // Guards all the fields below; the writer, the runner and the hooks touch them from other
    // threads.
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_gate_ = false;
    int drains_ = 0;
    std::vector<std::string> ran_, queued_;
    std::size_t in_queue_ = 0, worst_ = 0;
};

// Member 7 is refused by the queue, so 30 are offered and 29 run. While the gate is shut nothing
// can end, which makes the first look at the queue independent of timing.
TEST_F(FederationStream, ThirtyMembersRunInOrderWithAFewQueuedAtATime) {
    TempDir dir;
    const fs::path setup = write_setup(dir.path, 30);
    install(7);
    queue_testing::set_worker_count(2);
    auto opened = open_federation_batch(setup.string());
    ASSERT_TRUE(opened) << opened.error();
    // Counts the whole batch, including members still waiting in the stream and the one that will
    // be refused later.
    EXPECT_EQ(opened->queued, 30u);
    {
        std::lock_guard lock(mutex_);
        // Nothing ends while the gate is shut: only the stream's first few are queued.
        EXPECT_LE(queued_.size(), std::size_t(stream_limit()) + 0);
        EXPECT_GT(nr::PENDING_JOBS.load(), 0u); // the waiting members hold the queue open
    }
    open_gate();
    // The first report must already be the final one. If the waiting members did not count as
    // pending, the queue could look empty between two of them and report too early.
    ASSERT_TRUE(wait_drains(1));
    std::lock_guard lock(mutex_);
    std::vector<std::string> all, ran_expected;
    for (int i = 0; i < 30; ++i) {
        all.push_back("m" + std::to_string(i) + ".ifc");
        if (i != 7) ran_expected.push_back(all.back());
    }
    // Compared unsorted: the stream must offer members in the setup's order.
    EXPECT_EQ(queued_, all);
    std::vector<std::string> ran = ran_;
    // Two workers may note their jobs in either order, so the lists are compared as sets. Both are
    // sorted because text order puts m10 before m2.
    std::sort(ran.begin(), ran.end());
    std::sort(ran_expected.begin(), ran_expected.end());
    EXPECT_EQ(ran, ran_expected); // the refused one did not stop the rest
    EXPECT_LE(worst_, std::size_t(stream_limit()));
    EXPECT_EQ(in_queue_, 0u);
    EXPECT_EQ(drains_, 1); // one report, after the last member
    EXPECT_EQ(nr::PENDING_JOBS.load(), 0u);
}

// The epoch moves on while the first members are held at the gate. When they end, the members
// still waiting must be dropped instead of being queued into the new scene.
TEST_F(FederationStream, AReplacedBatchDropsItsWaitingMembers) {
    TempDir dir;
    const fs::path setup = write_setup(dir.path, 20);
    install();
    queue_testing::set_worker_count(2);
    auto opened = open_federation_batch(setup.string());
    ASSERT_TRUE(opened) << opened.error();
    nr::QUEUE_EPOCH.fetch_add(1); // another scene replaced this one
    open_gate();
    ASSERT_TRUE(wait_drains(1));
    // Give the end-of-queue work its turn before reading the count it leaves.
    for (int i = 0; i < 200 && nr::PENDING_JOBS.load() != 0; ++i) std::this_thread::sleep_for(5ms);
    std::lock_guard lock(mutex_);
    // Nothing beyond the first few was offered to the queue, although 20 members were opened.
    EXPECT_LE(queued_.size(), std::size_t(stream_limit()));
    // The dropped members must give up their pending counts too; otherwise the queue would look
    // busy for good.
    EXPECT_EQ(nr::PENDING_JOBS.load(), 0u);
    EXPECT_EQ(in_queue_, 0u);
}

} // namespace
