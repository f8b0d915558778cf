// Federation open (member checks, hooks, errors), the federation report's file form and place,
// and the capacity estimate.
#include "bridge/path_registry/path_registry.hpp"
#include "state/native_federation/capacity.hpp"
#include "viewer/native_renderer/load/federation_open.hpp"
#include "viewer/native_renderer/load/federation_report.hpp"
#include "viewer/native_renderer/load/geometry_stats.hpp"
#include "state/panel_state/federation_read.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quovix::native_federation::Capacity;
using quovix::native_federation::CapacityRecord;
using quovix::native_federation::CapacitySnapshot;
using namespace quovix::native_renderer::load;
using Json = nlohmann::json;

// Each instance owns a fresh folder and deletes it with its contents at scope exit, which also
// covers the early return a failing ASSERT makes.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "quovix-fed-XXXXXX").string();
        // mkdtemp replaces the six X characters in place with a unique suffix, so it needs the
        // string's own writable buffer; the pointer it returns is to that same buffer.
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error_code overload does not report a filesystem failure by throwing, which would
        // end the process from a destructor. The result is dropped, so a failed cleanup does not
        // fail a test.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The stream is a temporary, flushed and closed at the end of the statement, so the text can be
// read as soon as this returns. Opening truncates, which lets a test rewrite the same setup path
// in a loop. The parent folder must already exist, since ofstream creates none.
void write_file(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A setup text whose models array is `models`.
std::string setup(const Json& models) {
    // The inner braces hold pairs that start with a string, so the JSON library builds an object
    // from them, not an array of arrays.
    return Json{{"kind", "quovix.federation-setup"}, {"version", 5}, {"models", models}}.dump();
}

// One enqueue that was accepted. The position in the recorder's vector is the order of the calls,
// which the tests rely on when they index it.
struct Queued {
    std::string path;
    bool hidden = false;
    std::optional<std::uint32_t> model;
};

// Hooks that record what the open asked of the queue.
struct Recorder {
    int clears = 0;
    int activations = 0;
    std::vector<Queued> queued;
    // When set, clear_scene still counts the call and then returns this text as its error.
    std::optional<std::string> clear_error;
    std::optional<std::size_t> fail_enqueue_at; // the index of the enqueue that fails

    // The lambdas capture this, so the recorder must outlive the returned hooks and stay where it
    // is. Each test keeps it as a local that lasts beyond the open_federation call.
    FederationHooks hooks() {
        FederationHooks h;
        h.clear_scene = [this]() -> std::expected<void, std::string> {
            // Counted before the error check, so a clear that fails still shows as an attempt.
            ++clears;
            if (clear_error) return std::unexpected(*clear_error);
            return {};
        };
        h.set_active = [this] { ++activations; };
        h.enqueue = [this](const std::string& path, bool hidden,
                           std::optional<std::uint32_t> model) -> std::expected<void, std::string> {
            // Compares with the number of jobs accepted so far: with 1, the first enqueue passes
            // and the second fails. A refused job is not stored, so the size stays at 1 and
            // further enqueues would fail as well.
            if (fail_enqueue_at && queued.size() == *fail_enqueue_at)
                return std::unexpected(std::string("queue full"));
            queued.push_back({path, hidden, model});
            return {};
        };
        return h;
    }
};

// A listed member whose file is gone must not stop the open: its path is reported under missing,
// and the member that exists is still queued with the hidden flag from the setup.
TEST(NativeLoadFederationOpen, DeletedMemberIsMissingAndTheOtherQueued) {
    TempDir dir;
    const fs::path a = dir.path / "a.ifc";
    const fs::path b = dir.path / "b.ifc";
    write_file(a, "ISO-10303-21;");
    write_file(b, "ISO-10303-21;");
    const fs::path fed = dir.path / "site.quovixfed.json";
    write_file(fed, setup(Json::array({{{"name", "A"}, {"path", a.string()}, {"hidden", true}},
                                       {{"name", "B"}, {"path", b.string()}}})));
    // Removed only after the setup was written, so the setup names a file that no longer exists.
    fs::remove(b);

    Recorder recorder;
    auto opened = open_federation(fed.string(), recorder.hooks());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(to_json(*opened).dump(),
              Json({{"missing", {b.string()}}, {"queued", 1}, {"skipped", Json::array()}}).dump());
    // rfind with start position 0 can match only at index 0, so this is a prefix test.
    EXPECT_EQ(to_json(*opened).dump().rfind(R"({"missing":)", 0), 0u); // keys in ascending order
    EXPECT_EQ(recorder.clears, 1);
    // One activation for the whole open, though the setup lists two members.
    EXPECT_EQ(recorder.activations, 1);
    ASSERT_EQ(recorder.queued.size(), 1u);
    EXPECT_EQ(recorder.queued[0].path, a.string());
    EXPECT_TRUE(recorder.queued[0].hidden);
    EXPECT_FALSE(recorder.queued[0].model);
}

// One loadable member is enough for the open to succeed. The other three are each refused for a
// different reason: no path at all, not a regular file, and a kind that cannot be loaded.
TEST(NativeLoadFederationOpen, FifoAndUnloadableMembersAreSkipped) {
    TempDir dir;
    const fs::path a = dir.path / "a.ifc";
    const fs::path fifo = dir.path / "pipe.ifc";
    const fs::path text = dir.path / "notes.txt";
    write_file(a, "ISO-10303-21;");
    write_file(text, "notes");
    // The pipe carries the .ifc extension, so its name alone would pass and only a check of the
    // file type can refuse it. Nothing writes to it, so an ordinary blocking open for reading
    // would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path fed = dir.path / "site.quovixfed.json";
    write_file(fed, setup(Json::array({{{"name", "Pipe"}, {"path", fifo.string()}},
                                       {{"name", "A"}, {"path", a.string()}},
                                       {{"name", "Notes"}, {"path", text.string()}},
                                       {{"name", "Keyless"}}})));

    Recorder recorder;
    auto opened = open_federation(fed.string(), recorder.hooks());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->queued, 1u);
    EXPECT_TRUE(opened->missing.empty());
    // The reader's set-aside entries first, then the members refused here, in setup order.
    EXPECT_EQ(opened->skipped,
              (std::vector<std::string>{
                  "Keyless: no native content key (loaded from a source this renderer cannot read)",
                  fifo.string() + ": not a regular file",
                  text.string() + ": " + std::string(UNSUPPORTED_KIND)}));
    ASSERT_EQ(recorder.queued.size(), 1u);
    EXPECT_EQ(recorder.queued[0].path, a.string());
}

