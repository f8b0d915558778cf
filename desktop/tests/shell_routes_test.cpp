// The shell's routes beside the command table on the test double: the open dialog (answered by
// the double) and the caller's own window.
#include "lib/ipc/dispatcher.hpp"
#include "lib/path_registry.hpp"
#include "lib/shell_routes.hpp"
#include "shell/test_shell.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace quovix::shell_routes {
namespace {

// Each test gets a fresh shell with the same three callers: the main window, a popup window and a
// web view inside the main window. Calls go straight to handle, without a dispatcher, so the
// replies checked are those of the routes themselves.
class ShellRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        shell_.install_main_poster();
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on
        // these windows.
        ASSERT_TRUE(shell_.app().create_window(
            {"main", "Quovix", {1400, 900}, "quovix://localhost/index.html", true}));
        ASSERT_TRUE(shell_.app().create_window({"native-popup-a",
                                                "Popup",
                                                {300, 200},
                                                "quovix://localhost/index.html?panel=popup",
                                                true}));
        // This caller has a label but no window of its own, which is what the refusal tests need.
        ASSERT_TRUE(shell_.app().create_child_webview("main", "native-settings", {0, 0, 10, 10},
                                                      "quovix://localhost/index.html"));
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& call) { return handle(shell_.app(), call); });
    }
    // Invokes a route as the given web view and drains the shell, so that work posted to the main
    // thread is done before the reply is read. EXPECT is used because ASSERT cannot appear in a
    // function that returns a value.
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
    // The double answers with this path without a dialog. house.ifc is never created, so the test
    // also shows that the answer does not depend on the file existing.
    shell_.set_open_dialog_responder([&](const shell::OpenDialogRequest&) {
        return shell::OpenDialogResult(std::vector<std::string>{picked});
    });
    // The registry is shared by the whole process. Without this check, the same question after the
    // dialog could pass because of an earlier entry.
    EXPECT_FALSE(PathRegistry::global().allows(picked));
    auto c = call("main", "shell_open_dialog",
                  R"({"title":"Open models","multiple":true,)"
                  R"("filters":[{"name":"IFC","extensions":["ifc","ifczip"]},)"
                  R"({"name":"Setups","extensions":["json"]}]})");
    // With one file picked the reply is still an array, here of one element.
    EXPECT_EQ(c->reply.text, nlohmann::json::array({picked}).dump());
    EXPECT_TRUE(PathRegistry::global().allows(picked));
    ASSERT_EQ(shell_.open_dialogs().size(), 1u);
    // A reference into the double's list, so it is read in full before the next dialog adds an
    // entry.
    const shell::OpenDialogRequest& asked = shell_.open_dialogs()[0];
    EXPECT_EQ(asked.title, "Open models");
    EXPECT_TRUE(asked.multiple);
    EXPECT_EQ(asked.parent, "main");
    ASSERT_EQ(asked.filters.size(), 2u);
    EXPECT_EQ(asked.filters[0].name, "IFC");
    EXPECT_EQ(asked.filters[0].extensions, (std::vector<std::string>{"ifc", "ifczip"}));

    // An empty responder stands for a cancelled dialog. The page then gets null, which it can tell
    // from an array of paths.
    shell_.set_open_dialog_responder({});
    EXPECT_EQ(call("main", "shell_open_dialog", R"({"title":"t","multiple":false,"filters":[]})")
                  ->reply.text,
              "null")
        << "cancelled";
    std::filesystem::remove_all(dir);
}

