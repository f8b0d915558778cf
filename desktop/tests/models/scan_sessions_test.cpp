// The web viewer's scan sessions as a page meets them, through the shell's test double: the open
// reply, strides and chunk sizes, the end of a stream, closing (also while a pull waits), two
// sessions on one file, the openers' texts, the path rule, the bound of eight sessions and the
// sessions of a page that starts another.
#include "models/scan_native/commands.hpp"
#include "models/scan_native/decoder.hpp"
#include "models/scan_native/sessions.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "system/shell/test_shell.hpp"

#include "../support/scan_support.hpp"
#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace quovix {
namespace {

namespace fs = std::filesystem;
using ipc::Reply;
using nlohmann::json;
using test_support::ScanFile;
namespace sessions = scan_native::sessions;

// The names match the two windows SetUp creates. Two callers are needed to show that a page load
// closes the sessions of its own window and leaves the others.
const ipc::Caller kMain{"main", "main", "quovix", true};
const ipc::Caller kOther{"other", "other", "quovix", true};

// n rows "i 2i 3i".
std::string xyz_rows(int n) {
    // Row 2 is "2 4 6". Rows differ from each other, so a lost or swapped one changes the encoded
    // bytes.
    std::string out;
    for (int i = 0; i < n; ++i)
        out += std::to_string(i) + " " + std::to_string(2 * i) + " " + std::to_string(3 * i) + "\n";
    return out;
}

std::uint32_t u32_at(const ipc::Bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    // Copied instead of read through a cast pointer, since the offset need not be aligned for a
    // 32-bit value. The body must hold at least at + 4 bytes, so an expected end of stream is
    // tested with empty() and not with a count.
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
std::uint32_t count_of(const ipc::Bytes& body) {
    // The point count is the second 32-bit value of a body, after the magic number.
    return u32_at(body, 4);
}

class ScanSessions : public ::testing::Test {
protected:
    void SetUp() override {
        // The path registry and the sessions are shared by the whole process. Clearing them first
        // makes ids start at 1 again, which several tests rely on when they write ids as plain
        // numbers.
        PathRegistry::global().clear();
        sessions::testing::reset();
        // The windows must exist before a test calls in their name or reports a page load for
        // them.
        ASSERT_TRUE(shell_.app().create_window({"main", "main", {100, 100}, "", true}));
        ASSERT_TRUE(shell_.app().create_window({"other", "other", {100, 100}, "", true}));
        scan_native::register_commands(dispatcher_);
        scan_native::close_sessions_on_page_loads(shell_.app());
        shell_.install_main_poster();
        // Sends each call through the real dispatcher, so the tests cover argument parsing and
        // reply encoding as well as the sessions.
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
    }
    void TearDown() override {
        // Puts the real decoder back; a body set by one test would otherwise serve the sessions of
        // the next.
        sessions::testing::set_decoder_body(nullptr);
        sessions::testing::reset();
        PathRegistry::global().clear();
    }

    std::shared_ptr<const shell::RecordedCall>
    settle(std::shared_ptr<const shell::RecordedCall> c) {
        // Runs the main loop until the reply is there, for at most a minute, so a lost reply fails
        // the test instead of hanging it.
        EXPECT_TRUE(shell_.run_until([&] { return c->answered; }, std::chrono::seconds(60)))
            << c->command;
        // Lets anything still queued arrive before counting, so that a second reply to the same
        // call is noticed.
        shell_.drain();
        EXPECT_EQ(c->replies, 1) << c->command;
        return c;
    }
    std::shared_ptr<const shell::RecordedCall> call(const std::string& command, const json& args,
                                                    const ipc::Caller& caller = kMain) {
        // Waits for the answer. A call that is meant to stay pending has to use invoke_as directly
        // and be settled later.
        return settle(shell_.invoke_as(caller, command, ipc::JsonText{args.dump()}));
    }
    static std::string error_of(const shell::RecordedCall& c) {
        EXPECT_EQ(c.reply.kind, Reply::Kind::error) << c.command << ": " << c.reply.text;
        // Parsing with exceptions off turns malformed text into a discarded value, which is no
        // string, so the caller gets a marked text to compare instead of an exception.
        auto j = json::parse(c.reply.text, nullptr, false);
        return j.is_string() ? j.get<std::string>() : "<not a string: " + c.reply.text + ">";
    }
    static ipc::Bytes bytes_of(const shell::RecordedCall& c) {
        EXPECT_EQ(c.reply.kind, Reply::Kind::bytes) << c.command << ": " << c.reply.text;
        return c.reply.bytes;
    }

    const ScanFile& picked(std::string_view text, std::string_view suffix = ".xyz") {
        // Held through a pointer so that the returned reference stays good when the vector grows:
        // tests pick several files and keep using the first.
        files_.push_back(std::make_unique<ScanFile>(text, suffix));
        // Without this record scan_open would refuse the path before looking at the file.
        EXPECT_TRUE(PathRegistry::global().record(files_.back()->path(), PathSource::picked));
        return *files_.back();
    }
    // The session id of a successful open.
    std::uint32_t open(const std::string& path, json extra = json::object(),
                       const ipc::Caller& caller = kMain) {
        extra["path"] = path;
        // A format given in the extra arguments wins; otherwise the file is opened as xyz, the
        // suffix picked() uses by default.
        if (!extra.contains("format")) extra["format"] = "xyz";
        auto c = call("scan_open", extra, caller);
        EXPECT_EQ(c->reply.kind, Reply::Kind::json) << c->reply.text;
        // A reply object without the key gives 0, which is not an id the tests expect, as ids
        // start at 1.
        return json::parse(c->reply.text, nullptr, false).value("session", 0u);
    }
    ipc::Bytes next(std::uint32_t id, std::uint32_t max_points) {
        // Calls as the main window, whichever window opened the session.
        return bytes_of(*call("scan_next", {{"session", id}, {"maxPoints", max_points}}));
    }
    // Every body until the empty one.
    std::vector<ipc::Bytes> drain(std::uint32_t id, std::uint32_t max_points) {
        std::vector<ipc::Bytes> out;
        // Leaves the session open: the empty body marks the end of the stream, and a close is a
        // separate command. The sizes of the bodies follow the first pull, so max_points matters
        // here just when nothing was pulled before.
        for (;;) {
            ipc::Bytes b = next(id, max_points);
            if (b.empty()) return out;
            out.push_back(std::move(b));
            if (out.size() > 100'000) return out; // a stream that never ends fails below
        }
    }

    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
    // Keeps the picked files until the fixture is destroyed, which is after TearDown has reset the
    // sessions reading them.
    std::vector<std::unique_ptr<ScanFile>> files_;
};

TEST_F(ScanSessions, OpenReplyKeysInOrderWithTheSummary) {
    const auto& file = picked("1 2 3 10 20 30\n4 -5 6 40 50 60\n", ".pts");
    auto c = call("scan_open", {{"path", file.path()}, {"format", "pts"}});
    ASSERT_EQ(c->reply.kind, Reply::Kind::json) << c->reply.text;
    // The ordered variant keeps the keys as they were sent; the plain json type sorts them by name
    // and would hide a changed order.
    const auto info = nlohmann::ordered_json::parse(c->reply.text);
    std::vector<std::string> keys;
    for (const auto& [k, v] : info.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"session", "totalPointCount", "bboxMin", "bboxMax",
                                              "hasColor", "hasClassification", "hasIntensity"}));
    // First id after the reset in SetUp.
    EXPECT_EQ(info["session"], 1);
    EXPECT_EQ(info["totalPointCount"], 2);
    EXPECT_EQ(info["hasClassification"], false);
    EXPECT_TRUE(info["bboxMin"].is_array() && info["bboxMin"].size() == 3);

    // The ids count up.
    EXPECT_EQ(open(file.path(), {{"format", "pts"}}), 2u);
}

TEST_F(ScanSessions, StrideAbsentOrZeroIsOneAndOthersThin) {
    const auto& file = picked(xyz_rows(10));
    struct Case {
        json stride; // null: absent
        std::size_t points;
    };
    // Thinning keeps the first row and then each stride-th: of rows 0 to 9, a stride of 3 keeps 0,
    // 3, 6 and 9, and a stride of 20 keeps row 0 alone. A stride of 0 must behave as 1.
    for (const Case& c : {Case{nullptr, 10}, Case{0, 10}, Case{1, 10}, Case{3, 4}, Case{20, 1}}) {
        SCOPED_TRACE(c.stride.dump());
        json extra = json::object();
        // Null leaves the key out altogether, which is the case under test, rather than sending a
        // null stride.
        if (!c.stride.is_null()) extra["stride"] = c.stride;
        const std::uint32_t id = open(file.path(), extra);
        std::size_t points = 0;
        // Pulled in fours, so that 10 points span three bodies and a stride that started afresh
        // with each body would show.
        for (const auto& body : drain(id, 4)) points += count_of(body);
        EXPECT_EQ(points, c.points);
    }
}

TEST_F(ScanSessions, BodiesAreTheDecodersChunksEncoded) {
    const auto& file = picked(xyz_rows(7));
    const std::uint32_t id = open(file.path(), {{"originOffset", {1.0, 2.0, 3.0}}});
    const auto bodies = drain(id, 3);

    // The same file is opened and decoded a second time without a session, with the stride, origin
    // and chunk size the session had. Any difference between the two sets of arguments would show
    // as different bytes.
    auto opened = scan_native::open_scan(file.path(), scan_native::ScanFormat::xyz, 1,
                                         scan_native::Origin{1, 2, 3});
    ASSERT_TRUE(opened) << opened.error();
    const auto stream = test_support::decode_all(opened->plan, 3, 1, {1, 2, 3});
    // The loop below indexes both lists, so their lengths must agree before it starts.
    ASSERT_EQ(bodies.size(), stream.chunks.size());
    for (std::size_t i = 0; i < bodies.size(); ++i)
        EXPECT_EQ(bodies[i], stream.chunks[i].encode()) << i;
    EXPECT_EQ(u32_at(bodies[0], 0), scan_native::CHUNK_MAGIC);
    // Seven points in threes are bodies of 3, 3 and 1.
    EXPECT_EQ(count_of(bodies[0]), 3u);
    EXPECT_EQ(count_of(bodies[2]), 1u);
}

TEST_F(ScanSessions, TheFirstMaxPointsFixesTheChunkSize) {
    const auto& file = picked(xyz_rows(5));
    const std::uint32_t id = open(file.path());
    // Zero is taken as one point. The later pulls ask for 200000 and still get one each, because
    // the size was settled by the first.
    EXPECT_EQ(count_of(next(id, 0)), 1u);
    EXPECT_EQ(count_of(next(id, 200000)), 1u);
    EXPECT_EQ(count_of(next(id, 200000)), 1u);
}

TEST_F(ScanSessions, AfterTheEndEmptyBodiesUntilClose) {
    const auto& file = picked(xyz_rows(2));
    const std::uint32_t id = open(file.path());
    EXPECT_EQ(count_of(next(id, 10)), 2u);
    // Asking again after the end is no error as long as the session is open; after the close
    // below, the same call is one.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(next(id, 10).empty()) << i;
    EXPECT_EQ(call("scan_close", {{"session", id}})->reply.text, "null");
    EXPECT_EQ(error_of(*call("scan_next", {{"session", id}, {"maxPoints", 10}})),
              sessions::no_session_text(id));
}

TEST_F(ScanSessions, ClosedAndUnknownIds) {
    const auto& file = picked(xyz_rows(2));
    // Opens ids 1, 2 and 3, which the calls below write as numbers.
    for (int i = 0; i < 3; ++i) open(file.path());
    EXPECT_EQ(call("scan_close", {{"session", 3}})->reply.text, "null");
    EXPECT_EQ(error_of(*call("scan_next", {{"session", 3}, {"maxPoints", 10}})),
              "scan: no open session 3");
    // Closing it again, or an id never opened, is answered null.
    EXPECT_EQ(call("scan_close", {{"session", 3}})->reply.text, "null");
    EXPECT_EQ(call("scan_close", {{"session", 77}})->reply.text, "null");
    EXPECT_EQ(error_of(*call("scan_next", {{"session", 77}, {"maxPoints", 1}})),
              "scan: no open session 77");
    // The others are untouched.
    EXPECT_EQ(count_of(next(2, 10)), 2u);
    // Three were opened and one closed; the repeated close and the unknown id must not have
    // changed the count.
    EXPECT_EQ(sessions::open_count(), 2u);
}

TEST_F(ScanSessions, ACloseWhileAPullWaitsGivesItAnEmptyBody) {
    // A decoder that sends nothing until it is cancelled.
    auto started = std::make_shared<std::atomic<bool>>(false);
    // The file is still opened by the real opener; what is replaced is the decoder that runs
    // behind the pull. It shares ownership of the flag with the test, so neither side depends on
    // the other's lifetime.
    sessions::testing::set_decoder_body(
        [started](scan_native::Plan, std::size_t, std::uint64_t, scan_native::Origin,
                  scan_native::Cancel cancel, scan_native::ChunkSender) {
            started->store(true);
            while (!cancel->load()) std::this_thread::yield();
        });
    const auto& file = picked(xyz_rows(2));
    const std::uint32_t id = open(file.path());
    // Sent without settling, since this call cannot be answered until the session is closed.
    auto waiting = shell_.invoke_as(kMain, "scan_next",
                                    ipc::JsonText{json{{"session", id}, {"maxPoints", 5}}.dump()});
    // Nothing reaches the main loop while the pull waits: wait for the decoder itself.
    while (!started->load()) std::this_thread::yield();
    // Delivers any reply that came too early, so that the check below would see it.
    shell_.drain();
    EXPECT_FALSE(waiting->answered);
    // The close has its own answer while the pull is still pending, so a waiting pull must not
    // block other commands.
    EXPECT_EQ(call("scan_close", {{"session", id}})->reply.text, "null");
    settle(waiting);
    // The page sees the same reply as at the normal end of a stream, not an error. settle() has
    // also checked that it came exactly once.
    EXPECT_EQ(waiting->reply.kind, Reply::Kind::bytes) << waiting->reply.text;
    EXPECT_TRUE(waiting->reply.bytes.empty());
}

TEST_F(ScanSessions, TwoSessionsOnOneFileAreIndependent) {
    const auto& file = picked(xyz_rows(6));
    // One file and two streams, each with its own position and chunk size. The first is fixed at
    // 4, so its second pull returns the remaining 2 although it asks for 1; the second is fixed at
    // 1 and has 5 of its 6 points left.
    const std::uint32_t a = open(file.path());
    const std::uint32_t b = open(file.path());
    EXPECT_EQ(count_of(next(a, 4)), 4u);
    EXPECT_EQ(count_of(next(b, 1)), 1u);
    EXPECT_EQ(count_of(next(a, 1)), 2u);
    EXPECT_TRUE(next(a, 1).empty());
    // Closing one leaves the other's stream whole.
    call("scan_close", {{"session", a}});
    std::size_t rest = 0;
    for (const auto& body : drain(b, 1)) rest += count_of(body);
    EXPECT_EQ(rest, 5u);
}

TEST_F(ScanSessions, OpenerTextsPassUnchanged) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* suffix;
        const char* format;
        scan_native::ScanFormat as;
    };
    // Each entry fails while opening, before any decoding, and together they go through five
    // different formats.
    const Case cases[] = {
        {"a truncated LAS header", "LASF\x01\x02", ".las", "las", scan_native::ScanFormat::las},
        {"a LAZ that is no LAS", "not a las file at all, far too short", ".laz", "laz",
         scan_native::ScanFormat::laz},
        {"text that is no point data", "hello world\nthis is prose\n", ".xyz", "xyz",
         scan_native::ScanFormat::xyz},
        {"a PLY without a header", "nothing", ".ply", "ply", scan_native::ScanFormat::ply},
        {"an E57 that is too short", "ASTM-E57", ".e57", "e57", scan_native::ScanFormat::e57},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto& file = picked(c.bytes, c.suffix);
        // The expected text is taken from the opener itself instead of being written out here. The
        // command must neither reword it nor add to it.
        auto direct = scan_native::open_scan(file.path(), c.as, 1, {0, 0, 0});
        ASSERT_FALSE(direct);
        EXPECT_EQ(error_of(*call("scan_open", {{"path", file.path()}, {"format", c.format}})),
                  direct.error());
    }
    // A failed open must not leave a session behind to count against the bound.
    EXPECT_EQ(sessions::open_count(), 0u);
}