// With no member left to queue, the open fails with one general error instead of the reason for
// each member. That decision must come before clear_scene, or the user would lose the current
// scene and get nothing in its place.
TEST(NativeLoadFederationOpen, NothingLoadableIsRefusedAndTheSceneKept) {
    TempDir dir;
    const fs::path fifo = dir.path / "pipe.ifc";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    write_file(dir.path / "notes.txt", "notes");
    const std::vector<Json> cases = {
        Json::array({{{"name", "Keyless"}}}),
        Json::array({{{"name", "Pipe"}, {"path", fifo.string()}}}),
        Json::array({{{"name", "Notes"}, {"path", (dir.path / "notes.txt").string()}}}),
    };
    for (const auto& models : cases) {
        const fs::path fed = dir.path / "site.quovixfed.json";
        // Every pass overwrites the same setup file, and the recorder is new each time, so its
        // counts belong to this case alone.
        write_file(fed, setup(models));
        Recorder recorder;
        auto opened = open_federation(fed.string(), recorder.hooks());
        ASSERT_FALSE(opened) << models.dump();
        EXPECT_EQ(opened.error(), "the federation file lists no natively loadable model");
        EXPECT_EQ(recorder.clears, 0) << models.dump();
        EXPECT_EQ(recorder.activations, 0);
        EXPECT_TRUE(recorder.queued.empty());
    }
    // An empty list reads as a setup of no models: nothing to load either, the scene kept.
    const fs::path empty = dir.path / "empty.quovixfed.json";
    write_file(empty, setup(Json::array()));
    Recorder recorder;
    auto opened = open_federation(empty.string(), recorder.hooks());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "the federation file lists no natively loadable model");
    EXPECT_EQ(recorder.clears, 0);
}

// The same setup is opened twice, and only the path registry changes in between. That shows the
// registry entry, not the file or the setup, is what lets an outside member load.
TEST(NativeLoadFederationOpen, AMemberOutsideTheSetupsFolderLoadsOnlyOnceTheUserOpenedIt) {
    // Two separate temporary folders, neither inside the other, so the member really lies outside
    // the setup's folder.
    TempDir outer;
    TempDir dir;
    const fs::path outside = outer.path / "elsewhere.ifc";
    write_file(outside, "ISO-10303-21;");
    const fs::path fed = dir.path / "site.quovixfed.json";
    write_file(fed, setup(Json::array({{{"name", "E"}, {"path", outside.string()}}})));
    // The registry is global to the process. Clearing it first keeps a path recorded by an earlier
    // test from letting this member through.
    quovix::PathRegistry::global().clear();
    Recorder refused;
    auto opened = open_federation(fed.string(), refused.hooks());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), quovix::panel_state::outside_setup_folder(outside));
    // The refusal leaves the scene alone, as the only member was turned down before anything was
    // cleared.
    EXPECT_EQ(refused.clears, 0);
    EXPECT_TRUE(refused.queued.empty());

    quovix::PathRegistry::global().record(outside, quovix::PathSource::opened);
    Recorder recorder;
    opened = open_federation(fed.string(), recorder.hooks());
    // Cleared before the assertions, because a failing ASSERT returns from the test at once and
    // would leave the recorded path behind for later tests.
    quovix::PathRegistry::global().clear();
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_EQ(recorder.queued.size(), 1u);
    EXPECT_EQ(recorder.queued[0].path, outside.string());
}