TEST_F(ShellRoutes, MalformedDialogArgumentsAreRefusedBeforeAnyDialog) {
    // In order: a title that is not a string, a filter without extensions, an empty extension, a
    // multiple that is not a boolean, and arguments that are not an object.
    for (const char* args :
         {R"({"title":3})", R"({"filters":[{"name":"x"}]})",
          R"({"filters":[{"name":"x","extensions":[""]}]})", R"({"multiple":"yes"})", "[]"}) {
        auto c = call("main", "shell_open_dialog", args);
        EXPECT_EQ(c->reply.kind, ipc::Reply::Kind::error) << args;
        EXPECT_NE(c->reply.text.find("invalid args for shell_open_dialog"), std::string::npos);
    }
    // The double lists each dialog asked for, so an empty list proves that the arguments were
    // checked first.
    EXPECT_TRUE(shell_.open_dialogs().empty());
}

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
    // main has not been shown in this test, so it would be visible only if the popup's "show" had
    // landed on it.
    EXPECT_FALSE(shell_.window("main")->visible) << "only the caller's window";

    // A child web view inside another window may not act on that window.
    auto child = call("native-settings", "shell_window", R"({"op":"hide"})");
    // Error texts arrive JSON encoded, hence the quotes inside the expected string.
    EXPECT_EQ(child->reply.text, "\"current webview is not a WebviewWindow\"");
    // An unknown op, a set_title without its title and a missing op are errors, not silent no-ops.
    for (const char* args : {R"({"op":"maximise"})", R"({"op":"set_title"})", "{}"})
        EXPECT_EQ(call("native-popup-a", "shell_window", args)->reply.kind, ipc::Reply::Kind::error)
            << args;
}

TEST_F(ShellRoutes, ClosingTheOwnWindowIsACloseRequestItsHandlersMayRefuse) {
    bool keep = true;
    // Returning true refuses the close. keep is captured by reference, so the second request is
    // judged by its changed value.
    ASSERT_TRUE(shell_.app().window("native-popup-a")->add_event_handler([&](const auto& e) {
        return e.kind == shell::WindowEvent::Kind::close_requested && keep;
    }));
    // The reply is null whether or not the window stays: it says that the request was made, not
    // that the window closed. The window itself has to be looked up.
    EXPECT_EQ(call("native-popup-a", "shell_close_window")->reply.text, "null");
    EXPECT_TRUE(shell_.app().window("native-popup-a")) << "kept by its handler";
    keep = false;
    EXPECT_EQ(call("native-popup-a", "shell_close_window")->reply.text, "null");
    EXPECT_FALSE(shell_.app().window("native-popup-a"));
    // The web view inside main has no window to close, and its attempt must not close the one
    // around it.
    EXPECT_EQ(call("native-settings", "shell_close_window")->reply.kind, ipc::Reply::Kind::error);
    EXPECT_TRUE(shell_.app().window("main"));
}

