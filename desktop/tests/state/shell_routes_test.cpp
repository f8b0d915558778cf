// The shell's routes beside the command table on the test double: the open dialog (answered by
// the double) and the caller's own window.
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "bridge/shell_routes/shell_routes.hpp"
#include "state/panel_state/federation_write.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace quovix::shell_routes {
namespace {

// Three callers are set up: the window "main", the window "native-popup-a", and "native-settings",
// a child web view inside "main". Each test gets a new TestShell, so its lists of dialogs and
// opened addresses start empty. PathRegistry::global() is shared by the whole process and keeps
// what earlier tests recorded.
class ShellRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        shell_.install_main_poster();
        ASSERT_TRUE(shell_.app().create_window(
            {"main", "Quovix", {1400, 900}, "quovix://localhost/index.html", true}));
        ASSERT_TRUE(shell_.app().create_window({"native-popup-a",
                                                "Popup",
                                                {300, 200},
                                                "quovix://localhost/index.html?panel=popup",
                                                true}));
        // The child names "main" as its parent, so that window has to be created first.
        ASSERT_TRUE(shell_.app().create_child_webview("main", "native-settings", {0, 0, 10, 10},
                                                      "quovix://localhost/index.html"));
        // Calls go straight to the shell routes, with no command dispatcher in front. A test that
        // needs other commands installs its own handler over this one.
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& call) { return handle(shell_.app(), call); });
    }
    // Sends one call as the web view `from` and drains the shell, after which the answer must be
    // there. The check does not stop the test, so a route that answers later shows up as a failure
    // here before the caller reads the reply.
    std::shared_ptr<const shell::RecordedCall>
    call(const std::string& from, const std::string& route, std::string args = "{}") {
        auto c = shell_.invoke(from, route, std::move(args));
        shell_.drain();
        EXPECT_TRUE(c->answered) << route;
        return c;
    }
    shell::TestShell shell_;
};

TEST_F(ShellRoutes, TheOpenDialogAnswersPathsRecordedAsPickedOrNull) {
    const auto dir = std::filesystem::temp_directory_path() / "quovix-routes-test";
    std::filesystem::create_directories(dir);
    const std::string picked = (dir / "house.ifc").string();
    shell_.set_open_dialog_responder([&](const shell::OpenDialogRequest&) {
        return shell::OpenDialogResult(std::vector<std::string>{picked});
    });
    // Must come before the dialog: it shows that the later permission stems from the pick. As the
    // registry is global, no other test may record this same path.
    EXPECT_FALSE(PathRegistry::global().allows(picked));
    auto c = call("main", "shell_open_dialog",
                  R"({"title":"Open models","multiple":true,)"
                  R"("filters":[{"name":"IFC","extensions":["ifc","ifczip"]},)"
                  R"({"name":"Setups","extensions":["json"]}]})");
    // The reply is a list even for a single pick.
    EXPECT_EQ(c->reply.text, nlohmann::json::array({picked}).dump());
    EXPECT_TRUE(PathRegistry::global().allows(picked));
    ASSERT_EQ(shell_.open_dialogs().size(), 1u);
    const shell::OpenDialogRequest& asked = shell_.open_dialogs()[0];
    EXPECT_EQ(asked.title, "Open models");
    EXPECT_TRUE(asked.multiple);
    // The arguments name no parent; the route takes it from the calling window.
    EXPECT_EQ(asked.parent, "main");
    ASSERT_EQ(asked.filters.size(), 2u);
    EXPECT_EQ(asked.filters[0].name, "IFC");
    EXPECT_EQ(asked.filters[0].extensions, (std::vector<std::string>{"ifc", "ifczip"}));

    // Without a responder the double answers as a cancelled dialog, which the page gets as null,
    // not as an empty list.
    shell_.set_open_dialog_responder({});
    EXPECT_EQ(call("main", "shell_open_dialog", R"({"title":"t","multiple":false,"filters":[]})")
                  ->reply.text,
              "null")
        << "cancelled";
    std::filesystem::remove_all(dir);
}

