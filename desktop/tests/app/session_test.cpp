// The run's session marker over a hub: written at start, following the open models and the
// setup file, deleted at an orderly end; a marker left by a run that did not end in order turns
// into the log's warning and the error notice with its reopen action.
#include "app/session/session.hpp"

#include "base/logging/logging.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/session_marker/session_marker.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quovix::session {
namespace {

namespace fs = std::filesystem;
using session_marker::Marker;
using session_marker::Session;

// Gives each test its own folder tree, log and hub. The functions under test are free functions,
// and current() and previous() take no arguments, so the session they report lives outside the
// fixture. TearDown therefore has to end it.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep concurrent runs and neighbouring tests apart; remove_all
        // then clears what an earlier process with the same id may have left.
        root_ = fs::temp_directory_path() /
                ("quovix-session-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        config_ = root_ / "config";
        // Only the models folder is made. config_ stays a path to nothing, which the test without
        // a configuration folder relies on when it checks that none appears.
        fs::create_directories(root_ / "models");
        // Must be read before install() switches the log, or TearDown could not put the earlier
        // one back.
        earlier_log_ = logging::file();
        ASSERT_TRUE(logging::install(root_ / "logs"));
        hub_ = panel_state::manage(shell_.app());
        hub_->set_emitter([](const panel_state::Change&) {});
    }
    void TearDown() override {
        // Runs while the app still has its hub. Some tests have already called end() themselves,
        // so a second call must do no harm.
        end();
        panel_state::unmanage(shell_.app());
        // file() names the log file while install() takes its folder, hence parent_path(). The log
        // has to leave root_ before the tree is deleted below.
        if (earlier_log_.empty())
            logging::uninstall();
        else
            (void)logging::install(earlier_log_.parent_path());
        fs::remove_all(root_);
    }

    // Writes just the opening STEP line. These tests need a file that exists at the path, not one
    // that can be loaded.
    std::string model(const std::string& name) {
        const fs::path path = root_ / "models" / name;
        std::ofstream(path) << "ISO-10303-21;";
        return path.string();
    }
    // Reads the disk anew on each call, so tests compare what was really written and not what the
    // session remembers.
    std::optional<Marker> on_disk() { return session_marker::read(config_).marker; }
    // With no notice set this is JSON null, not an empty object, so tests check for silence with
    // is_null().
    panel_state::Json notice() {
        return hub_->with_hub([](panel_state::StateHub& hub) {
            return hub.value("notice").value_or(panel_state::Json());
        });
    }
    // Flushes first, as lines still buffered would be missing from the file read here.
    std::string log_text() {
        logging::flush();
        std::ifstream in(logging::file());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path root_;
    fs::path config_;
    fs::path earlier_log_;
    shell::TestShell shell_;
    std::shared_ptr<panel_state::SharedState> hub_;
};

TEST_F(SessionTest, TheMarkerFollowsWhatIsOpenAndGoesAtAnOrderlyEnd) {
    begin(shell_.app(), config_);
    auto marker = on_disk();
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->pid, static_cast<long>(getpid()));
    EXPECT_TRUE(marker->session.empty());
    EXPECT_TRUE(notice().is_null()) << "a clean start says nothing";

    const std::string a = model("a.ifc"), b = model("b.ifc");
    // The last argument becomes the flag beside the path in the marker: false for a, true for b.
    // files_to_reopen later turns that flag into its hidden list.
    auto ra = panel_state::register_federation_model(*hub_, a, "a.ifc", 1.0, 100, false);
    auto rb = panel_state::register_federation_model(*hub_, b, "b.ifc", 1.0, 100, true);
    ASSERT_TRUE(ra && rb);
    // Nothing is called on the session between the registration and this read: the hub's change
    // alone must have rewritten the file by the time the call returns.
    EXPECT_EQ(on_disk()->session, (Session{std::nullopt, {{a, false}, {b, true}}}));

