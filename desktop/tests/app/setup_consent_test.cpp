// A setup's members outside its folder: the question the user is asked (its wording, the list
// and its cut), the open queue asking once per setup and opening or refusing by the answer, the
// renderer's federation open doing the same through its hooks, the page's read that never asks,
// and the worker's wait for an answer that will not come.
#include "app/async_bodies/seams.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "app/seams/record.hpp"
#include "models/native_files/open_queue.hpp"
#include "viewer/native_renderer/load/federation_open.hpp"
#include "app/federation_commands/federation_commands.hpp"
#include "state/panel_state/federation_read.hpp"
#include "state/panel_state/federation_write.hpp"
#include "state/panel_state/model_placement.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/setup_consent.hpp"
#include "state/panel_state/shared_state.hpp"
#include "base/runtime/main_wait.hpp"
#include "system/shell/test_shell.hpp"
#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quovix {
namespace {

namespace fs = std::filesystem;
using panel_state::Json;

// Small but complete STEP text with header, schema and one project. It is the default content of
// touch(), for files that go through the open queue.
constexpr std::string_view STEP =
    "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('m.ifc','',(''),(''),'',"
    "'','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n#1=IFCPROJECT('0',$,'p',$,$,$,$,$,$);\n"
    "ENDSEC;\nEND-ISO-10303-21;\n";

// Wraps the members in the kind and version of a setup and passes them on as given, so a test can
// spell a path relative, absolute or with "..".
std::string setup_text(const Json& models) {
    return Json{{"kind", "quovix.federation-setup"}, {"version", 5}, {"models", models}}.dump();
}

// Fills only the found list, counting from m1, and leaves unresolved empty. The files do not
// exist; the wording tests need just the names.
panel_state::OutsideMembers members_named(std::size_t count) {
    panel_state::OutsideMembers members;
    for (std::size_t i = 1; i <= count; ++i)
        members.found.push_back("/elsewhere/m" + std::to_string(i) + ".ifc");
    return members;
}

TEST(SetupConsentQuestion, WordingFollowsTheLocale) {
    struct Case {
        const char* locale;
        const char* title;
        // Compared as a prefix of the text. The last two rows check no more than "The setup ",
        // enough to show that "DE" and an empty code fall back to English.
        const char* opening;
        const char* accept;
        const char* cancel;
    };
    const Case cases[] = {
        {"en", "Open files outside the setup's folder?", "The setup /p/Site.quovixfed.json opens",
         "Open", "Cancel"},
        {"de", "Dateien außerhalb des Projektordners öffnen?",
         "Das Projekt /p/Site.quovixfed.json öffnet", "Öffnen", "Abbrechen"},
        {"es", "¿Abrir archivos fuera de la carpeta del proyecto?",
         "El proyecto /p/Site.quovixfed.json abre", "Abrir", "Cancelar"},
        {"fr", "Ouvrir des fichiers hors du dossier du projet ?",
         "Le projet /p/Site.quovixfed.json ouvre", "Ouvrir", "Annuler"},
        {"pt", "Abrir arquivos fora da pasta do projeto?", "O projeto /p/Site.quovixfed.json abre",
         "Abrir", "Cancelar"},
        {"ru", "Открыть файлы вне папки проекта?", "Проект /p/Site.quovixfed.json открывает",
         "Открыть", "Отмена"},
        {"zh", "打开项目文件夹之外的文件？", "项目 /p/Site.quovixfed.json 会打开", "打开", "取消"},
        // Only the exact codes are translated.
        {"DE", "Open files outside the setup's folder?", "The setup ", "Open", "Cancel"},
        {"", "Open files outside the setup's folder?", "The setup ", "Open", "Cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const auto q = panel_state::outside_members_question("/p/Site.quovixfed.json",
                                                             members_named(1), c.locale);
        EXPECT_EQ(q.title, c.title);
        EXPECT_TRUE(q.text.starts_with(c.opening)) << q.text;
        EXPECT_EQ(q.list, std::vector<std::string>{"/elsewhere/m1.ifc"});
        EXPECT_EQ(q.accept_label, c.accept);
        EXPECT_EQ(q.cancel_label, c.cancel);
        EXPECT_EQ(q.parent, "") << "modal to the window the user is in";
    }
}

// However many members there are, each is a line of the list, none cut and none counted
// away; one that does not resolve comes last, marked as missing, in the question's language.
TEST(SetupConsentQuestion, EveryMemberIsListed) {
    const std::string opening = "The setup s.quovixfed.json opens these files, which lie outside "
                                "its folder:";
    struct Case {
        std::size_t found;
        std::vector<fs::path> unresolved;
        const char* locale;
        // Appended directly to the path, so a mark brings its own leading space; the Chinese one
        // uses full-width brackets and has none.
        const char* missing_mark;
    };
    const Case cases[] = {
        {1, {}, "en", ""},
        {10, {}, "en", ""},
        {11, {}, "en", ""},
        {25, {"/gone/x.ifc"}, "en", " (missing, not opened)"},
        {0, {"/gone/x.ifc"}, "de", " (fehlt, wird nicht geöffnet)"},
        {12, {"/gone/x.ifc"}, "ru", " (не найден, не открывается)"},
        {3, {"/gone/x.ifc"}, "zh", "（缺失，不会打开）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.found) + " " + c.locale);
        auto members = members_named(c.found);
        members.unresolved = c.unresolved;
        const auto q = panel_state::outside_members_question("s.quovixfed.json", members, c.locale);
        // The full sentence is compared in English only; the other languages are here for their
        // missing mark.
        if (std::string_view(c.locale) == "en") {
            EXPECT_EQ(q.text, opening);
        }
        // Found members first, in their order, then the unresolved ones with the mark. For 25
        // found and one gone that makes 26 lines, the last being "/gone/x.ifc (missing, not
        // opened)".
        std::vector<std::string> expected;
        for (std::size_t i = 1; i <= c.found; ++i)
            expected.push_back("/elsewhere/m" + std::to_string(i) + ".ifc");
        for (const auto& gone : c.unresolved) expected.push_back(gone.string() + c.missing_mark);
        EXPECT_EQ(q.list, expected);
        // The paths must appear in the list and not in the sentence too, or a long setup would
        // swell the text of the dialog.
        EXPECT_EQ(q.text.find("/elsewhere/"), std::string::npos) << "the members are the list's";
    }
}

// A setup opened through the open queue, as a page opens it, over files in a fresh folder.
class SetupConsent : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("quovix-consent-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "proj");
        fs::create_directories(root_ / "models");
        // The registry is shared by the whole process. A path left in it by another test would
        // count as already opened and suppress the question this test expects, so it is cleared
        // here and in TearDown.
        PathRegistry::global().clear();
        shell_.install_main_poster();
        native_files::register_commands(dispatcher_, shell_.app());
        panel_state::register_federation_commands(dispatcher_, {"quovix-desktop"});
        // Sends the window's commands through the real dispatcher, so call() covers the way from
        // command name to reply.
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
        state_ = panel_state::manage(shell_.app());
        ASSERT_TRUE(shell_.app().create_window(
            {"main", "untitled", {400, 300}, "quovix://localhost/index.html", true}));
        // The recorded calls and the model placements are global as well. Without the resets,
        // loads() would also return files from an earlier test.
        seams::reset();
        async_bodies::seams::reset();
        panel_state::model_placement::testing::reset();
        // Reads answer_ when the question is shown, not now, so a test can change its mind between
        // two opens.
        shell_.set_question_responder([this](const shell::QuestionDialog&) { return answer_; });
    }
    void TearDown() override {
        seams::reset();
        async_bodies::seams::reset();
        panel_state::model_placement::testing::reset();
        PathRegistry::global().clear();
        panel_state::unmanage(shell_.app());
        fs::remove_all(root_);
    }

    // Makes the parent folders as needed. The stream is a temporary, so the file is closed and
    // complete before the path is returned. That path is not canonical, which is why expectations
    // on listed members apply fs::canonical themselves.
    fs::path touch(const fs::path& relative, std::string_view text = STEP) {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // A setup the user opened (recorded as such); its members are not.
    std::string setup(const fs::path& relative, const Json& models) {
        const fs::path path = touch(relative, setup_text(models));
        // Records the setup alone. Its members gain nothing from this and still have to pass the
        // folder check or the question.
        PathRegistry::global().record(path, PathSource::opened);
        return path.string();
    }

    // Invokes the command from the main window and runs the loop until the reply is in. An error
    // comes back as {"error": ...}, so success and refusal can be compared with the same kind of
    // value.
    Json call(const std::string& command, const Json& args) {
        auto c = shell_.invoke("main", command, args.dump());
        EXPECT_TRUE(shell_.run_until([&] { return c->answered; })) << command;
        // Parses without exceptions: a reply that is not JSON becomes a discarded value and fails
        // the test's own comparison.
        const Json reply = Json::parse(c->reply.text, nullptr, false);
        if (c->reply.kind == ipc::Reply::Kind::error) return Json{{"error", reply}};
        return reply;
    }
    Json open(const std::string& path) {
        return call("native_open_paths",
                    {{"paths", {path}}, {"add", false}, {"hiddenPaths", nullptr}});
    }
    // Picks the two renderer loads out of the recorded calls, whether the file opened the scene or
    // was added to it. Each entry is the path followed by the model's number, as in "x.ifc #1".
    std::vector<std::string> loads() {
        std::vector<std::string> out;
        for (const auto& c : seams::calls())
            if (c.name == "native_renderer::load::open_ifc" ||
                c.name == "native_renderer::load::add_ifc")
                out.push_back(c.detail);
        return out;
    }
    std::vector<panel_state::ModelRecord> models() {
        return state_->with_hub([](panel_state::StateHub& hub) { return hub.models(); });
    }

    fs::path root_;
    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
    std::shared_ptr<panel_state::SharedState> state_;
    // Starts as a no, so a test that never sets it and still sees its files queued has shown that
    // nothing was asked.
    bool answer_ = false;
};

TEST_F(SetupConsent, OpenOpensTheMemberOutsideAndAllowsIt) {
    const fs::path model = touch("models/x.ifc");
    const std::string site = setup("proj/Site.quovixfed.json",
                                   Json::array({{{"name", "x.ifc"}, {"path", "../models/x.ifc"}}}));
    answer_ = true;
    const Json reply = open(site);
    ASSERT_FALSE(reply.contains("error")) << reply.dump();
    EXPECT_EQ(reply["queued"], 1);
    ASSERT_EQ(shell_.questions().size(), 1u);
    const auto& q = shell_.questions()[0];
    EXPECT_EQ(q.title, "Open files outside the setup's folder?");
    EXPECT_EQ(q.text, "The setup " + site + " opens these files, which lie outside its folder:");
    // The setup says "../models/x.ifc", but the user is shown the resolved file.
    EXPECT_EQ(q.list, std::vector<std::string>{fs::canonical(model).string()}) << "not as written";
    EXPECT_EQ(q.accept_label, "Open");
    EXPECT_EQ(q.cancel_label, "Cancel");
    const auto loaded = loads();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(loaded[0].ends_with("models/x.ifc #1")) << loaded[0];
    EXPECT_TRUE(PathRegistry::global().allows(model));

    // Opened once, the member is the user's: the same setup opens again without a question.
    answer_ = false;
    // With answer_ now false, a second question would refuse the open. One queued file and a
    // question count still at 1 show that the grant from the first open was enough.
    EXPECT_EQ(open(site)["queued"], 1);
    EXPECT_EQ(shell_.questions().size(), 1u);
}

TEST_F(SetupConsent, CancelRefusesWithTheFirstMemberAndRecordsNothing) {
    const fs::path model = touch("models/x.ifc");
    const fs::path other = touch("models/y.ifc");
    // The inside member stands first on purpose: the error must name x.ifc, the first member
    // outside, and not simply the first entry.
    const std::string site = setup("proj/Site.quovixfed.json",
                                   Json::array({{{"name", "inside.ifc"}, {"path", "inside.ifc"}},
                                                {{"name", "x.ifc"}, {"path", model.string()}},
                                                {{"name", "y.ifc"}, {"path", other.string()}}}));
    touch("proj/inside.ifc");
    answer_ = false;
    // Taken after setup() has recorded the setup file, so the comparison below covers only what
    // the refused open might add.
    const std::size_t before = PathRegistry::global().size();
    EXPECT_EQ(open(site), Json({{"error", panel_state::outside_setup_folder(fs::canonical(model))}}));
    EXPECT_EQ(shell_.questions().size(), 1u);
    EXPECT_TRUE(loads().empty());
    EXPECT_TRUE(models().empty());
    EXPECT_FALSE(PathRegistry::global().allows(model));
    EXPECT_FALSE(PathRegistry::global().allows(other));
    // Even the member that needed no consent stays unrecorded: a refusal applies to the whole
    // setup, not just to the files that were asked about.
    EXPECT_FALSE(PathRegistry::global().allows(root_ / "proj/inside.ifc"));
    EXPECT_EQ(PathRegistry::global().size(), before);
}

TEST_F(SetupConsent, NothingIsAskedForMembersInsideOrAlreadyOpened) {
    const fs::path opened = touch("models/opened.ifc");
    PathRegistry::global().record(opened, PathSource::opened);
    touch("proj/a.ifc");
    touch("proj/sub/b.ifc");
    // Three ways to need no question: a plain path inside, a path with ".." that still ends
    // inside, and a file outside that the user has opened before. answer_ is still false, so any
    // question would have stopped the open.
    const std::string site =
        setup("proj/Site.quovixfed.json",
              Json::array({{{"name", "a.ifc"}, {"path", "a.ifc"}},
                           {{"name", "b.ifc"}, {"path", "sub/../sub/b.ifc"}},
                           {{"name", "opened.ifc"}, {"path", opened.string()}}}));
    EXPECT_EQ(open(site)["queued"], 3);
    EXPECT_TRUE(shell_.questions().empty());
}

TEST_F(SetupConsent, AnAbsoluteMemberALinkAndALayerAreListedOnceEach) {
    const fs::path absolute = touch("models/abs.ifc");
    const fs::path target = touch("models/target.ifc");
    // By its spelling the link lies inside the folder; the file it leads to does not. The check
    // has to follow the link to notice.
    fs::create_symlink(target, root_ / "proj/link.ifc");
    const fs::path layer = touch("models/base.ifcx", "{}");
    // Named twice, asked for once.
    const std::string site = setup("proj/Site.quovixfed.json",
                                   Json::array({{{"name", "abs.ifc"}, {"path", absolute.string()}},
                                                {{"name", "link.ifc"}, {"path", "link.ifc"}},
                                                {{"name", "again"}, {"path", absolute.string()}}}));
    // The link is listed as the file it leads to, which is what a yes lets the setup read.
    const std::vector<std::string> expected{fs::canonical(absolute).string(),
                                            fs::canonical(target).string()};
    // answer_ is false here, so the open is refused with the first listed file. The list has two
    // entries for three members because abs.ifc is named twice.
    EXPECT_EQ(open(site)["error"], panel_state::outside_setup_folder(fs::canonical(absolute)));
    ASSERT_EQ(shell_.questions().size(), 1u);
    EXPECT_EQ(shell_.questions()[0].list, expected);

    // The read behind the open lists an IFCX model's layer outside the folder too.
    const std::string stack = setup(
        "proj/Stack.quovixfed.json",
        Json::array({{{"name", "s.ifcx"},
                      {"path", "s.ifcx"},
                      {"layers", {{{"id", "l1"}, {"name", "base"}, {"path", layer.string()}}}}}}));
    touch("proj/s.ifcx", "{}");
    std::vector<std::vector<fs::path>> asked;
    // Calls the read directly with its own consent function, so the shell shows no dialog and the
    // members passed to the callback can be examined.
    auto read = panel_state::federation_read(
        stack, [&](const std::string& setup_path, const panel_state::OutsideMembers& members) {
            EXPECT_EQ(setup_path, stack);
            asked.push_back(members.found);
            return true;
        });
    ASSERT_TRUE(read) << read.error();
    // One question with one file: s.ifcx lies inside the folder, and only its layer is outside.
    EXPECT_EQ(asked, (std::vector<std::vector<fs::path>>{{fs::canonical(layer)}}));
    // The result keeps the layer's path as the setup has it; resolving it serves the check and the
    // question.
    EXPECT_EQ(read->models[0].layers[0].path, layer.string());
    EXPECT_TRUE(PathRegistry::global().allows(layer));
}

// Eleven members outside, one of them spelt with "..": the question lists eleven, each as the
// file it is, and the yes grants those eleven.
TEST_F(SetupConsent, ElevenMembersAreListedAndElevenGranted) {
    Json list = Json::array();
    std::vector<std::string> files;
    for (int i = 1; i <= 11; ++i) {
        const fs::path m = touch("models/m" + std::to_string(i) + ".ifc");
        files.push_back(fs::canonical(m).string());
        list.push_back({{"name", m.filename().string()}, {"path", m.string()}});
    }
    // The folders must exist, because the file system walks through them when it resolves the ".."
    // steps in the path below.
    fs::create_directories(root_ / "proj/sub/deeper");
    // Index 10 is the eleventh member. Three steps up from proj/sub/deeper lead to root_, so this
    // is the same file as models/m11.ifc and must be listed in that form.
    list[10]["path"] = (root_ / "proj/sub/deeper/../../../models/m11.ifc").string();
    const std::string site = setup("proj/Many.quovixfed.json", list);
    answer_ = true;
    const std::size_t before = PathRegistry::global().size();
    EXPECT_EQ(open(site)["queued"], 11);
    ASSERT_EQ(shell_.questions().size(), 1u);
    EXPECT_EQ(shell_.questions()[0].list, files);
    // The setup itself is already in the count taken before; the yes adds one entry for each
    // listed file and nothing else.
    EXPECT_EQ(PathRegistry::global().size(), before + 11);
    for (const std::string& file : files) EXPECT_TRUE(PathRegistry::global().allows(file)) << file;
}

// What a yes grants is exactly what the question listed as found: a member that does not
// resolve is listed as missing and granted nothing, and a no grants nothing at all.
TEST_F(SetupConsent, AYesGrantsExactlyTheListedMembers) {
    const fs::path a = touch("models/a.ifc");
    const fs::path b = touch("models/b.ifc");
    fs::create_directories(root_ / "proj/sub");
    // Two steps up from proj/sub reach root_, so this is b.ifc under another spelling and must
    // merge with b.
    const fs::path dotted = root_ / "proj/sub/../../models/b.ifc";
    const fs::path gone = root_ / "models/gone.ifc";
    const fs::path dangling = root_ / "models/dangling.ifc";
    // The link exists but its target does not, so it cannot be resolved and belongs with the
    // missing members, like a path with no file at all.
    fs::create_symlink(root_ / "models/nowhere.ifc", dangling);
    const fs::path inside = touch("proj/in.ifc");
    struct Case {
        const char* name;
        std::vector<fs::path> files;
        bool yes;
        std::vector<fs::path> listed;     // found, as the question lists them
        std::vector<fs::path> unresolved; // listed as missing
        bool asked;
    };
    const Case cases[] = {
        {"two found, a yes", {a, dotted}, true, {a, b}, {}, true},
        {"the same file twice, spelt two ways", {b, dotted}, true, {b}, {}, true},
        {"two found, a no", {a, b}, false, {a, b}, {}, true},
        {"one found, one missing", {a, gone}, true, {a}, {gone}, true},
        {"a dangling link", {dangling, b}, true, {b}, {dangling}, true},
        {"only a missing one: nothing to grant, nothing asked", {gone}, true, {}, {gone}, false},
        {"inside the folder: nothing asked", {inside}, true, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty registry, so its size afterwards is exactly what the case
        // granted, and a yes in one case cannot spare the next its question.
        PathRegistry::global().clear();
        // Sorts the files without asking: found holds resolved files outside the folder, each
        // once, and unresolved holds those that lead nowhere, spelt as given. A file inside the
        // folder is in neither.
        const auto outside = panel_state::outside_members(c.files, root_ / "proj");
        std::vector<fs::path> listed;
        for (const auto& file : c.listed) listed.push_back(fs::canonical(file));
        EXPECT_EQ(outside.found, listed);
        EXPECT_EQ(outside.unresolved, c.unresolved);
        int asked = 0;
        std::vector<std::string> shown;
        const auto admitted = panel_state::admit_outside_members(
            "s.quovixfed.json", outside,
            [&](const std::string&, const panel_state::OutsideMembers& members) {
                ++asked;
                shown = panel_state::outside_members_question("s", members, "en").list;
                return c.yes;
            });
        EXPECT_EQ(asked, c.asked ? 1 : 0);
        // Without a question the members are admitted. The case with only a missing file therefore
        // succeeds although it grants nothing; only a no turns into an error.
        EXPECT_EQ(admitted.has_value(), c.yes || !c.asked);
        // Granted: exactly the found members, and only on a yes.
        const std::size_t granted = c.yes ? listed.size() : 0;
        EXPECT_EQ(PathRegistry::global().size(), granted);
        for (const auto& file : listed) EXPECT_EQ(PathRegistry::global().allows(file), c.yes);
        for (const auto& file : c.unresolved) EXPECT_FALSE(PathRegistry::global().allows(file));
        // Shown and granted can differ: with one file found and one missing, the question has two
        // lines while the registry gains one entry.
        if (c.asked) {
            EXPECT_EQ(shown.size(), listed.size() + c.unresolved.size()) << "all of them shown";
        }
    }
}

TEST_F(SetupConsent, ThePagesReadAndTheWriterNeverAsk) {
    const fs::path model = touch("models/x.ifc");
    const std::string site = setup("proj/Site.quovixfed.json",
                                   Json::array({{{"name", "x.ifc"}, {"path", "../models/x.ifc"}}}));
    // Set to yes so that a question, had one been asked, would have let the file through. The
    // refusal then shows that the read did not ask.
    answer_ = true;
    EXPECT_EQ(call("federation_read", {{"path", site}}),
              Json({{"error", panel_state::outside_setup_folder(fs::canonical(model))}}));
    const auto written = panel_state::federation_write(
        (root_ / "proj/Copy.quovixfed.json").string(),
        {{"kind", "quovix.federation-setup"},
         {"version", 5},
         {"models", {{{"name", "x.ifc"}, {"path", model.string()}}}}});
    // The writer applies the same folder rule, but its error carries the path as it was handed in,
    // where the reader's names the resolved file.
    EXPECT_EQ(written, std::unexpected(panel_state::outside_setup_folder(model)));
    EXPECT_TRUE(shell_.questions().empty());
    EXPECT_FALSE(PathRegistry::global().allows(model));
}

TEST_F(SetupConsent, TheRendererOpenAsksThroughItsHooks) {
    const fs::path model = touch("models/x.ifc");
    // Written with touch() and not setup(), so the setup is not in the registry when the
    // renderer's open gets its path.
    const fs::path fed =
        touch("proj/Site.quovixfed.json",
              setup_text(Json::array({{{"name", "x"}, {"path", model.string()}}})));
    // The no has to come first. A yes records the model as allowed, and a later pass would then
    // find nothing to ask.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        std::vector<std::string> queued;
        int asked = 0;
        native_renderer::load::FederationHooks hooks;
        // Clearing and queueing are replaced by functions that succeed and only note the paths, so
        // no renderer is needed and an error can come only from the consent.
        hooks.clear_scene = [] { return std::expected<void, std::string>{}; };
        hooks.enqueue = [&](const std::string& path, bool,
                            std::optional<std::uint32_t>) -> std::expected<void, std::string> {
            queued.push_back(path);
            return {};
        };
        hooks.consent = [&](const std::string& setup_path,
                            const panel_state::OutsideMembers& members) {
            ++asked;
            EXPECT_EQ(setup_path, fed.string());
            EXPECT_EQ(members.found, std::vector<fs::path>{fs::canonical(model)});
            return yes;
        };
        auto opened = native_renderer::load::open_federation(fed.string(), hooks);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(opened.has_value(), yes);
        // After a no the queue stays empty: consent is settled before any member is handed on, not
        // member by member.
        EXPECT_EQ(queued.size(), yes ? 1u : 0u);
        EXPECT_EQ(PathRegistry::global().allows(model), yes);
        if (!yes) {
            EXPECT_EQ(opened.error(), panel_state::outside_setup_folder(fs::canonical(model)));
        }
    }
}

// Written in one session with the house open, reopened in the next after both folders moved,
// where only the setup is opened and the user agrees to the house beside it.
TEST_F(SetupConsent, TheRoundTripOfARealModelReopensAfterAMoveWithConsent) {
    const fs::path house = test_support::sample_house();
    if (!fs::exists(house)) GTEST_SKIP() << "sample models absent";
    fs::create_directories(root_ / "old/models");
    fs::create_directories(root_ / "old/proj");
    fs::copy_file(house, root_ / "old/models/IfcOpenHouse_IFC4.ifc");
    // The house lies outside the setup's folder, and the writer refuses such a member unless the
    // user has opened it. Without this record the save below would fail.
    PathRegistry::global().record(root_ / "old/models/IfcOpenHouse_IFC4.ifc", PathSource::opened);
    const Json transform = {{"tx", 10},
                            {"ty", -2.5},
                            {"tz", 0},
                            {"rx", 0},
                            {"ry", 0},
                            {"rz", 90},
                            {"lengthUnitScale", 1.0}};
    // Saved under the ending ".JSON", yet read back below as Site.quovixfed.json: the writer puts
    // its own ending in place of the one given.
    const auto saved = panel_state::federation_write(
        (root_ / "old/proj/Site.JSON").string(),
        {{"kind", "quovix.federation-setup"},
         {"version", 5},
         {"models",
          {{{"name", "IfcOpenHouse_IFC4.ifc"},
            {"path", (root_ / "old/models/IfcOpenHouse_IFC4.ifc").string()},
            {"transform", transform}}}}});
    ASSERT_TRUE(saved) << saved.error();
    const Json written = Json::parse(std::ifstream(root_ / "old/proj/Site.quovixfed.json"));
    // The path relative to the setup's folder is what makes the reopen possible once the tree has
    // moved. The size is that of the sample file, so the number below changes if the sample does.
    EXPECT_EQ(written["models"][0]["relativePath"], "../models/IfcOpenHouse_IFC4.ifc");
    EXPECT_EQ(written["models"][0]["sizeBytes"], 113264u);

    // Moves both folders together. The absolute path in the setup now leads nowhere, while
    // "../models/" still holds.
    fs::rename(root_ / "old", root_ / "new");
    PathRegistry::global().clear(); // a new session
    const fs::path moved = root_ / "new/proj/Site.quovixfed.json";
    PathRegistry::global().record(moved, PathSource::opened);
    answer_ = true;
    const Json reply = open(moved.string());
    ASSERT_EQ(reply["queued"], 1) << reply.dump();
    ASSERT_EQ(shell_.questions().size(), 1u);
    // Kept with its "..", since the loader receives the setup's folder joined with the relative
    // path. The question shows the same file in canonical form.
    const fs::path found = root_ / "new/proj/../models/IfcOpenHouse_IFC4.ifc";
    EXPECT_EQ(shell_.questions()[0].list,
              std::vector<std::string>{fs::canonical(found).string()});
    EXPECT_EQ(loads(), std::vector<std::string>{found.string() + " #1"});
    EXPECT_TRUE(PathRegistry::global().allows(root_ / "new/models/IfcOpenHouse_IFC4.ifc"));
    const auto m = models();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].name, "IfcOpenHouse_IFC4.ifc");
    // The saved transform must arrive at the model numbered 1, the same number as in the load
    // above: tx 10 and ty -2.5 as written before the move.
    EXPECT_EQ(panel_state::model_placement::for_renderer(1).tx, 10.0);
    EXPECT_EQ(panel_state::model_placement::for_renderer(1).ty, -2.5);
}