// Each case stops at the setup file itself, before any member is looked at. Failures to read carry
// the "read <path>: " prefix; a file that reads well but has the wrong kind gets an error without
// it.
TEST(NativeLoadFederationOpen, UnreadableSetupIsAReadErrorAndTheSceneKept) {
    TempDir dir;
    const fs::path absent = dir.path / "absent.quovixfed.json";
    const fs::path latin1 = dir.path / "latin1.quovixfed.json";
    // The byte E9 opens a three-byte sequence in UTF-8, but a plain quote follows it, so the text
    // is invalid although its JSON structure is complete. The backslash after E9 also ends the hex
    // escape, which would otherwise take in any hex digits that followed.
    write_file(latin1, "{\"kind\":\"quovix.federation-setup\",\"models\":[],\"n\":\"\xE9\"}");
    const fs::path fifo = dir.path / "pipe.quovixfed.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path not_setup = dir.path / "other.quovixfed.json";
    // Valid JSON with a models array, so only the kind value can cause the refusal.
    write_file(not_setup, R"({"kind":"other","models":[]})");
    struct Case {
        fs::path path;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{
             {absent, "read " + absent.string() + ": No such file or directory"},
             {latin1, "read " + latin1.string() + ": stream did not contain valid UTF-8"},
             {fifo, "read " + fifo.string() + ": not a regular file"}, // never blocks
             {dir.path, "read " + dir.path.string() + ": Is a directory"},
             {not_setup, "not an quovix.federation-setup file"},
         }) {
        Recorder recorder;
        auto opened = open_federation(c.path.string(), recorder.hooks());
        ASSERT_FALSE(opened) << c.path;
        EXPECT_EQ(opened.error(), c.error);
        EXPECT_EQ(recorder.clears, 0);
    }
}

// Both absolute paths point to a folder that does not exist. A is found through its relativePath;
// B has none and is found by its file name next to the setup. Neither may end up in missing.
TEST(NativeLoadFederationOpen, MovedFolderFindsMembersRelativeToTheSetup) {
    TempDir dir;
    write_file(dir.path / "a.ifc", "ISO-10303-21;");
    write_file(dir.path / "b.ifcx", "{}");
    const fs::path fed = dir.path / "site.quovixfed.json";
    write_file(fed,
               setup(Json::array(
                   {{{"name", "A"}, {"path", "/gone/elsewhere/a.ifc"}, {"relativePath", "a.ifc"}},
                    {{"name", "B"}, {"path", "/gone/elsewhere/b.ifcx"}}})));
    Recorder recorder;
    auto opened = open_federation(fed.string(), recorder.hooks());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->queued, 2u);
    EXPECT_TRUE(opened->missing.empty());
    ASSERT_EQ(recorder.queued.size(), 2u);
    // Compared as paths, not strings, so a repeated separator in the queued text would make no
    // difference.
    EXPECT_EQ(fs::path(recorder.queued[0].path), dir.path / "a.ifc");
    EXPECT_EQ(fs::path(recorder.queued[1].path), dir.path / "b.ifcx");
}

// Checks how far the open gets when a hook fails. The sequence is clear, then activate and
// enqueue, and an error stops it where it stands, with the hook's own text handed back.
TEST(NativeLoadFederationOpen, HookErrorsAreReturnedUnchanged) {
    TempDir dir;
    write_file(dir.path / "a.ifc", "x");
    write_file(dir.path / "b.ifc", "x");
    const fs::path fed = dir.path / "site.quovixfed.json";
    write_file(fed, setup(Json::array(
                        {{{"name", "A"}, {"path", "a.ifc"}}, {{"name", "B"}, {"path", "b.ifc"}}})));
    {
        Recorder recorder;
        // A failed clear ends the open before the view is activated or a job is queued.
        recorder.clear_error = "native renderer renderer stopped";
        auto opened = open_federation(fed.string(), recorder.hooks());
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "native renderer renderer stopped");
        EXPECT_EQ(recorder.activations, 0);
        EXPECT_TRUE(recorder.queued.empty());
    }
    {
        Recorder recorder;
        // The first member is accepted and the second refused, so the open fails part of the way
        // through and does not take the first job back.
        recorder.fail_enqueue_at = 1;
        auto opened = open_federation(fed.string(), recorder.hooks());
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "queue full");
        EXPECT_EQ(recorder.queued.size(), 1u); // the job queued before the error stays queued
    }
    // Default-constructed hooks have nothing to call. The open must notice that and return an
    // error instead of invoking an empty hook.
    EXPECT_EQ(open_federation(fed.string(), FederationHooks{}).error(),
              "the native load queue is not running");
}