    panel_state::set_shared(*hub_, "federation.setupFile", root_.string() + "/s.quovixfed.json",
                            panel_state::HUB_ORIGIN);
    EXPECT_EQ(on_disk()->session.setup_file, root_.string() + "/s.quovixfed.json");
    // Removal goes by the id the registration returned. Only b is left, still with its flag.
    panel_state::remove_federation_model(*hub_, ra->id);
    EXPECT_EQ(on_disk()->session.models, (std::vector<session_marker::OpenModel>{{b, true}}));
    EXPECT_EQ(current(), on_disk()->session);

    end();
    EXPECT_FALSE(fs::exists(session_marker::file_in(config_)));
    // Teardown after the end changes the scene: the marker stays gone.
    panel_state::clear_federation_models(*hub_);
    EXPECT_FALSE(fs::exists(session_marker::file_in(config_)));
}

TEST_F(SessionTest, AMarkerLeftBehindIsLoggedNoticedAndReplaced) {
    const std::string a = model("a.ifc"), b = model("b.ifc");
    // Has to be on disk before begin(), which reads the old marker and then overwrites it. The hub
    // holds no models here, so the count of 2 in the notice can come only from this marker.
    ASSERT_TRUE(session_marker::write(
        config_, Marker{999999, "2027-01-01 12:00:00", {std::nullopt, {{a, false}, {b, true}}}}));
    begin(shell_.app(), config_);

    const panel_state::Json n = notice();
    // An assertion that stops the test, because the subscripts below need an object.
    ASSERT_TRUE(n.is_object()) << n.dump();
    EXPECT_EQ(n["level"], "error");
    EXPECT_EQ(n["text"], "Quovix closed unexpectedly last time, with 2 models open.");
    EXPECT_EQ(n["action"], (panel_state::Json{{"label", "Reopen"}, {"command", "session_reopen"}}));
    EXPECT_NE(log_text().find("the previous run (process 999999, started 2027-01-01 12:00:00) "
                              "did not end in order; it had 2 model(s) open"),
              std::string::npos)
        << log_text();
    // The marker found has been read: this run's own stands in its place.
    ASSERT_TRUE(on_disk());
    EXPECT_EQ(on_disk()->pid, static_cast<long>(getpid()));
    EXPECT_TRUE(on_disk()->session.empty());
    // The earlier session outlives its file: the marker on disk is already this run's, yet
    // previous() still gives the two models to reopen.
    ASSERT_TRUE(previous());
    EXPECT_EQ(previous()->models.size(), 2u);
}

TEST_F(SessionTest, WhatTheNoticeSaysForWhatWasOpen) {
    struct Case {
        Session left;
        const char* text;
        bool action;
    };
    // With nothing open there is no action to offer. One model is named by its file name, and a
    // setup file is named in place of its two members. The paths under /p need not exist, as the
    // text is built from the marker alone.
    const Case cases[] = {
        {{}, "Quovix closed unexpectedly last time. The log has the details.", false},
        {{std::nullopt, {{"/p/Haus.ifc", false}}},
         "Quovix closed unexpectedly last time, with \"Haus.ifc\" open.",
         true},
        {{"/p/site.quovixfed.json", {{"/p/a.ifc", false}, {"/p/b.ifc", false}}},
         "Quovix closed unexpectedly last time, with the federation \"site.quovixfed.json\" "
         "open.",
         true},
    };
    for (const auto& c : cases) {
        // Process id 1 is not this process, so the marker counts as another run's. The end() at
        // the bottom of the loop closes the pass before the next marker is written.
        ASSERT_TRUE(session_marker::write(config_, Marker{1, "t", c.left}));
        begin(shell_.app(), config_);
        const panel_state::Json n = notice();
        EXPECT_EQ(n["level"], "error");
        EXPECT_EQ(n["text"], c.text);
        EXPECT_EQ(n.contains("action"), c.action) << c.text;
        end();
    }
}

