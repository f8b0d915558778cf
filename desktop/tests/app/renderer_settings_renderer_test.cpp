// The renderer settings commands around their table: a rollback that fails too, a failed save,
// the environment's shadow pin, a renderer that publishes while the command waits, the backend
// block, argument errors, the cache limit and clear, and the automatic geometry budget.
#include "../support/env_support.hpp"
#include "models/geometry_stream/disk_cache.hpp"
#include "app/async_bodies/async_bodies.hpp"
#include "app/async_bodies/seams.hpp"
#include "app/seams/record.hpp"
#include "../support/renderer_settings_commands_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <tuple>

namespace quovix::renderer_settings_test {
namespace {

using namespace quovix::renderer_settings;

// Covers what a table row cannot express: state that changes while a command runs, hooks into the
// caches, and process-wide settings. Most tests prepare the folder, environment or hooks, send a
// command through the dispatcher, and compare its reply with the settings file, the renderer's
// messages and the hub. Some replace process-wide state, so the order of setup and the resets at
// the end matter. The last test needs no command and checks the memory budget calculation
// directly.
TEST_F(Commands, ARefreshWhoseRollbackCannotBeSavedReportsBoth) {
    write_settings(R"({"antialiasing":"off"})");
    FakeRenderer renderer(Answer::fail);
    // While the renderer fails, the settings file's place is taken by a folder.
    renderer.on_refresh = [this] {
        // This runs after the command has saved msaa8 and before it receives the failure, so the
        // first save works and only the rollback meets the folder. The file inside matters because
        // a folder with content cannot be removed or replaced as an empty one could.
        std::filesystem::remove(settings_file());
        std::filesystem::create_directories(settings_file());
        write_file(settings_file() / "inside", "x");
    };
    auto reply = call("renderer_quality_settings_set", {{"antialiasing", "msaa8"}});
    // The renderer's error comes first and the rollback's follows. Only the start is compared,
    // because the rest is the reason for the failed save.
    const std::string prefix = "device lost; preferences rollback failed: could not save " +
                               settings_file().string() + ": ";
    EXPECT_TRUE(error_of(*reply).starts_with(prefix)) << error_of(*reply);
}

TEST_F(Commands, AFailedSaveSendsAndPublishesNothing) {
    // A plain file at the folder's path makes creating the folder fail, so each command stops at
    // its save.
    write_file(config_dir(), "a file where the folder belongs");
    FakeRenderer renderer;
    // The commands differ in what they do after saving: direct messages, a refresh, an
    // acknowledged message, the profile's sequence, and a cache limit that sends nothing.
    for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
             {"renderer_shadow_settings_set", {{"shadows", "off"}}},
             {"renderer_quality_settings_set", {{"antialiasing", "off"}}},
             {"renderer_color_presentation_set", {{"presentation", "calm"}}},
             {"renderer_architectural_profile_set", Json::object()},
             {"renderer_geometry_cache_set", {{"gib", 4}}}}) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(error_of(*call(command, args)).starts_with("could not create "));
    }
    // Checked once after all the calls: a command that told the renderer before saving would leave
    // a message here.
    EXPECT_TRUE(renderer.received().empty());
    EXPECT_FALSE(published());
}

TEST_F(Commands, TheShadowMessageCarriesThePinnedShadowsNotTheStoredOnes) {
    ::setenv("QUOVIX_NATIVE_SHADOWS", "OFF", 1);
    FakeRenderer renderer;
    EXPECT_EQ(call("renderer_shadow_settings_set", {{"shadows", "directional"}})->reply.text,
              "null");
    // The environment's OFF wins in the message, and 2048 is the resolution of a record without a
    // file. The file still gets the user's "directional", so the pin never overwrites the choice.
    EXPECT_EQ(renderer.received(1).front(), "shadows off 2048");
    EXPECT_EQ(stored_settings().shadows, "directional");
}