// --- the report ---------------------------------------------------------------------------

TEST(NativeLoadFederationReport, TextHasSortedKeysTwoSpaceIndentAndNullForNonFinite) {
    // Keys are added out of order on purpose. The expected text sorts them by byte value, so "Big"
    // comes before "inf" because capital letters have lower codes than small ones.
    Json report = Json::object();
    report["zeta"] = std::numeric_limits<double>::quiet_NaN();
    report["alpha"] = {{"inf", std::numeric_limits<double>::infinity()}, {"Big", 1}};
    report["mid"] = Json::array({-std::numeric_limits<double>::infinity(), 2.5});
    // JSON has no form for NaN or infinity, so both are written as null, inside objects and arrays
    // alike. The text ends with a newline.
    EXPECT_EQ(report_text(report), "{\n"
                                   "  \"alpha\": {\n"
                                   "    \"Big\": 1,\n"
                                   "    \"inf\": null\n"
                                   "  },\n"
                                   "  \"mid\": [\n"
                                   "    null,\n"
                                   "    2.5\n"
                                   "  ],\n"
                                   "  \"zeta\": null\n"
                                   "}\n");
    // A model path that is not UTF-8 is replaced, not a thrown error.
    EXPECT_NE(report_text(Json{{"path", std::string("a\xFF.ifc")}}).find("a\xEF\xBF\xBD.ifc"),
              std::string::npos);
}

// An empty optional means the figure is unknown, which is not the same as 0: without a usage no
// VRAM headroom can be worked out, while a usage of 0 makes the whole budget available.
CapacitySnapshot snapshot(std::optional<double> commit, std::optional<double> budget = {},
                          std::optional<double> usage = {}) {
    CapacitySnapshot out;
    out.avail_commit_mb = commit;
    out.vram_budget_mb = budget;
    out.vram_usage_mb = usage;
    return out;
}

// Sets only the status and the two sizes; the other figures keep their defaults. Tests that need
// commit, query or triangle figures set them afterwards or use loaded().
CapacityRecord record(std::string status, double file_mb, double gpu_mb = 0.0) {
    CapacityRecord out;
    out.status = std::move(status);
    out.file_mb = file_mb;
    out.gpu_mb = gpu_mb;
    return out;
}

// Most inputs are left at their defaults, yet all 18 top-level keys must be present, so a reader
// of the report can rely on them whatever was measured.
TEST(NativeLoadFederationReport, ObjectHasEveryTopLevelKeyAndCapacityRatiosGoNull) {
    ReportInputs inputs;
    inputs.commit_reserve_mb = 2048;
    inputs.vram_reserve_mb = 512;
    // A loaded model with a file size of 0 makes the per-file ratios divide by zero: 4 / 0 is
    // infinite and 0 / 0 is NaN.
    const CapacityRecord empty_model = record("loaded", 0.0, 4.0);
    // The span views the single local record without copying it, so the record has to live until
    // the call returns.
    inputs.capacity = quovix::native_federation::to_json(
        quovix::native_federation::capacity(std::span(&empty_model, 1), snapshot(1000.0), 0, 0));
    const Json report = build_report(inputs);
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "benchmark", "capacity", "chunkUploads", "effectsMb", "end",
                        "firstGeometryPresentSeconds", "generatedAtUnix", "guardEnabled",
                        "guardPolicy", "indexUploads", "instancing", "learnedRates", "models",
                        "queries", "residency", "settings", "vertexBytes", "vertexUploads"}));
    EXPECT_EQ(report["vertexBytes"], 24);
    EXPECT_EQ(report["guardPolicy"], Json({{"commitReserveMb", 2048.0}, {"vramReserveMb", 512.0}}));
    // The ratios are checked on the text read back, since that is what a reader of the file gets:
    // a number that is not finite can only appear there as null.
    const Json reread = Json::parse(report_text(report));
    EXPECT_TRUE(reread["capacity"]["gpu_mb_per_file_mb"].is_null());   // 4 / 0
    EXPECT_TRUE(reread["capacity"]["query_mb_per_file_mb"].is_null()); // 0 / 0
}