TEST_F(ScanSessions, OnlyPathsTheUserGaveAreOpened) {
    // Exists on disk but was not recorded, so the refusal is about the path and not about a
    // missing file.
    const ScanFile unlisted(xyz_rows(3), ".xyz");
    EXPECT_EQ(error_of(*call("scan_open", {{"path", unlisted.path()}, {"format", "xyz"}})),
              path_not_allowed(unlisted.path()));
    const auto& file = picked(xyz_rows(3));
    // The path is allowed here, which leaves the unknown format as the reason for the refusal.
    EXPECT_EQ(error_of(*call("scan_open", {{"path", file.path()}, {"format", "obj"}})),
              scan_native::unknown_format_text("obj"));
    EXPECT_EQ(sessions::open_count(), 0u);
}

TEST_F(ScanSessions, ANinthOpenClosesTheLeastRecentlyUsed) {
    const auto& file = picked(xyz_rows(3));
    std::vector<std::uint32_t> ids;
    // Fills the sessions up to the bound, so the next open has to close one.
    for (std::size_t i = 0; i < sessions::MAX_OPEN; ++i) ids.push_back(open(file.path()));
    // A pull counts as use: the first is now the most recent, the second the least.
    EXPECT_EQ(count_of(next(ids[0], 1)), 1u);
    const std::uint32_t ninth = open(file.path());
    // One opened and one closed: the count stays at the bound.
    EXPECT_EQ(sessions::open_count(), sessions::MAX_OPEN);
    EXPECT_EQ(error_of(*call("scan_next", {{"session", ids[1]}, {"maxPoints", 1}})),
              sessions::no_session_text(ids[1]));
    // The session spared by its earlier pull goes on where it stopped. With chunks of one point
    // this is its second of three.
    EXPECT_EQ(count_of(next(ids[0], 1)), 1u);
    EXPECT_EQ(count_of(next(ninth, 5)), 3u);
    // The next open takes the third.
    open(file.path());
    EXPECT_EQ(error_of(*call("scan_next", {{"session", ids[2]}, {"maxPoints", 1}})),
              sessions::no_session_text(ids[2]));
}

