// The update commands against the fake HTTPS server: the check's reply and its usage event, the
// licence gate, the one caller allowed to install, one install at a time, the manual download
// and a relaunch through a stub AppImage that leaves the restart marker.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "../support/fake_https_support.hpp"
#include "app/update_commands/update_commands.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "system/shell/test_shell.hpp"
#include "system/update/install.hpp"
#include "windows/native_panels/surfaces.hpp"

namespace fs = std::filesystem;
using namespace quovix;
using nlohmann::json;

namespace {

// Supplies the environment the update commands run in. Its callbacks read the fixture's members at
// call time, so a test can change settings, licence or variables between calls. An install runs on
// its own thread, hence the atomics and the mutex.
class UpdateCommands : public test::UpdateOnLoopback {
protected:
    void SetUp() override {
        test::UpdateOnLoopback::SetUp();
        // A failed ASSERT in the base leaves only the base's SetUp, so without this check the
        // setup would go on without a working server.
        if (HasFatalFailure()) return;
        settings_.feed_base = url("");
        // The matching secret key signs in `sign`, so feeds published by `publish_version` pass
        // the signature check.
        settings_.feed_public_key = test::b64(public_key_, sizeof public_key_);
        settings_.product_page = "https://example.org/quovix";
        fs::create_directories(dir_ / "data");
    }

    update_commands::Environment environment() {
        update_commands::Environment e;
        e.version = "3.1.0";
        e.settings = [this] {
            // With a gate set, whoever reads the settings waits here. This holds an install at a
            // known point while the test makes another call.
            if (gate_) gate_->wait();
            return settings_;
        };
        // Looks in the fixture's map and not in the process environment, so variables set on the
        // machine do not reach the tests.
        e.env = [this](const char* name) -> std::optional<std::string> {
            if (auto it = env_.find(name); it != env_.end()) return it->second;
            return std::nullopt;
        };
        e.eula_accepted = [this] { return eula_.load(); };
        e.track_event = [this](std::string_view name, json properties) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::string(name) + " " + properties.dump());
        };
        e.data_dir = [this]() -> std::optional<fs::path> { return dir_ / "data"; };
        // Names no real program, so the copy counts as one the installer cannot replace unless a
        // test sets APPIMAGE.
        e.executable = (dir_ / "no-such-program").string();
        e.temp_dir = dir_.string();
        e.native_mode = [this] { return native_.load(); };
        // One millisecond keeps short the wait for a main window that does not come.
        e.main_window_pause = std::chrono::milliseconds(1);
        return e;
    }
    void publish_version(const std::string& version, const json& assets = json::object()) {
        // Serialized once, and the same string is both signed and served: the signature covers
        // exact bytes.
        const std::string feed = json{{"version", version}, {"assets", assets}}.dump();
        publish(feed, sign(feed));
    }
    std::vector<std::string> tracked() {
        // Returns a copy made under the lock, as an event may be added from another thread.
        std::lock_guard lock(mutex_);
        return events_;
    }

    net::NetworkSettings settings_;
    std::map<std::string, std::string> env_;
    std::atomic<bool> eula_{true};
    std::atomic<bool> native_{false};
    // Empty means no waiting. It is a shared future because the settings may be read more than
    // once.
    std::optional<std::shared_future<void>> gate_;
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// The commands registered on the shell's double, with the update page's window to call from.
class UpdateCommandsOnShell : public UpdateCommands {
protected:
    void SetUp() override {
        UpdateCommands::SetUp();
        if (HasFatalFailure()) return;
        shell_.install_main_poster();
        // The environment is built once, here. Later changes reach the commands only through its
        // callbacks; plain values such as `temp_dir` stay as they are now.
        update_commands::register_commands(dispatcher_, shell_.app(), environment());
        shell_.app().set_ipc_handler([this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
        ASSERT_TRUE(shell_.app().create_window({"main", "Quovix", {400, 300}, "quovix://localhost/index.html", true}));
    }
    // The update page's window, to call apply_update from.
    void open_update_page() {
        ASSERT_TRUE(shell_.app().create_window(
            {"native-update", "Quovix", {480, 360}, "quovix://localhost/index.html?panel=update", true}));
    }
    void TearDown() override {
        // The install thread lets its slot go after its last event: wait for it.
        EXPECT_TRUE(shell_.run_until([] { return update::InstallSlot::take().has_value(); }));
        // Comes after the wait, since a running install still uses the fixture and its server.
        UpdateCommands::TearDown();
    }
    // Turns a reply into one value to compare: an error becomes {"error": text}, and a command
    // with nothing to return gives JSON null, which equals `nullptr`.
    json call(const std::string& from, const std::string& command) {
        auto c = shell_.invoke(from, command);
        EXPECT_TRUE(shell_.run_until([&] { return c->answered; })) << command;
        const json reply = json::parse(c->reply.text, nullptr, false);
        if (c->reply.kind == ipc::Reply::Kind::error) return json{{"error", reply}};
        return reply;
    }
    std::vector<shell::RecordedEvent> update_events() {
        std::vector<shell::RecordedEvent> out;
        for (auto& e : shell_.events("native-update"))
            if (e.event.starts_with("update://")) out.push_back(e);
        return out;
    }
    // Looks for an error event only. An install that succeeds ends with a request to quit, so wait
    // for that instead.
    bool ended() {
        for (auto& e : update_events())
            if (e.event == "update://error") return true;
        return false;
    }

    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
};

} // namespace

TEST_F(UpdateCommands, TheCheckRepliesTheStatusAndTheVersionOnlyWithTheLicence) {
    struct Case {
        std::string feed_version;
        bool eula;
        json want;
    };
    // "3.1" equals the running 3.1.0, since a missing part counts as zero. In the last case an
    // update is reported but its version is held back for want of the licence.
    const Case cases[] = {
        {"3.1.0", true, {{"status", "up-to-date"}, {"version", nullptr}}},
        {"3.1", true, {{"status", "up-to-date"}, {"version", nullptr}}},
        {"3.2.0", true, {{"status", "update-available"}, {"version", "3.2.0"}}},
        {"3.2.0", false, {{"status", "update-available"}, {"version", nullptr}}},
    };
    for (const auto& c : cases) {
        publish_version(c.feed_version);
        eula_ = c.eula;
        auto got = update_commands::check_for_updates(environment());
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, c.want) << c.feed_version << " " << c.eula;
        // The event is built either way; the report gate decides whether it leaves.
        EXPECT_EQ(tracked().back(), ("update_check " + json{{"result", c.want["status"]}}.dump()));
    }
}