// Unset, empty and "1" all choose the standard place under the data home. Another value is taken
// as the path itself and works even without a data home. With neither, there is no path. Only
// paths are computed here, so the folders need not exist.
TEST(NativeLoadFederationReport, PathFollowsTheSwitchElseTheDataHome) {
    const fs::path home = "/home/u/.local/share";
    const fs::path standard = home / "org.quovix.Desktop" / "logs" / "federation_report.json";
    struct Case {
        std::optional<std::string_view> env;
        std::optional<fs::path> data_home;
        std::optional<fs::path> expected;
    };
    for (const auto& c : std::vector<Case>{
             {std::nullopt, home, standard},
             {"", home, standard},
             {"1", home, standard},
             {"/tmp/x/report.json", home, fs::path("/tmp/x/report.json")},
             {"/tmp/x/report.json", std::nullopt, fs::path("/tmp/x/report.json")},
             {std::nullopt, std::nullopt, std::nullopt},
         })
        EXPECT_EQ(report_path(c.env, c.data_home, "org.quovix.Desktop"), c.expected);
}

// Two missing folder levels must be created by the first write, and the second write must replace
// the whole file, not append to it.
TEST(NativeLoadFederationReport, WriteCreatesFoldersAndReplacesWholeThroughARename) {
    TempDir dir;
    const fs::path path = dir.path / "deep" / "er" / "federation_report.json";
    ASSERT_TRUE(write_report_file(path, Json{{"n", 1}}));
    ASSERT_TRUE(write_report_file(path, Json{{"n", 2}}));
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\n  \"n\": 2\n}\n");
    // Lists the folder that holds the report. A temporary file left there after the rename would
    // show up as a second entry.
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(path.parent_path())) left.push_back(entry);
    EXPECT_EQ(left, std::vector<fs::path>{path}); // no temporary file stays behind
}

// Three publishes in a row: one that cannot be written, one with no path at all, and one that
// succeeds. The notice appears only on failure, while the status with the counts is sent for the
// failed write and for the good one.
TEST(NativeLoadFederationReport, FailureShowsTheNoticeAndTheStatusEitherWay) {
    TempDir dir;
    write_file(dir.path / "file", "x");
    std::vector<std::string> notices;
    std::vector<std::pair<std::string, std::string>> statuses;
    ReportHooks hooks;
    // Both hooks append to the local vectors by reference, so entries pile up across the three
    // calls; hence the use of back() and the clear further down.
    hooks.notice = [&](std::string_view text) { notices.emplace_back(text); };
    hooks.status = [&](std::string_view state, std::string_view message) {
        statuses.emplace_back(state, message);
    };

    // A regular file stands where a folder is needed, so creating the parent fails whatever rights
    // the test runs with. Permission bits would not stop a root user.
    const fs::path blocked = dir.path / "file" / "federation_report.json"; // parent is a file
    auto failed = publish_report(Json::object(), blocked, 2, 1, hooks);
    ASSERT_FALSE(failed);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "Report not written: " + failed.error());
    EXPECT_FALSE(failed.error().empty());
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].first, "ready");
    // The status names the intended path even though nothing was written there; the failure itself
    // is told by the notice.
    EXPECT_EQ(statuses[0].second, "Federation: 2 loaded, 1 refused. Report: " + blocked.string());

    auto no_home = publish_report(Json::object(), std::nullopt, 0, 0, hooks);
    ASSERT_FALSE(no_home);
    EXPECT_EQ(notices.back(), "Report not written: " + std::string(NO_DATA_FOLDER));

    const fs::path good = dir.path / "logs" / "federation_report.json";
    // Dropped so that the emptiness check below judges only the successful write.
    notices.clear();
    auto written = publish_report(Json::object(), good, 1, 0, hooks);
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(statuses.back().second, "Federation: 1 loaded, 0 refused. Report: " + good.string());
}