TEST_F(ScanSessions, APageThatStartsAnotherLosesItsSessions) {
    const auto& file = picked(xyz_rows(3));
    const std::uint32_t mine = open(file.path());
    EXPECT_EQ(count_of(next(mine, 1)), 1u); // its decoder runs
    // Opened by the other window, so it must outlive the page load of the main one.
    const std::uint32_t theirs = open(file.path(), json::object(), kOther);
    // False reports the start of a load, true its end. Sessions go at the start, while the page
    // that owned them is being replaced; closing at the end could take those the new page has
    // already opened.
    shell_.page_load("main", false);
    EXPECT_EQ(error_of(*call("scan_next", {{"session", mine}, {"maxPoints", 1}})),
              sessions::no_session_text(mine));
    EXPECT_EQ(count_of(next(theirs, 5)), 3u);
    // The end of a load closes nothing.
    shell_.page_load("other", true);
    // The one left is the other window's, still open after its stream was read and its load
    // finished.
    EXPECT_EQ(sessions::open_count(), 1u);
}

TEST_F(ScanSessions, ADecodeFailureIsTheNextReplyThenTheEnd) {
    sessions::testing::set_decoder_body(
        [](scan_native::Plan plan, std::size_t n, std::uint64_t s, scan_native::Origin o,
           scan_native::Cancel cancel, scan_native::ChunkSender sender) {
            // One good point and then a failure, in that order in the channel, so the point
            // decoded before the fault still reaches the page.
            scan_native::Chunk one;
            one.push_position(1, 2, 3);
            scan_native::emit(sender, *cancel, std::move(one));
            sender.send(scan_native::DecoderItem(std::unexpected(std::string("XYZ: broken"))));
            (void)plan, (void)n, (void)s, (void)o;
        });
    const auto& file = picked(xyz_rows(3));
    const std::uint32_t id = open(file.path());
    EXPECT_EQ(count_of(next(id, 1)), 1u);
    EXPECT_EQ(error_of(*call("scan_next", {{"session", id}, {"maxPoints", 1}})), "XYZ: broken");
    // The failure is reported once. The session itself stays open, so the pull after it gets an
    // empty body and not the text for a session that does not exist.
    EXPECT_TRUE(next(id, 1).empty());
}