// The renderer answers a refresh from its own thread after recording itself and publishing;
// the command waits on the main thread meanwhile. The publication's emission is posted to the
// main loop, so the wait ends with the renderer's answer, not with its time limit.
TEST_F(Commands, ARendererPublishingBeforeItAnswersTheRefreshDoesNotHoldUpTheCommand) {
    // Uses the program's real limits, because the elapsed time is compared with the refresh limit
    // below. A very short limit could end the wait before the renderer has published.
    api::testing::set_wait_limits(api::GRAPHICS_REFRESH_WAIT, api::COLOR_PRESENTATION_WAIT);
    FakeRenderer renderer;
    // Runs on the renderer's thread while the main thread is blocked in the command. If publishing
    // waited for the main loop here, neither side could go on until the limit ran out.
    renderer.on_refresh = [this] {
        set_active(ActiveRenderer{"vulkan", "llvmpipe", std::nullopt, "auto", "msaa8", "crease",
                                  "directional", "ssao"});
        publish_settings(shell_.app());
    };
    const auto started = std::chrono::steady_clock::now();
    auto reply = call("renderer_quality_settings_set", {{"antialiasing", "msaa8"}});
    EXPECT_EQ(reply->reply.text, "null") << error_of(*reply);
    // A command that gave up waiting would have taken at least this long, so a shorter time shows
    // that the answer ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, api::GRAPHICS_REFRESH_WAIT);

    // The hub holds the value before the main loop has run; only the event for the page is still
    // queued.
    auto value = published();
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["runningMode"], "native");
    EXPECT_EQ((*value)["antialiasing"], "msaa8");
    // The page learns of it once the main loop runs.
    EXPECT_TRUE(shell_.events("main").empty());
    // Exactly one event must follow. The antialiasing command publishes nothing itself, so this
    // one comes from the renderer's publication.
    shell_.drain();
    ASSERT_EQ(shell_.events("main").size(), 1u);
    EXPECT_NE(shell_.events("main")[0].json_text.find("\"key\":\"renderer.settings\""),
              std::string::npos);
}

TEST_F(Commands, ABackendChoiceLiftsTheCrashGuardsBlock) {
    std::filesystem::create_directories(config_dir());
    // The marker's content is an empty object; the test relies only on whether the file exists.
    write_file(config_dir() / "native-backend-blocked.json", "{}");
    EXPECT_EQ(call("renderer_settings_set", {{"backend", "vulkan"}})->reply.text, "null");
    EXPECT_FALSE(std::filesystem::exists(config_dir() / "native-backend-blocked.json"));
    EXPECT_EQ(backend_setting(), "vulkan");
    // Without a marker the command succeeds all the same.
    EXPECT_EQ(call("renderer_settings_set", {{"backend", "metal"}})->reply.text, "null");
}

// A hand change turns the name to custom, but that is not permanent: choosing a preset afterwards
// stores the preset's name again.
TEST_F(Commands, APresetAfterAHandChangeBringsItsNameBack) {
    FakeRenderer renderer;
    call("renderer_quality_settings_set", {{"antialiasing", "msaa8"}});
    EXPECT_EQ(stored_settings().graphics_preset, "custom");
    call("renderer_graphics_preset_set", {{"preset", "maximum"}});
    EXPECT_EQ(stored_settings().graphics_preset, "maximum");
}

TEST_F(Commands, TheCacheLimitIsSavedBeforeTheCachesArePrunedToIt) {
    std::vector<std::uint32_t> pruned_at;
    Caches c = caches();
    // The hook reads the settings file at the moment of pruning. Had the command pruned before
    // saving, the list would hold the earlier limit instead of 512.
    c.prune_shared_budget = [&] { pruned_at.push_back(stored_settings().geometry_cache_gib); };
    set_caches(c);
    call("renderer_geometry_cache_set", {{"gib", 512}});
    call("renderer_geometry_cache_set", {{"gib", 0}});
    // One entry for two calls: the limit 0 is refused, so it must not reach the pruning either.
    EXPECT_EQ(pruned_at, std::vector<std::uint32_t>{512});
}

TEST_F(Commands, ArgumentsThatDoNotDecodeAreRefusedBeforeTheCommandRuns) {
    // These fail while the arguments are decoded, before any rule of the command applies. A limit
    // of -30 is an invalid argument here, whereas 45 decodes and is then refused as an unsupported
    // frame limit.
    const std::vector<std::tuple<std::string, Json, std::string>> cases = {
        {"renderer_graphics_preset_set", Json::object(),
         "command renderer_graphics_preset_set missing required key preset"},
        {"renderer_frame_limit_set", {{"fps", -30}}, "invalid args `fps`"},
        {"renderer_sun_settings_set",
         {{"sun", 5}},
         "invalid args `sun` for command `renderer_sun_settings_set`: expected a SunSettings "
         "object"},
        {"renderer_sun_settings_set",
         {{"sun", {{"hour", "noon"}}}},
         "invalid args `sun` for command `renderer_sun_settings_set`: field `hour`: expected f32"},
        {"renderer_sun_settings_set",
         {{"sun", {{"enabled", 1}}}},
         "invalid args `sun` for command `renderer_sun_settings_set`: field `enabled`"},
        {"renderer_visual_settings_set",
         {{"lighting", "soft"}},
         "command renderer_visual_settings_set missing required key exposure"},
        {"renderer_navigation_settings_set",
         {{"surfaceZoom", "yes"}},
         "invalid args `surfaceZoom`"},
    };
    for (const auto& [command, args, prefix] : cases) {
        SCOPED_TRACE(command + " " + args.dump());
        EXPECT_TRUE(error_of(*call(command, args)).starts_with(prefix))
            << error_of(*call(command, args));
    }
    // None of the refused calls may have created the settings file, not even one with default
    // values.
    EXPECT_FALSE(file_text());
    // Optional arguments may be null.
    EXPECT_EQ(
        call("renderer_sun_controls_set", {{"hour", nullptr}, {"softness", nullptr}})->reply.text,
        "null");
    // A null counts as an argument left out. Had the null softness been taken as a new value, the
    // preset would have become custom.
    EXPECT_EQ(stored_settings().graphics_preset, "quality");
}