// A federation in which every model was refused still gets a report, with the refusal records kept
// as they were given and a capacity equal to a default one.
TEST(NativeLoadFederationReport, AllRefusedFederationWritesTheEmptyEstimateAndItsRecords) {
    TempDir dir;
    const fs::path path = dir.path / "logs" / "federation_report.json";
    ReportInputs inputs;
    inputs.models = Json::array({{{"status", "refused"}, {"reason", "not enough memory"}},
                                 {{"status", "refused"}, {"reason", "not enough video memory"}}});
    // One record per entry in models, in the same order and with the same status. The snapshot has
    // known headroom, so the empty estimate comes from having no loaded model, not from unknown
    // memory.
    const std::vector<CapacityRecord> figures{record("refused", 300.0), record("refused", 40.0)};
    std::vector<std::string> statuses;
    ReportHooks hooks;
    hooks.status = [&](std::string_view, std::string_view message) {
        statuses.emplace_back(message);
    };
    auto written =
        write_federation_report(inputs, figures, snapshot(4000.0, 2000.0, 100.0), path, hooks);
    ASSERT_TRUE(written) << written.error();
    std::ifstream in(path);
    const Json file = Json::parse(in);
    EXPECT_EQ(file["capacity"], quovix::native_federation::to_json(Capacity{}));
    EXPECT_EQ(file["models"], inputs.models);
    EXPECT_EQ(statuses, std::vector<std::string>{"Federation: 0 loaded, 2 refused. Report: " +
                                                 path.string()});
    // The arguments after the capacity are the loaded, refused and other counts. With nothing
    // loaded only the totals line appears; the two capacity lines are left out.
    EXPECT_EQ(summary_lines(Capacity{}, 0, 2, 0),
              std::vector<std::string>{"native federation done: 0 loaded, 2 refused, 0 other; 0 MB "
                                       "of IFC, 0 triangles (+0 instanced), gpu 0 MB, query "
                                       "geometry 0 MB"});
}

// One model of 100 MB that keeps 100 MB of commit and 100 MB of GPU memory, against 300 MB free of
// each, gives 300 MB more, or 3.0 models. Both limits allow the same, and commit is the one named.
TEST(NativeLoadFederationReport, SummaryStatesTheCapacityAndItsLimit) {
    CapacityRecord model = record("loaded", 100.0, 100.0);
    model.steady_commit_mb = 100.0;
    model.query_mb = 10.0;
    model.triangles = 5000;
    model.instanced_triangles = 700;
    const Capacity c = quovix::native_federation::capacity(std::span(&model, 1),
                                                           snapshot(300.0, 300.0, 0.0), 0.0, 0.0);
    EXPECT_EQ(summary_lines(c, 1, 0, 0),
              (std::vector<std::string>{
                  "native federation done: 1 loaded, 0 refused, 0 other; 100 MB of IFC, 5000 "
                  "triangles (+700 instanced), gpu 100 MB, query geometry 10 MB",
                  "native federation capacity (per model): about 3.0 more models like the 1 "
                  "loaded, limited by commit (system memory); an average model costs 100 MB of "
                  "GPU, 10 MB of query geometry, 100 MB of kept commit",
                  "native federation capacity: about 300 MB of IFC more (~3.0 models like the "
                  "average, ~3.0 like the median), limited by commit (system memory)"}));
}

// The two switches treat odd values differently. Instancing is on only when unset or exactly "1";
// queries are off only for exactly "0". So "" and "yes" turn instancing off but leave queries on.
TEST(NativeLoadFederationReport, SwitchesHoldOnlyForTheirExactValues) {
    struct Case {
        std::optional<std::string_view> value;
        bool instancing;
        bool queries;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, true, true},
                                           {"1", true, true},
                                           {"0", false, false},
                                           {"", false, true},
                                           {"yes", false, true}}) {
        EXPECT_EQ(instancing_switch(c.value), c.instancing) << c.value.value_or("<unset>");
        EXPECT_EQ(queries_switch(c.value), c.queries) << c.value.value_or("<unset>");
    }
}