TEST_F(SessionTest, ADamagedMarkerIsIgnoredWithAWarning) {
    fs::create_directories(config_);
    // JSON cut off inside a key, so it cannot be parsed. The folder is made by hand above because
    // this text bypasses session_marker::write.
    std::ofstream(session_marker::file_in(config_)) << "{\"version\": 1, \"models\": [{\"pa";
    begin(shell_.app(), config_);
    EXPECT_NE(log_text().find("its session marker was ignored: not JSON"), std::string::npos)
        << log_text();
    const panel_state::Json n = notice();
    // A marker that cannot be read still shows that a run did not end in order, so the notice
    // appears, without the action.
    EXPECT_EQ(n["level"], "error");
    EXPECT_FALSE(n.contains("action")) << "a damaged marker names nothing to reopen";
    EXPECT_FALSE(previous());
    EXPECT_EQ(reopen(shell_.app()).error(), NOTHING_TO_REOPEN);
    ASSERT_TRUE(on_disk()) << "replaced by this run's marker";
}

TEST_F(SessionTest, ASecondStartInTheSameProcessFindsItsOwnMarker) {
    // Leaves a marker with this process's id and, after the registration, one open model. The
    // second begin() must recognise it as its own. The last part of the test shows that the id
    // alone cannot decide this, since after end() a marker with the same id counts as an earlier
    // run's.
    begin(shell_.app(), config_);
    (void)panel_state::register_federation_model(*hub_, model("a.ifc"), "a.ifc", 1.0, 10, false);
    begin(shell_.app(), config_); // no end in between, yet nothing ended badly
    EXPECT_TRUE(notice().is_null()) << notice().dump();
    EXPECT_FALSE(previous());
    // A marker of this pid that this process did not write is a run before it (a pid reused,
    // as in a sandbox where the program always gets the same one).
    end();
    ASSERT_TRUE(session_marker::write(
        config_, Marker{static_cast<long>(getpid()), "t", {std::nullopt, {{model("b.ifc")}}}}));
    begin(shell_.app(), config_);
    EXPECT_TRUE(previous());
}

TEST_F(SessionTest, WithoutAConfigurationFolderNoMarkerIsUsed) {
    begin(shell_.app(), std::nullopt);
    // Checked after begin() and again after a model is registered, since either could have written
    // a marker and created the folder.
    EXPECT_FALSE(fs::exists(config_));
    (void)panel_state::register_federation_model(*hub_, model("a.ifc"), "a.ifc", 1.0, 10, false);
    EXPECT_FALSE(fs::exists(config_));
}

TEST_F(SessionTest, TheFilesToReopen) {
    const std::string a = model("a.ifc"), b = model("b.ifc");
    const std::string setup = model("s.quovixfed.json");
    // Never created, so it is the path that files_to_reopen must find missing.
    const std::string gone = (root_ / "models" / "gone.ifc").string();
    struct Case {
        const char* what;
        Session left;
        Reopen want;
    };
    // An existing setup file is the sole path, with no hidden list even though b is flagged. If it
    // is gone, both models are given and b is hidden. A missing model drops out of both lists:
    // with gone flagged and b not, the result is b alone and nothing hidden.
    const Case cases[] = {
        {"the setup file rather than its members", {setup, {{a, false}, {b, true}}}, {{setup}, {}}},
        {"a setup file that is gone: the models", {gone, {{a, false}, {b, true}}}, {{a, b}, {b}}},
        {"models that are gone are left out", {std::nullopt, {{gone, true}, {b, false}}}, {{b}, {}}},
        {"nothing left", {std::nullopt, {{gone, false}}}, {}},
    };
    for (const auto& c : cases) {
        const Reopen got = files_to_reopen(c.left);
        EXPECT_EQ(got.paths, c.want.paths) << c.what;
        EXPECT_EQ(got.hidden, c.want.hidden) << c.what;
    }
}

} // namespace
} // namespace quovix::session