TEST_F(UpdateCommands, AFailedCheckSendsNoEventAndAnUnconfiguredBuildSaysSo) {
    const std::string feed = json{{"version", "3.2.0"}, {"assets", json::object()}}.dump();
    // Signing the text with one extra space gives a well-formed signature that does not match the
    // bytes served.
    publish(feed, sign(feed + " "));
    auto bad = update_commands::check_for_updates(environment());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "update feed signature is not valid");

    settings_.feed_public_key.clear();
    auto unconfigured = update_commands::check_for_updates(environment());
    ASSERT_FALSE(unconfigured);
    EXPECT_EQ(unconfigured.error(), "Updates are not configured for this build");
    EXPECT_TRUE(tracked().empty());

    // The variable moves the address, never the key: a feed signed by another key still fails.
    settings_.feed_public_key = test::b64(public_key_, sizeof public_key_);
    // A second valid key pair: the moved feed is properly signed, just not by the key in the
    // settings.
    unsigned char other_pk[crypto_sign_PUBLICKEYBYTES], other_sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(other_pk, other_sk);
    serve("elsewhere/feed.json", feed);
    serve("elsewhere/feed.json.sig", sign(feed, other_sk));
    env_["QUOVIX_LINUX_UPDATE_URL"] = url("elsewhere/feed.json");
    auto moved = update_commands::check_for_updates(environment());
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "update feed signature is not valid");
    // The signature is looked for beside the moved feed, which also shows that the variable took
    // effect and the failure was not about the old address.
    EXPECT_EQ(requested().back(), "/elsewhere/feed.json.sig");
}

TEST(UpdateRestartMarker, WrittenPrivateAndConsumedOnce) {
    // `mkdtemp` writes the generated name over the X's, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/quovix-marker-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    EXPECT_FALSE(update_commands::take_restart_marker(dir));
    // A link planted at the marker's name is replaced, not written through.
    std::ofstream(dir / "victim") << "keep";
    fs::create_symlink(dir / "victim", dir / "restart-after-update");
    ASSERT_TRUE(update_commands::write_restart_marker(dir, "3.2.0"));
    struct stat st {};
    // `lstat` does not follow links, so a regular file here means the link itself was replaced.
    ASSERT_EQ(::lstat((dir / "restart-after-update").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(std::ifstream(dir / "victim").rdbuf()), {}), "keep");
    EXPECT_EQ(update_commands::take_restart_marker(dir), "3.2.0");
    // Taking the marker also removes it, so a second take finds nothing.
    EXPECT_FALSE(update_commands::take_restart_marker(dir));
    fs::remove_all(dir);
}