// Class 0 holds sizes below 0.02 m, as well as negative sizes and NaN. From there each class
// doubles the bound: class 1 starts at 0.02, class 4 at 0.02 × 8 = 0.16, so 0.159 is still class
// 3. Class 23 is the last and takes everything larger, infinity included.
TEST(NativeLoadFederationReport, GeometryStatsLinesAndSizeClasses) {
    struct Case {
        double diagonal_m;
        std::size_t expected;
    };
    for (const auto& c : std::vector<Case>{{0.0, 0},
                                           {-1.0, 0},
                                           {std::nan(""), 0},
                                           {0.019, 0},
                                           {0.02, 1},
                                           {0.159, 3},
                                           {0.16, 4},
                                           {1e9, 23},
                                           {std::numeric_limits<double>::infinity(), 23}})
        EXPECT_EQ(size_class(c.diagonal_m), c.expected) << c.diagonal_m;

    // With no triangles the ratios must print as 0.00 instead of dividing by zero. All four lines
    // still appear, and the last one ends after its dash because no size class has an element.
    const GeometryStats empty;
    const auto none = empty.lines("empty.ifc");
    ASSERT_EQ(none.size(), 4u);
    EXPECT_EQ(none[0], "native geometry stats empty.ifc: meshes=0 triangles=0 vertices=0 (v/t "
                       "0.00); unique position+normal=0 (v/t 0.00), unique position=0 (v/t 0.00)");
    EXPECT_EQ(none[3], "native geometry stats empty.ifc: elements by bounding diameter, "
                       "cumulative share of triangles - ");

    GeometryStats one;
    one.meshes = 3;
    one.vertices = 3;
    one.triangles = 1;
    one.unique_position_normals = 3;
    one.unique_positions = 3;
    one.welded_element_positions = 3;
    // The whole is 30 + 70 + 100 = 200 triangles. Class 3 ends at 0.16 m with 30 / 200 = 15 %, and
    // class 5 ends at 0.64 m with 100 / 200 = 50 %. A class without elements gets no entry, but
    // its triangles still count in the 200.
    one.triangles_by_size[3] = 30;
    one.triangles_by_size[5] = 70;
    one.triangles_by_size[6] = 100; // counted in the whole only
    one.elements_by_size[3] = 1;
    one.elements_by_size[5] = 2;
    const auto lines = one.lines("m.ifc");
    // Bytes for three vertices plus three indices: 3 × 44 + 12 = 144 now, 3 × 24 + 12 = 84 welded,
    // 3 × 12 + 12 = 48 quantized, and 36 + 6 = 42 with two-byte indices. The MB figures round to 0
    // for a single triangle.
    EXPECT_EQ(lines[1], "native geometry stats m.ifc: MB / bytes per triangle - current 44 B "
                        "vertex 0 / 144; welded float pos+normal 0 / 84; quantized 12 B vertex 0 "
                        "/ 48; quantized + u16 indices 0 / 42");
    // The same sum for the vertices welded per element: 3 × 16 + 12 = 60 bytes, and 3 × 8 + 6 = 30
    // with 16-bit positions and indices.
    EXPECT_EQ(lines[2], "native geometry stats m.ifc: welded per element (unique positions 3 = "
                        "v/t 3.00) - flat normals + 16 B vertex 0 MB / 60 B per triangle; + "
                        "16-bit positions and u16 indices (8 B vertex) 0 MB / 30 B per triangle; "
                        "vs current 0 MB");
    EXPECT_EQ(lines[3], "native geometry stats m.ifc: elements by bounding diameter, cumulative "
                        "share of triangles - <0.16 m: 15 % of triangles; <0.64 m: 50 % of "
                        "triangles");
}

// --- the capacity estimate ----------------------------------------------------------------

CapacityRecord loaded(double file_mb, double gpu_mb, double steady, double peak = 0.0) {
    // Query size and triangle counts are fixed, so their totals simply follow the number of loaded
    // models. Designated initializers must keep the order in which the struct declares its
    // members.
    return {.status = "loaded",
            .file_mb = file_mb,
            .gpu_mb = gpu_mb,
            .query_mb = 1.0,
            .steady_commit_mb = steady,
            .peak_commit_mb = peak,
            .triangles = 10,
            .instanced_triangles = 1};
}

// Refused and failed records carry file sizes, and the headroom is known, yet none of it enters
// the estimate, because only loaded models can teach a rate.
TEST(NativeFederationCapacity, NoLoadedModelGivesTheEmptyEstimate) {
    std::vector<CapacityRecord> records{record("refused", 50.0), record("failed", 5.0)};
    const Capacity c =
        quovix::native_federation::capacity(records, snapshot(8000, 4000, 100), 0, 0);
    EXPECT_EQ(c, Capacity{});
    const Json j = quovix::native_federation::to_json(c);
    // Figures without a value stay in the object as null, so the number of keys does not depend on
    // what could be worked out.
    EXPECT_EQ(j.size(), 29u);
    EXPECT_EQ(j["loaded_models"], 0);
    EXPECT_TRUE(j["extra_file_mb"].is_null());
    EXPECT_TRUE(j["binding_limit"].is_null());
    EXPECT_TRUE(j["largest_model_fits_transiently"].is_null());
}