TEST_F(ScanSessions, SampleLasStreamsItsWholeCount) {
    const fs::path las = test_support::shared_pointcloud_dir() / "las" / "simple.las";
    // The samples may be absent from a checkout; the test is then skipped, not failed.
    if (!fs::exists(las)) GTEST_SKIP() << "no samples at " << las;
    // Recorded as opened where picked() records as picked: both sources let a path through.
    ASSERT_TRUE(PathRegistry::global().record(las, PathSource::opened));
    auto c = call("scan_open", {{"path", las.string()}, {"format", "las"}});
    ASSERT_EQ(c->reply.kind, Reply::Kind::json) << c->reply.text;
    const auto info = json::parse(c->reply.text);
    std::size_t points = 0;
    for (const auto& body : drain(info["session"], 100'000)) points += count_of(body);
    EXPECT_EQ(points, info["totalPointCount"].get<std::size_t>());
    // Keeps a count of zero on both sides from passing as a match.
    EXPECT_GT(points, 0u);
}


// The page checks its own LAS and LAZ decoders against these streams (web/tests/pointclouds/
// native/): each file is the session's bodies, every one after its u32 length. Here they are
// checked to be what the sessions send now; QUOVIX_WRITE_SCN1_GOLDEN=1 rewrites them.
TEST_F(ScanSessions, TheSamplesStreamsThePageComparesWith) {
    const fs::path samples = test_support::shared_pointcloud_dir() / "las";
    if (!fs::exists(samples / "simple.las")) GTEST_SKIP() << "no samples at " << samples;
    const fs::path out_dir = fs::path(tessik::test::paths::source_dir) / "web" / "tests" /
                             "pointclouds" / "native";
    // Being set is enough, whatever the value.
    const bool write = std::getenv("QUOVIX_WRITE_SCN1_GOLDEN") != nullptr;
    for (const char* name : {"simple.las", "simple.laz"}) {
        SCOPED_TRACE(name);
        const fs::path path = samples / name;
        ASSERT_TRUE(PathRegistry::global().record(path, PathSource::opened));
        // The format is the extension without its dot: "simple.laz" is opened as "laz".
        const std::string format = fs::path(name).extension().string().substr(1);
        auto c = call("scan_open", {{"path", path.string()}, {"format", format}});
        ASSERT_EQ(c->reply.kind, Reply::Kind::json) << c->reply.text;
        const auto id = json::parse(c->reply.text)["session"].get<std::uint32_t>();
        std::vector<std::uint8_t> stream;
        // The chunk size decides where the bodies are split, so it is part of what the stored file
        // holds: changing it here can change the bytes for the same points.
        for (const auto& body : drain(id, 200'000)) {
            // The length goes in with the byte order of the machine running the test. The closing
            // empty body is not written, so a stream just ends after its last body.
            const auto n = static_cast<std::uint32_t>(body.size());
            const auto* p = reinterpret_cast<const std::uint8_t*>(&n);
            stream.insert(stream.end(), p, p + 4);
            stream.insert(stream.end(), body.begin(), body.end());
        }
        ASSERT_FALSE(stream.empty());
        const fs::path file = out_dir / (std::string(name) + ".scn1");
        // Writing comes before the comparison, so a rewriting run also proves that the stored file
        // reads back as sent.
        if (write) {
            fs::create_directories(out_dir);
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
        }
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in) << file;
        // The extra parentheses around the first argument keep the line from being parsed as a
        // function declaration.
        const std::vector<std::uint8_t> stored((std::istreambuf_iterator<char>(in)),
                                               std::istreambuf_iterator<char>());
        EXPECT_EQ(stored, stream) << file;
    }
}


// Small files of the text, PLY and PCD readers, and the streams the sessions send for them: the
// page decodes the same files and compares (web/tests/pointclouds/native/fixtures/).
std::string lzf_literals(const std::string& plain) {
    std::string out;
    // Nothing is compressed here: the text is cut into literal runs, the longest of which LZF
    // allows is 32 bytes. A run is led by its length less one, so 48 bytes become 31 and 32 bytes,
    // then 15 and 16 bytes, 50 in all.
    for (std::size_t i = 0; i < plain.size(); i += 32) {
        const std::string run = plain.substr(i, 32);
        out += static_cast<char>(run.size() - 1);
        out += run;
    }
    return out;
}

template <class T>
void put(std::string& out, T v) {
    // Writes the bytes as they lie in memory, with the width of the argument's type. The casts at
    // the calls therefore decide the file layout: a double where a float belongs would shift
    // everything after it.
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

std::vector<std::pair<std::string, std::string>> reader_fixtures() {
    // Names matter: the extension becomes the format passed to scan_open, and the stored stream
    // adds its own suffix to the full name.
    std::vector<std::pair<std::string, std::string>> out;
    out.emplace_back("seven.pts", "3\n1.5 2.5 3.5 100 10 20 30\n-1 0 2 2000 255 0 128\n"
                                  "4 5 6 4095 0 0 0\n");
    out.emplace_back("plain.xyz", "# three points\n1 2 3\n4 5 6\n7.25 8.5 -9\n");
    out.emplace_back("wide.xyz", "1 2 3 4 5\n6 7 8 9 10\n");
    out.emplace_back("ascii.ply", "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\n"
                                  "property float y\nproperty float z\nproperty uchar red\n"
                                  "property uchar green\nproperty uchar blue\nend_header\n"
                                  "0.5 1 2 255 128 0\n-3 4 5.5 0 64 255\n");
    {
        // Mixes property sizes on purpose of layout: a vertex is 8 + 8 + 4 + 3 = 23 bytes, so from
        // the second one on the values are unaligned.
        std::string ply = "ply\nformat binary_little_endian 1.0\nelement vertex 3\n"
                          "property double x\nproperty double y\nproperty float z\n"
                          "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                          "end_header\n";
        for (int k = 0; k < 3; ++k) {
            put(ply, 1000.25 + k), put(ply, -2.5 * k), put(ply, float(0.125 * k));
            // Single bytes, red, green and blue. The cast of 200 keeps its bits, C8, even where
            // char is signed.
            ply += static_cast<char>(10 * k), ply += static_cast<char>(200), ply += static_cast<char>(k);
        }
        out.emplace_back("binary.ply", ply);
    }
    // Ends after "DATA " so that both encodings below add their own word to one header.
    const std::string pcd_head = "VERSION .7\nFIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F U\n"
                                 "COUNT 1 1 1 1\nWIDTH 3\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\n"
                                 "POINTS 3\nDATA ";
    {
        // The same three points in both layouts: rows point by point for the plain binary file,
        // columns field by field for the compressed one.
        std::string rows, columns[4];
        for (int k = 0; k < 3; ++k) {
            const float xyz[3] = {float(k) + 0.5f, float(2 * k), -float(k)};
            // Multiples of 0x102030 up to three, giving 0x306090 at most, so no colour byte
            // carries into its neighbour.
            const std::uint32_t rgb = 0x102030u * std::uint32_t(k + 1);
            for (int a = 0; a < 3; ++a) put(rows, xyz[a]), put(columns[a], xyz[a]);
            put(rows, rgb), put(columns[3], rgb);
        }
        out.emplace_back("binary.pcd", pcd_head + "binary\n" + rows);
        // Columns follow the order of FIELDS, 12 bytes each and 48 together.
        const std::string plain = columns[0] + columns[1] + columns[2] + columns[3];
        const std::string packed = lzf_literals(plain);
        std::string body;
        // Packed size first, then plain size: 50 and 48 here, two more for the control bytes of
        // the two runs.
        put(body, std::uint32_t(packed.size())), put(body, std::uint32_t(plain.size()));
        out.emplace_back("compressed.pcd", pcd_head + "binary_compressed\n" + body + packed);
    }
    return out;
}

TEST_F(ScanSessions, TheReaderFixturesStreamsThePageComparesWith) {
    const fs::path dir = fs::path(tessik::test::paths::source_dir) / "web" / "tests" /
                         "pointclouds" / "native" / "fixtures";
    const bool write = std::getenv("QUOVIX_WRITE_SCN1_GOLDEN") != nullptr;
    if (write) fs::create_directories(dir);
    // A file that is missing reads as an empty string, so the comparison fails and names the path.
    auto stored = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto store = [](const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    };
    for (const auto& [name, bytes] : reader_fixtures()) {
        SCOPED_TRACE(name);
        const fs::path file = dir / name;
        if (write) store(file, bytes);
        // The stored input must equal what the code above generates before its stream is worth
        // comparing; otherwise the page and this test could be decoding different files.
        ASSERT_EQ(stored(file), bytes) << file;
        ASSERT_TRUE(PathRegistry::global().record(file, PathSource::opened));
        const std::string format = file.extension().string().substr(1);
        auto c = call("scan_open", {{"path", file.string()}, {"format", format}});
        ASSERT_EQ(c->reply.kind, Reply::Kind::json) << c->reply.text;
        const auto id = json::parse(c->reply.text)["session"].get<std::uint32_t>();
        std::string stream;
        // Pulled in twos, so the files of three points give bodies of 2 and 1 and the stored
        // streams contain a chunk boundary.
        for (const auto& body : drain(id, 2)) {
            put(stream, static_cast<std::uint32_t>(body.size()));
            stream.append(reinterpret_cast<const char*>(body.data()), body.size());
        }
        ASSERT_FALSE(stream.empty());
        const fs::path scn1 = dir / (name + ".scn1");
        if (write) store(scn1, stream);
        // Lets the remaining fixtures run after a mismatch, so one run shows all the streams that
        // changed.
        EXPECT_EQ(stored(scn1), stream) << scn1;
    }
}

} // namespace
} // namespace quovix