// Each text has one fault: a title that is a number, a filter without extensions, an empty
// extension, a flag given as text, and a list where an object belongs. The empty dialog list at
// the end proves that arguments are checked before anything is shown.
TEST_F(ShellRoutes, MalformedDialogArgumentsAreRefusedBeforeAnyDialog) {
    for (const char* args :
         {R"({"title":3})", R"({"filters":[{"name":"x"}]})",
          R"({"filters":[{"name":"x","extensions":[""]}]})", R"({"multiple":"yes"})", "[]"}) {
        auto c = call("main", "shell_open_dialog", args);
        EXPECT_EQ(c->reply.kind, ipc::Reply::Kind::error) << args;
        EXPECT_NE(c->reply.text.find("invalid args for shell_open_dialog"), std::string::npos);
    }
    EXPECT_TRUE(shell_.open_dialogs().empty());
}

// The save dialog's answer, given as the GTK dialog gives it (a file URI), is the local path the
// page gets; that path is then one federation_write may write.
TEST_F(ShellRoutes, TheSaveDialogAnswersThePathWhichFederationWriteThenAccepts) {
    // The space in the folder name is deliberate: together with the one in "Site Plan.JSON" it
    // makes the file URI need escapes that the route must undo.
    const auto dir = std::filesystem::temp_directory_path() / "quovix-routes-save test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "models");
    const auto model = dir / "models" / "House.ifc";
    std::ofstream(model) << "ISO-10303-21;";
    // With the model recorded as opened, the destination is the one path in the request still
    // without permission.
    PathRegistry::global().record(model, PathSource::opened);
    const std::string chosen = (dir / "Site Plan.JSON").string();
    shell_.set_save_dialog_responder([&](const shell::SaveDialogRequest&) {
        std::string uri = "file://" + chosen;
        // Escapes one space per pass, so "Site Plan.JSON" becomes "Site%20Plan.JSON". The
        // replacement holds no space itself, so the loop ends.
        for (std::size_t at; (at = uri.find(' ')) != std::string::npos;) uri.replace(at, 1, "%20");
        return shell::SaveDialogResult(std::optional<std::string>(uri));
    });
    ipc::Dispatcher dispatcher;
    panel_state::register_federation_write(dispatcher);
    // The dispatcher gets each call first, and a false return hands the same call on to the shell
    // routes. This relies on the dispatcher leaving the invocation intact when it does not handle
    // it.
    shell_.app().set_ipc_handler([&](ipc::Invocation&& c) {
        if (dispatcher.handle(std::move(c))) return true;
        return handle(shell_.app(), c);
    });
    const nlohmann::json setup = {{"kind", "quovix.federation-setup"},
                                  {"version", 5},
                                  {"models", {{{"name", "House.ifc"}, {"path", model.string()}}}}};
    // Sends the same request each time, so only the dialog in between can change the outcome. It
    // waits up to 20 seconds for the answer, where call() expects it after one drain.
    auto write = [&] {
        auto c = shell_.invoke("main", "federation_write",
                               nlohmann::json{{"path", chosen}, {"setup", setup}}.dump());
        EXPECT_TRUE(shell_.run_until([&] { return c->answered; }, std::chrono::seconds(20)));
        shell_.drain();
        return c;
    };
    EXPECT_EQ(write()->reply.kind, ipc::Reply::Kind::error) << "not chosen yet";

    const std::string proposed = (dir / "models" / "House.quovixfed.json").string();
    auto c = call(
        "main", "shell_save_dialog",
        nlohmann::json{{"title", "Save federation"},
                       {"defaultPath", proposed},
                       {"filters", {{{"name", "Quovix federation"}, {"extensions", {"json"}}}}}}
            .dump());
    // The page gets a plain path with real spaces, not the URI the dialog returned.
    EXPECT_EQ(c->reply.text, nlohmann::json(chosen).dump());
    ASSERT_EQ(shell_.save_dialogs().size(), 1u);
    const shell::SaveDialogRequest& asked = shell_.save_dialogs()[0];
    EXPECT_EQ(asked.title, "Save federation");
    // The proposed path is split for the dialog: everything before the last slash is the folder,
    // the rest is the file name.
    EXPECT_EQ(asked.folder, (dir / "models").string());
    EXPECT_EQ(asked.file_name, "House.quovixfed.json");
    EXPECT_EQ(asked.filter_label, "Quovix federation");
    EXPECT_EQ(asked.filter_extension, "json");

    auto written = write();
    ASSERT_EQ(written->reply.kind, ipc::Reply::Kind::json) << written->reply.text;
    // The ending is replaced, whatever its case: "Site Plan.JSON" is written as "Site
    // Plan.quovixfed.json". Permission for the chosen path therefore has to cover the name derived
    // from it.
    EXPECT_EQ(nlohmann::json::parse(written->reply.text)["path"],
              (dir / "Site Plan.quovixfed.json").string());
    EXPECT_TRUE(std::filesystem::exists(dir / "Site Plan.quovixfed.json"));
    std::filesystem::remove_all(dir);
}