TEST(NativeFederationCapacity, TieGoesToCommitAndStrictlySmallerVramBinds) {
    // 100 MB of file, 100 MB kept commit, 100 MB GPU: both rates 1 per MB and 100 per model.
    const std::vector<CapacityRecord> records{loaded(100.0, 100.0, 100.0)};
    // Usage and both reserves are 0, so the two arguments are the headrooms themselves.
    const auto at = [&](double commit, double vram) {
        return quovix::native_federation::capacity(records, snapshot(commit, vram, 0.0), 0.0, 0.0);
    };
    // Each limit allows 300 / 1 = 300 MB and 300 / 100 = 3 models. On equal figures commit is
    // named.
    const Capacity tie = at(300.0, 300.0);
    EXPECT_EQ(tie.extra_file_mb, 300.0);
    EXPECT_EQ(tie.binding_limit, "commit (system memory)");
    EXPECT_EQ(tie.extra_models, 3.0);
    EXPECT_EQ(tie.binding_limit_per_model, "commit (system memory)");

    // One MB less of VRAM is enough to change the limit, both per MB of file and per model.
    const Capacity vram = at(300.0, 299.0);
    EXPECT_EQ(vram.extra_file_mb, 299.0);
    EXPECT_EQ(vram.binding_limit, "VRAM");
    EXPECT_EQ(vram.binding_limit_per_model, "VRAM");

    // The commit headroom is 2300 − 2000 = 300, after the reserve. The VRAM budget is known but
    // its usage is not, so VRAM has no headroom and cannot be the limit.
    const Capacity commit_only =
        quovix::native_federation::capacity(records, snapshot(2300.0, 4000.0), 2000.0, 512.0);
    EXPECT_EQ(commit_only.commit_headroom_mb, 300.0);
    EXPECT_FALSE(commit_only.vram_headroom_mb); // usage unknown
    EXPECT_EQ(commit_only.extra_file_mb, 300.0);
    EXPECT_EQ(commit_only.binding_limit, "commit (system memory)");
    EXPECT_EQ(commit_only.binding_limit_per_model, "commit (system memory)");
}

TEST(NativeFederationCapacity, MedianSizesKeptCommitAndTransientFit) {
    // The files add up to 40 + 10 + 30 + 20 = 100 MB. The cancelled record's 1000 MB would change
    // the total, the median and the largest size if it were counted.
    const std::vector<CapacityRecord> four{loaded(40, 8, 40), loaded(10, 2, -5),
                                           loaded(30, 6, 30, 90), loaded(20, 4, 20, 100),
                                           record("cancelled", 1000.0)};
    const Capacity c = quovix::native_federation::capacity(four, snapshot(450.0), 0.0, 0.0);
    EXPECT_EQ(c.loaded_models, 4u);
    EXPECT_EQ(c.total_file_mb, 100.0);
    EXPECT_EQ(c.total_triangles, 40u);
    EXPECT_EQ(c.median_file_mb, 30.0); // the upper middle
    EXPECT_EQ(c.largest_file_mb, 40.0);
    // Kept commit is 40 + 0 + 30 + 20 = 90 MB, so 90 / 100 = 0.9 per MB of file and 90 / 4 = 22.5
    // per model. Without the floor at 0, the −5 would pull both figures down.
    EXPECT_DOUBLE_EQ(c.steady_commit_mb_per_file_mb, 0.9); // the shrunk model counts 0
    EXPECT_DOUBLE_EQ(c.avg_steady_commit_mb_per_model, 22.5);
    // The worst single ratio is kept, not an average: 90 / 30 = 3 loses to 100 / 20 = 5.
    EXPECT_EQ(c.worst_peak_commit_mb_per_file_mb, 5.0); // 100 / 20; the 10 MB model is too small
    EXPECT_EQ(c.largest_model_fits_transiently, true);  // 5 × 40 = 200 ≤ 450
    // The same models with less free commit: the 200 MB peak expected for the largest one no
    // longer fits in 150.
    EXPECT_EQ(quovix::native_federation::capacity(four, snapshot(150.0), 0.0, 0.0)
                  .largest_model_fits_transiently,
              false);

    // Small models only: no peak ratio, so anything fits while a headroom is known; a median
    // below 1 MB counts as 1.
    const std::vector<CapacityRecord> small{loaded(0.5, 1, 1, 50), loaded(0.25, 1, 1, 50)};
    // Had these small files counted, a peak of 50 MB would give ratios of 100 and 200, and the
    // largest model would not fit in a headroom of 8.
    const Capacity s = quovix::native_federation::capacity(small, snapshot(8.0), 0.0, 0.0);
    EXPECT_EQ(s.worst_peak_commit_mb_per_file_mb, 0.0);
    EXPECT_EQ(s.largest_model_fits_transiently, true);
    EXPECT_EQ(s.median_file_mb, 0.5);
    ASSERT_TRUE(s.extra_file_mb);
    EXPECT_DOUBLE_EQ(*s.extra_models_like_median, *s.extra_file_mb); // divided by 1
    // The average of 0.75 / 2 = 0.375 MB is used as it is, with no lower bound of 1. The kept
    // commit is 2 MB for 0.75 MB of file, so 8 MB of headroom allows about 3 MB more: about 3
    // models like the median, but 8 like the average.
    EXPECT_DOUBLE_EQ(*s.extra_models_like_average, *s.extra_file_mb / 0.375);
}

} // namespace