TEST(UpdateRestartMarker, OnlyTheStartOfTheVersionItNamesCountsAndOnlyOnce) {
    char tmpl[] = "/tmp/quovix-marker-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    struct Case {
        std::optional<std::string> marker;
        bool first, second;
    };
    // The running version is 0.1.0 in each case. The first flag is the answer of the first start,
    // the second that of the start after it.
    const Case cases[] = {
        {"0.1.0", true, false},      // the update now running: caches cleared once
        {"0.1.1", false, false},     // another version (the relaunch did not take): still consumed
        {std::nullopt, false, false} // an ordinary start
    };
    for (const auto& c : cases) {
        if (c.marker) {
            ASSERT_TRUE(update_commands::write_restart_marker(dir, *c.marker));
        }
        EXPECT_EQ(update_commands::consume_restart_marker(dir, "0.1.0"), c.first) << c.marker.value_or("none");
        EXPECT_EQ(update_commands::consume_restart_marker(dir, "0.1.0"), c.second) << c.marker.value_or("none");
        // The file is gone even after a version that did not match; otherwise a stale marker could
        // count at some later start. It also leaves the folder empty for the next case.
        EXPECT_FALSE(fs::exists(dir / "restart-after-update"));
    }
    // Without a data folder there is no marker to find, and the answer is plain false.
    EXPECT_FALSE(update_commands::consume_restart_marker(std::nullopt, "0.1.0"));
    fs::remove_all(dir);
}

TEST_F(UpdateCommandsOnShell, OnlyTheUpdatePageWithTheLicenceStartsOneInstall) {
    open_update_page();
    publish_version("3.2.0");
    // The licence is accepted at this point, so the refusal is due to the calling window alone.
    EXPECT_EQ(call("main", "apply_update"), (json{{"error", "apply_update is only taken from the update page"}}));
    eula_ = false;
    EXPECT_EQ(call("native-update", "apply_update"), (json{{"error", "EULA not accepted"}}));
    EXPECT_TRUE(update_events().empty()) << "no thread without the licence";

    eula_ = true;
    std::promise<void> release;
    // The gate has to be in place before the install starts. The thread then stops at the
    // settings, still holding the install slot, so the second call is sure to meet a running
    // install.
    gate_ = release.get_future().share();
    // The null reply says only that the install has started. Its outcome comes later as an event.
    EXPECT_EQ(call("native-update", "apply_update"), nullptr);
    EXPECT_EQ(call("native-update", "apply_update"), (json{{"error", "an update is already being installed"}}));
    release.set_value();
    // This copy is none the installer knows: the product page opens instead.
    ASSERT_TRUE(shell_.run_until([&] { return ended(); }));
    auto events = update_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].json_text, json("Quovix 3.2.0 is out; download it from the page that just opened").dump());
    EXPECT_EQ(shell_.opened_uris(), std::vector<std::string>{"https://example.org/quovix"});
    EXPECT_FALSE(shell_.quit_requested());
}

TEST_F(UpdateCommandsOnShell, NoNewerVersionAndAnUnsafeProductPageOpenNothing) {
    open_update_page();
    publish_version("3.1.0");
    EXPECT_EQ(call("native-update", "apply_update"), nullptr);
    ASSERT_TRUE(shell_.run_until([&] { return ended(); }));
    EXPECT_EQ(update_events().back().json_text, json("no update available").dump());

    // The error event arrives a little before the slot is free. Without this wait the next call
    // could be refused as a second install. The slot taken by the probe is released at once.
    ASSERT_TRUE(shell_.run_until([] { return update::InstallSlot::take().has_value(); }));
    publish_version("3.2.0");
    // A page address with this scheme must not be opened. The install still ends with an event of
    // its own, which makes two with the earlier one.
    settings_.product_page = "file:///etc/passwd";
    EXPECT_EQ(call("native-update", "apply_update"), nullptr);
    ASSERT_TRUE(shell_.run_until([&] { return update_events().size() == 2; }));
    EXPECT_TRUE(shell_.opened_uris().empty());
}