// The answer has three forms: a path or URI, an empty optional for a cancel, and an unexpected
// value for a failure. A cancel gives null; a failure gives its message as a JSON string.
TEST_F(ShellRoutes, TheSaveDialogsProposalAndItsCancelAndFailures) {
    struct Case {
        const char* args;
        shell::SaveDialogResult answer;
        std::string reply;
        std::string folder;
        std::string file_name;
    };
    const std::string refused = "\"the chosen location is not a local file: https://h/x.json\"";
    // A bare file name leaves the folder empty, an absolute path gives both parts, and no proposal
    // leaves both empty. An answer may be a plain path as well as a URI, but a web address is
    // refused.
    const Case cases[] = {
        {R"({"defaultPath":"federation.quovixfed.json"})", std::nullopt, "null", "",
         "federation.quovixfed.json"},
        {R"({"defaultPath":"/m/a b/Site.quovixfed.json"})", std::nullopt, "null", "/m/a b",
         "Site.quovixfed.json"},
        {"{}", std::optional<std::string>("/m/plain.json"), "\"/m/plain.json\"", "", ""},
        {"{}", std::optional<std::string>("https://h/x.json"), refused, "", ""},
        {"{}", std::unexpected(std::string("no portal")), "\"no portal\"", "", ""},
    };
    for (const Case& c : cases) {
        shell_.set_save_dialog_responder([&](const shell::SaveDialogRequest&) { return c.answer; });
        const std::size_t before = shell_.save_dialogs().size();
        EXPECT_EQ(call("main", "shell_save_dialog", c.args)->reply.text, c.reply) << c.args;
        // All cases share one shell, so the list keeps growing; comparing with the count before
        // the call shows that this case opened exactly one dialog.
        ASSERT_EQ(shell_.save_dialogs().size(), before + 1) << c.args;
        EXPECT_EQ(shell_.save_dialogs().back().folder, c.folder) << c.args;
        EXPECT_EQ(shell_.save_dialogs().back().file_name, c.file_name) << c.args;
    }
    // The refused address must not leave its host and path behind as a permitted local path.
    EXPECT_FALSE(PathRegistry::global().allows("/h/x.json"));
}

TEST_F(ShellRoutes, MalformedSaveDialogArgumentsAreRefusedBeforeAnyDialog) {
    for (const char* args :
         {R"({"title":3})", R"({"defaultPath":7})", R"({"defaultPath":"models/a.json"})",
          R"({"defaultPath":"/m/"})", R"({"defaultPath":"/m/a\u0000.json"})",
          R"({"filters":{"name":"x"}})", R"({"filters":[{"name":"x","extensions":[""]}]})",
          R"({"filters":[{"name":"x","extensions":["a","b"]}]})",
          R"({"filters":[{"name":"x","extensions":["a"]},{"name":"y","extensions":["b"]}]})",
          "[]"}) {
        auto c = call("main", "shell_save_dialog", args);
        EXPECT_EQ(c->reply.kind, ipc::Reply::Kind::error) << args;
        EXPECT_NE(c->reply.text.find("invalid args for shell_save_dialog"), std::string::npos)
            << args;
    }
    EXPECT_TRUE(shell_.save_dialogs().empty());
    // The arguments are valid here, so the refusal comes from the caller alone: the last field is
    // false for a frame that is not the top one.
    auto frame = shell_.invoke_as({"main", "main", "quovix", false}, "shell_save_dialog",
                                  ipc::JsonText{"{}"});
    EXPECT_EQ(frame->reply.text, "\"Command shell_save_dialog not found\"");
    EXPECT_TRUE(shell_.save_dialogs().empty());
}