TEST_F(Commands, SettingsGetAnswersTheReply) {
    write_settings(R"({"lighting":"crisp"})");
    auto reply = call("renderer_settings_get", Json::object());
    ASSERT_EQ(reply->reply.kind, ipc::Reply::Kind::json);
    EXPECT_EQ(reply->reply.text, reply_text(renderer_settings_get()));
    // The file names no sun, so crisp supplies its own intensity. Comparing with the double 0.78
    // also checks how it is written: a float widened to double would read about 0.77999997 and not
    // match.
    EXPECT_EQ(Json::parse(reply->reply.text)["sun"]["intensity"], 0.78);
}

// Publishes once directly and once through a command. Without a hub, the command must still save
// its value and answer null.
TEST_F(Commands, PublishingWithoutAHubDoesNothing) {
    panel_state::unmanage(shell_.app());
    publish_settings(shell_.app());
    EXPECT_EQ(call("renderer_frame_limit_set", {{"fps", 30}})->reply.text, "null");
    EXPECT_EQ(stored_settings().motion_fps, 30u);
}

// The cache clear arrives through its asynchronous body.
TEST_F(Commands, TheCacheClearClearsTheScopesCachesThenPublishes) {
    async_bodies::register_bodies(dispatcher_, shell_.app());
    std::vector<std::string> cleared;
    std::mutex mutex;
    // The hooks may be called from a thread other than the test's, so the list is guarded by a
    // mutex.
    auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        cleared.push_back(std::move(what));
    };
    Caches c = caches();
    c.clear_webview = [&](shell::App&) { note("webview"); };
    c.clear_native = [&] { note("native"); };
    c.clear_scan = [&] { note("scan"); };
    set_caches(c);

    // The scope must match exactly: "IFC" and " ifc" are not trimmed or lower-cased like the
    // graphics words, and clear everything, as null and a missing scope do. The order within each
    // list is checked too.
    const std::vector<std::pair<Json, std::vector<std::string>>> cases = {
        {{{"scope", "ifc"}}, {"webview", "native"}},
        {{{"scope", "scans"}}, {"scan"}},
        {{{"scope", "IFC"}}, {"webview", "native", "scan"}},
        {{{"scope", " ifc"}}, {"webview", "native", "scan"}},
        {{{"scope", nullptr}}, {"webview", "native", "scan"}},
        {Json::object(), {"webview", "native", "scan"}},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(args.dump());
        cleared.clear();
        // A new hub for each scope, so the publication checked below belongs to this clear and not
        // to the one before.
        hub_ = panel_state::manage(shell_.app());
        auto reply = shell_.invoke("main", "renderer_geometry_cache_clear", args.dump());
        // The reply does not come back from invoke itself, so the loop is run until it is
        // answered. The assertion stops the test before an unanswered reply is read.
        ASSERT_TRUE(shell_.run_until([&] { return reply->answered; }));
        EXPECT_EQ(reply->reply.text, "null");
        std::lock_guard lock(mutex);
        EXPECT_EQ(cleared, expected);
        EXPECT_TRUE(published());
    }
    EXPECT_FALSE(file_text()) << "no setting changes";
    async_bodies::seams::reset();
}