TEST_F(ShellRoutes, OnlyTheAppsOwnTopFrameReachesTheRoutes) {
    // The last two caller fields are the scheme and whether the call comes from the top frame.
    // This call and the last one fail on the frame, the middle one on the scheme.
    auto frame = shell_.invoke_as({"main", "main", "quovix", false}, "shell_window",
                                  ipc::JsonText{R"({"op":"hide"})"});
    // The refusal reads as if the command did not exist, so it does not tell the caller that the
    // route is there.
    EXPECT_EQ(frame->reply.text, "\"Command shell_window not found\"");
    auto foreign =
        shell_.invoke_as({"main", "main", "eula", true}, "shell_open_dialog", ipc::JsonText{"{}"});
    EXPECT_EQ(foreign->reply.text, "\"Command shell_open_dialog not found\"");
    EXPECT_TRUE(shell_.open_dialogs().empty());
    // The address itself would be accepted, so the refusal can only come from the frame.
    auto link = shell_.invoke_as({"main", "main", "quovix", false}, "shell_open_url",
                                 ipc::JsonText{R"({"url":"https://example.org"})"});
    EXPECT_EQ(link->reply.text, "\"Command shell_open_url not found\"");
    EXPECT_TRUE(shell_.opened_uris().empty());
}

TEST_F(ShellRoutes, OnlyWebAddressesWithAHostGoToTheBrowser) {
    // Covers an upper-case scheme, a port, user information before the host, a query with a
    // fragment, and a bracketed IPv6 host.
    for (const char* url : {"https://example.org/doc.pdf", "HTTP://example.org", "http://a:8080",
                            "https://user@host.example/x?y#z", "http://[::1]/"}) {
        auto c = call("main", "shell_open_url", nlohmann::json{{"url", url}}.dump());
        EXPECT_EQ(c->reply.text, "null") << url;
    }
    // The addresses are passed on in order and unchanged: "HTTP" is not lowered and no slash is
    // added after a bare host.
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
        // The text is the same constant for each address, so it does not reveal which rule was
        // broken.
        EXPECT_EQ(c->reply.text, nlohmann::json(std::string(URL_REFUSED)).dump()) << url;
    }
    // Here the arguments are malformed, not the address, so only the kind of the reply is
    // compared.
    for (const char* args : {"{}", R"({"url":3})", "[]"})
        EXPECT_EQ(call("main", "shell_open_url", args)->reply.kind, ipc::Reply::Kind::error)
            << args;
    EXPECT_TRUE(shell_.opened_uris().empty());
}

TEST_F(ShellRoutes, ALaunchFailureIsReportedAsTheError) {
    // The address is valid, so the error can only come from the launch; its text reaches the page
    // as a JSON string.
    shell_.set_open_uri_failure("no browser");
    auto c = call("main", "shell_open_url", R"({"url":"https://example.org"})");
    EXPECT_EQ(c->reply.text, "\"no browser\"");
}

TEST_F(ShellRoutes, ShowInFolderOpensTheFolderOfAnExistingFileOnly) {
    // The space and the # need escaping. Left as it is, the # would start a fragment and cut the
    // folder's address short.
    const auto dir = std::filesystem::temp_directory_path() / "quovix routes #show";
    std::filesystem::create_directories(dir);
    const auto file = dir / "plan.desktop";
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // route looks for it. Opening a .desktop file could run its command, which makes it a telling
    // case for opening the folder alone.
    std::ofstream(file) << "[Desktop Entry]\nExec=false\n";
    auto c = call("main", "shell_show_in_folder", nlohmann::json{{"path", file.string()}}.dump());
    EXPECT_EQ(c->reply.text, "null");
    ASSERT_EQ(shell_.opened_uris().size(), 1u);
    EXPECT_EQ(shell_.opened_uris()[0], folder_uri(dir.string()));
    EXPECT_NE(shell_.opened_uris()[0].find("quovix%20routes%20%23show/"), std::string::npos);
    EXPECT_EQ(shell_.opened_uris()[0].find("plan.desktop"), std::string::npos)
        << "never the file itself";

    // A folder, a missing file, two relative paths and an empty path: only an absolute path to an
    // existing file passes.
    for (const std::string& path :
         {dir.string(), (dir / "missing.pdf").string(), std::string("plan.desktop"),
          std::string(""), std::string("../plan.desktop")}) {
        auto r = call("main", "shell_show_in_folder", nlohmann::json{{"path", path}}.dump());
        EXPECT_EQ(r->reply.text, nlohmann::json(std::string(PATH_REFUSED)).dump()) << path;
    }
    // Still the one address from the accepted call, so none of the refused paths opened anything.
    EXPECT_EQ(shell_.opened_uris().size(), 1u);
    std::filesystem::remove_all(dir);
}

TEST_F(ShellRoutes, FolderAddressesEscapeEverythingButPlainCharacters) {
    // A slash is added at the end to mark a folder, but the root, which already ends in one, does
    // not get a second.
    EXPECT_EQ(folder_uri("/home/u"), "file:///home/u/");
    // Slashes stay as separators, while the percent sign is itself escaped to %25, so that
    // decoding gives back the original name.
    EXPECT_EQ(folder_uri("/a b/#c?d%"), "file:///a%20b/%23c%3Fd%25/");
    EXPECT_EQ(folder_uri("/"), "file:///");
    // Escaping works byte by byte: the two UTF-8 bytes C3 and A9 of one letter become two escapes
    // with upper-case digits.
    EXPECT_EQ(folder_uri("/caf\xc3\xa9"), "file:///caf%C3%A9/");
}

} // namespace
} // namespace quovix::shell_routes