// No operation names a window in its arguments; the target follows from the caller.
TEST_F(ShellRoutes, WindowOperationsActOnTheCallersOwnWindowOnly) {
    EXPECT_EQ(
        call("native-popup-a", "shell_window", R"({"op":"set_title","title":"Sort"})")->reply.text,
        "null");
    EXPECT_EQ(shell_.window("native-popup-a")->title, "Sort");
    EXPECT_EQ(call("native-popup-a", "shell_window", R"({"op":"show"})")->reply.text, "null");
    EXPECT_TRUE(shell_.window("native-popup-a")->visible);
    EXPECT_EQ(call("native-popup-a", "shell_window", R"({"op":"focus"})")->reply.text, "null");
    EXPECT_TRUE(shell_.window("native-popup-a")->focused);
    EXPECT_EQ(call("native-popup-a", "shell_window", R"({"op":"hide"})")->reply.text, "null");
    EXPECT_FALSE(shell_.window("native-popup-a")->visible);
    EXPECT_FALSE(shell_.window("main")->visible) << "only the caller's window";

    // A child web view inside another window may not act on that window.
    auto child = call("native-settings", "shell_window", R"({"op":"hide"})");
    EXPECT_EQ(child->reply.text, "\"current webview is not a WebviewWindow\"");
    // An unknown operation, a title change without a title, and no operation at all.
    for (const char* args : {R"({"op":"maximise"})", R"({"op":"set_title"})", "{}"})
        EXPECT_EQ(call("native-popup-a", "shell_window", args)->reply.kind, ipc::Reply::Kind::error)
            << args;
}

TEST_F(ShellRoutes, ClosingTheOwnWindowIsACloseRequestItsHandlersMayRefuse) {
    // The handler captures this flag by reference, so flipping it below changes its answer without
    // registering it again.
    bool keep = true;
    ASSERT_TRUE(shell_.app().window("native-popup-a")->add_event_handler([&](const auto& e) {
        return e.kind == shell::WindowEvent::Kind::close_requested && keep;
    }));
    // The reply is null whether or not the window stays: it says that the request was made, not
    // that the window closed.
    EXPECT_EQ(call("native-popup-a", "shell_close_window")->reply.text, "null");
    EXPECT_TRUE(shell_.app().window("native-popup-a")) << "kept by its handler";
    keep = false;
    EXPECT_EQ(call("native-popup-a", "shell_close_window")->reply.text, "null");
    EXPECT_FALSE(shell_.app().window("native-popup-a"));
    // A child web view has no window of its own to close, and the check after this one shows that
    // its parent was not closed instead.
    EXPECT_EQ(call("native-settings", "shell_close_window")->reply.kind, ipc::Reply::Kind::error);
    EXPECT_TRUE(shell_.app().window("main"));
}