// The worker's side of a question: an answer dropped unanswered, or a loop that has ended, is
// a no, and a question asked on the main thread itself is refused at once.
TEST(SetupConsentWait, AQuestionThatWillNotBeAnsweredIsANo) {
    shell::TestShell shell;
    shell.install_main_poster();
    // Would say yes to any dialog, so a no in this test comes from the waiting and not from the
    // user.
    shell.set_question_responder([](const shell::QuestionDialog&) { return true; });
    const auto consent = panel_state::ask_user_consent(shell.app());
    const panel_state::OutsideMembers members{{"/elsewhere/a.ifc"}, {}};
    // Called on the thread that runs the loop. Waiting here would block the very loop that has to
    // show the dialog, so the call must return at once and show nothing.
    EXPECT_FALSE(consent("s.quovixfed.json", members)) << "the main thread cannot wait";
    EXPECT_TRUE(shell.questions().empty());

    // Runs ask() on a second thread while this one serves the loop, which is how a worker's
    // question gets shown and answered. The result is read after join(), so it needs no atomic of
    // its own.
    auto on_worker = [&](auto ask) {
        std::atomic<bool> done{false};
        // Starts as true, so a false result must really have been written by ask().
        bool answer = true;
        std::thread worker([&] {
            answer = ask();
            done = true;
            shell.post([] {}); // wakes the loop, which waits for tasks
        });
        shell.run_until([&] { return done.load(); });
        worker.join();
        return answer;
    };
    EXPECT_TRUE(on_worker([&] { return consent("s.quovixfed.json", members); }));
    EXPECT_EQ(shell.questions().size(), 1u);
    // The handler lets its answer object go without using it. The worker must then get the
    // fallback, the false passed last, and not wait forever.
    EXPECT_FALSE(on_worker(
        [] { return runtime::ask_main([](runtime::MainAnswer<bool>) { /* dropped */ }, false); }));

    // The loop ends while a worker waits for a question it never showed: the worker hears no.
    std::atomic<bool> waiting_done{false};
    // Again true at the start, so the no checked below cannot be just the initial value.
    bool waiting_answer = true;
    // This thread does not run the loop meanwhile, so the posted question stays pending and the
    // worker stays blocked.
    std::thread waiting([&] {
        waiting_answer = consent("s.quovixfed.json", members);
        waiting_done = true;
    });
    while (shell.pending() == 0) std::this_thread::yield();
    // Comes after the wait for a pending task, so the question has been posted before the waits
    // are closed. Closing is what releases the worker; the join() below would hang without it.
    runtime::close_main_waits();
    waiting.join();
    EXPECT_TRUE(waiting_done);
    EXPECT_FALSE(waiting_answer);
    // Runs the task left in the queue. The dialog appears and gets its yes, after the worker has
    // already taken the no.
    shell.drain(); // the question shows late; its answer changes nothing
    // With the waits closed, a new question is refused without a dialog. The count of 2 below is
    // made up of the first answered question and the late one.
    EXPECT_FALSE(on_worker([&] { return consent("s.quovixfed.json", members); }));
    EXPECT_EQ(shell.questions().size(), 2u) << "no dialog is shown once the loop has ended";
    // The closed state is not tied to this shell, so it has to be undone or later questions in the
    // process would be refused too. The last line shows that asking works again.
    runtime::reopen_main_waits();
    EXPECT_TRUE(on_worker([&] { return consent("s.quovixfed.json", members); }));
}

} // namespace
} // namespace quovix