// The program's own caches: the web viewer's disk cache and the native geometry cache are sized
// and cleared for real, the point-cloud cache's clear reaches its stand-in.
TEST_F(Commands, TheProgramsCachesAreTheWebViewersAndTheNativeGeometryCache) {
    const auto root = dir_.path() / "geometry";
    ::setenv("QUOVIX_NATIVE_RENDERER", "1", 1);
    // Set before the cache root is initialised, so that counting and clearing work on the test's
    // own folder.
    const env_test::ScopedEnv cache_dir("QUOVIX_NATIVE_TEST_CACHE_DIR", root.string());
    geometry_stream::testing::reset_disk_cache_state();
    geometry_stream::init_disk_cache_root(shell_.app());
    for (int e = 0; e < 3; ++e) {
        const auto entry = root / ("entry" + std::to_string(e));
        std::filesystem::create_directories(entry);
        write_file(entry / "manifest.json", "{}");
        // With the two bytes of the manifest each entry takes 102 bytes, so three entries make
        // 306.
        write_file(entry / "shard_00000.bin", std::string(100, 'x'));
    }
    std::filesystem::create_directories(root / "unfinished"); // no manifest: not counted
    // Two native geometry cache entries beside them, in the same test folder.
    write_file(root / "0123456789abcdef0123456789abcdef.ngc", std::string(1000, 'n'));
    write_file(root / "fedcba9876543210fedcba9876543210.ngc", std::string(24, 'n'));
    // Passing no caches selects the program's own instead of the hooks used in other tests. The
    // recorded calls are then reset, so the list checked below holds only what this clear does.
    set_caches(std::nullopt);
    seams::reset();

    const GeometryCacheUsage before = renderer_settings_get().geometry_cache_usage;
    EXPECT_EQ(before.webview_entries, 3u);
    EXPECT_EQ(before.webview_bytes, 3u * 102u);
    EXPECT_EQ(before.ifc_entries, 2u);
    EXPECT_EQ(before.ifc_bytes, 1024u);
    // The total is the sum of both caches: 306 + 1024 = 1330 bytes.
    EXPECT_EQ(before.used_bytes, 3u * 102u + 1024u);

    renderer_geometry_cache_clear(shell_.app(), std::nullopt);
    EXPECT_EQ(renderer_settings_get().geometry_cache_usage.webview_entries, 0u);
    EXPECT_EQ(renderer_settings_get().geometry_cache_usage.ifc_entries, 0u);
    EXPECT_EQ(seams::call_names(), (std::vector<std::string>{"native_scan_cache::clear_current"}));
    // The published counts are already zero, so the publication is made after the caches are
    // cleared, not before.
    EXPECT_EQ((*published())["geometryCacheUsage"]["webviewEntries"], 0);
    EXPECT_EQ((*published())["geometryCacheUsage"]["ifcEntries"], 0);

    geometry_stream::testing::reset_disk_cache_state();
    seams::reset();
}

TEST(AutomaticResidency, TheBudgetFollowsTheDevicesMemory) {
    struct Case {
        std::optional<double> total, driver, usage;
        std::uint64_t mib;
    };
    // NaN needs its own rows because each ordered comparison with it is false, so a check for
    // sizes of zero or less would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Sizes are in MiB and results are rounded down to multiples of 64. With 1000 in total, half
    // is 500, which gives 448. With 8192 in total and 6144 from the driver, half the smaller is
    // 3072. A total of 300000 stops at 131072, and 100 with 90 in use leaves nothing after the
    // reserve, so the minimum of 64 applies. With no usable size the budget is 512.
    const std::vector<Case> cases = {
        {8192, 6144, 1024, 3072},
        {1000, std::nullopt, std::nullopt, 448},
        {std::nullopt, std::nullopt, std::nullopt, 512},
        {300000, std::nullopt, std::nullopt, 131072},
        {100, std::nullopt, 90, 64},
        {std::nullopt, 2048, std::nullopt, 1024},
        {0, -5, std::nullopt, 512},      // not valid sizes
        {nan, inf, std::nullopt, 512},   // neither
        {4096, nan, -1, 2048},           // an unusable usage counts as unknown
        {4096, std::nullopt, 0, 2048},   // usage 0 is known: reserve 409.6, 0.8 of the rest
        {4096, std::nullopt, 3000, 512}, // (4096 - 3000 - 409.6) × 0.8 = 549.1
    };
    for (const Case& c : cases) {
        // An absent value prints as -1, so in the trace it looks the same as the row that passes a
        // usage of -1.
        SCOPED_TRACE(std::to_string(c.total.value_or(-1)) + " " +
                     std::to_string(c.driver.value_or(-1)) + " " +
                     std::to_string(c.usage.value_or(-1)));
        configure_auto_residency(c.total, c.driver, c.usage);
        EXPECT_EQ(AUTO_RESIDENCY_BYTES.load() >> 20, c.mib);
        // The shift above drops any remainder, so this line is what shows that the budget is a
        // whole number of MiB.
        EXPECT_EQ(AUTO_RESIDENCY_BYTES.load() % (std::uint64_t{1} << 20), 0u);
    }
    // The budget is process-wide and would otherwise keep the last row's 512 MiB for later tests.
    renderer_settings::testing::reset();
}

} // namespace
} // namespace quovix::renderer_settings_test