// Two conditions are tested apart: the first and third calls have the app's scheme but not the top
// frame, the second has the top frame but another scheme. Either one alone gives the reply "not
// found", and nothing is opened.
TEST_F(ShellRoutes, OnlyTheAppsOwnTopFrameReachesTheRoutes) {
    auto frame = shell_.invoke_as({"main", "main", "quovix", false}, "shell_window",
                                  ipc::JsonText{R"({"op":"hide"})"});
    EXPECT_EQ(frame->reply.text, "\"Command shell_window not found\"");
    auto foreign =
        shell_.invoke_as({"main", "main", "eula", true}, "shell_open_dialog", ipc::JsonText{"{}"});
    EXPECT_EQ(foreign->reply.text, "\"Command shell_open_dialog not found\"");
    EXPECT_TRUE(shell_.open_dialogs().empty());
    auto link = shell_.invoke_as({"main", "main", "quovix", false}, "shell_open_url",
                                 ipc::JsonText{R"({"url":"https://example.org"})"});
    EXPECT_EQ(link->reply.text, "\"Command shell_open_url not found\"");
    EXPECT_TRUE(shell_.opened_uris().empty());
}

// The scheme may be in any case, and a port, user part, query, fragment or bracketed IPv6 host is
// allowed.
TEST_F(ShellRoutes, OnlyWebAddressesWithAHostGoToTheBrowser) {
    for (const char* url : {"https://example.org/doc.pdf", "HTTP://example.org", "http://a:8080",
                            "https://user@host.example/x?y#z", "http://[::1]/"}) {
        auto c = call("main", "shell_open_url", nlohmann::json{{"url", url}}.dump());
        EXPECT_EQ(c->reply.text, "null") << url;
    }
    // Addresses reach the browser in call order and unchanged: "HTTP" is not lowered and no
    // closing slash is added.
    EXPECT_EQ(shell_.opened_uris(),
              (std::vector<std::string>{"https://example.org/doc.pdf", "HTTP://example.org",
                                        "http://a:8080", "https://user@host.example/x?y#z",
                                        "http://[::1]/"}));
}

TEST_F(ShellRoutes, EveryOtherAddressIsRefusedAndNothingIsLaunched) {
    for (const char* url :
         {"file:///x.desktop", "file:///home/u/run.sh", "x.desktop", "../docs/plan.pdf",
          "javascript:alert(1)", "http://", "https:///path", "http://user@/", "http://:80/",
          "ftp://example.org/", "http:example.org", "https://exa mple.org", "http://a\\b",
          "http://[::1", "smb://server/share", ""}) {
        auto c = call("main", "shell_open_url", nlohmann::json{{"url", url}}.dump());
        EXPECT_EQ(c->reply.kind, ipc::Reply::Kind::error) << url;
        // Error replies are JSON strings, so the expected text goes through nlohmann::json to gain
        // its quotes.
        EXPECT_EQ(c->reply.text, nlohmann::json(std::string(URL_REFUSED)).dump()) << url;
    }
    for (const char* args : {"{}", R"({"url":3})", "[]"})
        EXPECT_EQ(call("main", "shell_open_url", args)->reply.kind, ipc::Reply::Kind::error)
            << args;
    EXPECT_TRUE(shell_.opened_uris().empty());
}

// The address passes the check, so the error comes from the launch itself, and its message reaches
// the page unaltered.
TEST_F(ShellRoutes, ALaunchFailureIsReportedAsTheError) {
    shell_.set_open_uri_failure("no browser");
    auto c = call("main", "shell_open_url", R"({"url":"https://example.org"})");
    EXPECT_EQ(c->reply.text, "\"no browser\"");
}

TEST_F(ShellRoutes, ShowInFolderOpensTheFolderOfAnExistingFileOnly) {
    // The name holds a space and a "#". Left unescaped, the "#" would start a fragment and cut the
    // address off there.
    const auto dir = std::filesystem::temp_directory_path() / "quovix routes #show";
    std::filesystem::create_directories(dir);
    // A desktop entry is a file that opening could run, so it matters that the folder is what gets
    // opened.
    const auto file = dir / "plan.desktop";
    std::ofstream(file) << "[Desktop Entry]\nExec=false\n";
    auto c = call("main", "shell_show_in_folder", nlohmann::json{{"path", file.string()}}.dump());
    EXPECT_EQ(c->reply.text, "null");
    ASSERT_EQ(shell_.opened_uris().size(), 1u);
    EXPECT_EQ(shell_.opened_uris()[0], folder_uri(dir.string()));
    EXPECT_NE(shell_.opened_uris()[0].find("quovix%20routes%20%23show/"), std::string::npos);
    EXPECT_EQ(shell_.opened_uris()[0].find("plan.desktop"), std::string::npos)
        << "never the file itself";

    // Refused are a folder in place of a file, a file that does not exist, relative names and the
    // empty text.
    for (const std::string& path :
         {dir.string(), (dir / "missing.pdf").string(), std::string("plan.desktop"),
          std::string(""), std::string("../plan.desktop")}) {
        auto r = call("main", "shell_show_in_folder", nlohmann::json{{"path", path}}.dump());
        EXPECT_EQ(r->reply.text, nlohmann::json(std::string(PATH_REFUSED)).dump()) << path;
    }
    // Still the one address from the first call, so none of the refused paths opened anything.
    EXPECT_EQ(shell_.opened_uris().size(), 1u);
    std::filesystem::remove_all(dir);
}

// Slashes stay, and the result ends in exactly one: "/home/u" gains it, while "/" already has it.
TEST_F(ShellRoutes, FolderAddressesEscapeEverythingButPlainCharacters) {
    EXPECT_EQ(folder_uri("/home/u"), "file:///home/u/");
    // A literal "%" becomes "%25", so it cannot be read back as the start of an escape.
    EXPECT_EQ(folder_uri("/a b/#c?d%"), "file:///a%20b/%23c%3Fd%25/");
    EXPECT_EQ(folder_uri("/"), "file:///");
    // Escaping works byte by byte: the last letter is the two UTF-8 bytes C3 A9 and becomes
    // "%C3%A9", with upper-case hex digits.
    EXPECT_EQ(folder_uri("/caf\xc3\xa9"), "file:///caf%C3%A9/");
}

} // namespace
} // namespace quovix::shell_routes