TEST_F(UpdateCommandsOnShell, AnAppImageIsReplacedAndRelaunchedAfterTheMarker) {
    // The "AppImage" is a small shell script, so it can really be started by the relaunch. Its
    // hash goes into the feed and must match these exact bytes.
    const std::string package = "#!/bin/sh\ntouch \"" + (dir_ / "relaunched").string() + "\"\n";
    serve("pkg/Quovix.AppImage", package);
    publish_version("3.2.0", {{"appimage", {{"url", url("pkg/Quovix.AppImage")}, {"sha256", test::sha256_hex(package)}}}});
    const fs::path appimage = dir_ / "Quovix.AppImage";
    std::ofstream(appimage) << "old";
    // This variable is how the installer learns that it runs from an AppImage and which file to
    // replace.
    env_["APPIMAGE"] = appimage.string();
    open_update_page();

    EXPECT_EQ(call("native-update", "apply_update"), nullptr);
    // Quitting is the sign of success. If the install fails instead, the last event's text is
    // printed to say why.
    ASSERT_TRUE(shell_.run_until([&] { return shell_.quit_requested(); })) << (ended() ? update_events().back().json_text : "");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(std::ifstream(appimage).rdbuf()), {}), package);
    // The replaced file needs the execute bit, or the relaunch could not start it.
    EXPECT_EQ(fs::status(appimage).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(update_commands::take_restart_marker(dir_ / "data"), "3.2.0");
    auto events = update_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "update://progress");
    EXPECT_EQ(events.back().json_text, "100");
}

TEST_F(UpdateCommandsOnShell, TheWindowOfTheWebViewerModeOnlyHidesWhenClosed) {
    EXPECT_EQ(call("main", "update_window_open"), nullptr);
    const auto* window = shell_.window("native-update");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title, "Quovix");
    EXPECT_EQ(window->size.width, 480);
    EXPECT_EQ(window->size.height, 360);
    EXPECT_TRUE(window->visible);
    ASSERT_NE(shell_.webview("native-update"), nullptr);
    EXPECT_NE(shell_.webview("native-update")->url.find("panel=update"), std::string::npos);

    // False means the close was refused. The drain after it lets the hiding take place before the
    // window is looked at.
    EXPECT_FALSE(shell_.request_close("native-update"));
    shell_.drain();
    ASSERT_NE(shell_.window("native-update"), nullptr) << "a close only hides it";
    EXPECT_FALSE(shell_.window("native-update")->visible);

    // A second open must reuse the hidden window: the count stays the same.
    const auto windows = shell_.app().window_labels().size();
    EXPECT_EQ(call("main", "update_window_open"), nullptr);
    EXPECT_EQ(shell_.app().window_labels().size(), windows);
    EXPECT_FALSE(shell_.window("native-update")->visible) << "the page shows itself when it has to";
}

TEST_F(UpdateCommandsOnShell, TheNativeModeWaitsForItsMainWindowAndFailsWithoutIt) {
    // Native mode is on but no "native-renderer" window exists, so the command gives up after its
    // short wait and creates nothing.
    native_ = true;
    EXPECT_EQ(call("main", "update_window_open"), (json{{"error", "Native main window is not ready for the update panel"}}));
    EXPECT_EQ(shell_.window("native-update"), nullptr);
}

TEST_F(UpdateCommandsOnShell, BesideTheNativeViewportItIsOneHiddenSurface) {
    native_ = true;
    // This label is the main window that native mode looks for, so the same command now succeeds.
    ASSERT_TRUE(shell_.app().create_window({"native-renderer", "Quovix", {1200, 800}, "", true, {}, false, false}));
    EXPECT_EQ(call("main", "update_window_open"), nullptr);
    auto surface = native_panels::find("native-update");
    ASSERT_TRUE(surface);
    EXPECT_FALSE(surface->open) << "the page shows it when it has something to show";
    EXPECT_EQ(surface->width, 480);
    EXPECT_EQ(surface->height, 380);
    EXPECT_FALSE(surface->transient);
    // The panel is a web view in the existing window, so reuse shows in the count of web views and
    // not of windows.
    const auto views = shell_.app().webview_labels().size();
    EXPECT_EQ(call("main", "update_window_open"), nullptr);
    EXPECT_EQ(shell_.app().webview_labels().size(), views);
    EXPECT_EQ(shell_.window("native-update"), nullptr) << "no window of its own";
    // The panel records are shared by the whole process, so the surface is dropped before another
    // test looks for it.
    native_panels::testing::reset();
}
