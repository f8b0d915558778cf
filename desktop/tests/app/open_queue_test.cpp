// The open queue as a page meets it: native_open_paths, native_remove_model, native_detail_set
// and native_federation_edit through the shell's test double, over files written for each test,
// the recording load pipeline, tool report and IFCX composer, and the real model registry.
#include "models/ifczip/ifczip.hpp"
#include "app/eula/eula.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/native_ifcx/stack_summary.hpp"
#include "models/native_model/native_model.hpp"
#include "models/native_files/load_port.hpp"
#include "app/seams/record.hpp"
#include "models/native_files/open_queue.hpp"
#include "models/native_files/test_documents.hpp"
#include "state/panel_state/model_placement.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/test_shell.hpp"
#include "../support/env_support.hpp"
#include "../support/native_glb_support.hpp"
#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quovix::native_files {
namespace {

namespace fs = std::filesystem;
namespace load = load_port;
using panel_state::Change;
using panel_state::IfcxLayer;
using panel_state::Json;
using panel_state::ModelRecord;
using panel_state::StateHub;

// The samples are optional: the two tests that read from here check that their file exists and
// skip when it does not, so a tree without them still passes.
const fs::path kSamples = test_support::shared_ifc_dir();
const fs::path kOpenHouse = kSamples / "real-models" / "IfcOpenHouse_IFC4.ifc";

// A small IFC file whose highest express id is `highest`, with `before` ahead of its first line
// and `after` behind its last.
std::string step_text(int highest, std::string_view before = "", std::string_view after = "\n",
                      std::string_view end = "END-ISO-10303-21;") {
    // The defaults give a whole file. The pieces are parameters so that a case can damage one
    // spot, such as a missing final semicolon, and leave the rest well formed.
    std::string s(before);
    s += "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
         "FILE_NAME('m.ifc','',(''),(''),'','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n";
    // With 0 the DATA section stays empty, which tests use for a file that starts as STEP but
    // holds no records. A value of 1 would write #1 twice, so callers pass 0 or a number above 1.
    if (highest > 0) {
        s += "#1=IFCPROJECT('0',$,'p',$,$,$,$,$,$);\n";
        // The id is set apart from the record count on purpose: step_text(7) holds two records, #1
        // and #7, so a check that expects 7 can tell the highest id from a count of 2.
        s += "#" + std::to_string(highest) + "=IFCWALL('1',$,'w',$,$,$,$,$,$);\n";
    }
    s += "ENDSEC;\n";
    s += end;
    s += after;
    return s;
}

// Polls `done` for up to five seconds: for state that changes on a pool thread without a word to
// the main loop.
bool eventually(const std::function<bool()>& done) {
    // A steady clock keeps the limit at five seconds even when the system time is changed during
    // the run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        // The condition is tested before the deadline, so state that is already right passes
        // without a sleep.
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string setup_text(const std::string& models) {
    // The models text goes in verbatim and must be a JSON array. This lets a test write entries
    // that lack a path or use another form of transform.
    return R"({"kind":"quovix.federation-setup","version":5,"models":)" + models + "}";
}

// Each test gets its own folder, shell, dispatcher and state. The seams, the placement table and
// the path registry outlive a fixture, so SetUp and TearDown reset them by hand; otherwise one
// test's recorded calls, placements or opened paths would show up in the next.
class OpenQueue : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("quovix-open-queue-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The process id and the test name keep parallel runs apart. Process ids come round again,
        // so a folder left by a run that died is removed before the new one is made.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        shell_.install_main_poster();
        register_commands(dispatcher_, shell_.app());
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
        state_ = panel_state::manage(shell_.app());
        // State can change on a pool thread while the test thread reads the list, so both sides
        // take mutex_ around emitted_.
        state_->set_emitter([this](const Change& c) {
            std::lock_guard lock(mutex_);
            emitted_.push_back(c);
        });
        ASSERT_TRUE(shell_.app().create_window(
            {"main", "untitled", {400, 300}, "quovix://localhost/index.html", true}));
        // The call record starts empty here, so the lists from loads() and the counts from
        // seams::count cover just the test's own work.
        seams::reset();
        panel_state::model_placement::testing::reset();
    }
    void TearDown() override {
        seams::reset();
        panel_state::model_placement::testing::reset();
        // Whether a path may be opened rests on this process-wide registry. Without the clear, a
        // path recorded by one test would still be allowed in a later one.
        PathRegistry::global().clear();
        panel_state::unmanage(shell_.app());
        fs::remove_all(dir_);
    }

    // A file the user opened: written and recorded in the path registry.
    std::string file(const std::string& name, const std::string& text) {
        const fs::path p = dir_ / name;
        // The stream is a temporary, so it is closed and its bytes written by the end of this
        // statement, before the path is recorded or read. Binary mode keeps NUL and carriage
        // return bytes as given. Tests that need a path the registry does not know write the file
        // themselves instead of calling this.
        std::ofstream(p, std::ios::binary) << text;
        PathRegistry::global().record(p, PathSource::opened);
        return p.string();
    }
    std::string ifc(const std::string& name, int highest) { return file(name, step_text(highest)); }

    std::shared_ptr<const shell::RecordedCall> call(const std::string& command, const Json& args) {
        auto c = shell_.invoke("main", command, args.dump());
        // The command is answered later, so the main loop has to run until the reply is in. The
        // check is an EXPECT because an ASSERT cannot be used in a function that returns a value;
        // a command that gets no answer is named in the failure.
        EXPECT_TRUE(shell_.run_until([&] { return c->answered; })) << command;
        return c;
    }
    Json open(const std::vector<std::string>& paths, bool add, Json hidden = nullptr) {
        auto c =
            call("native_open_paths", {{"paths", paths}, {"add", add}, {"hiddenPaths", hidden}});
        // A refusal comes back as an object with the single key "error" and a success as the
        // reply's own object, so a test can index the key it expects without looking at the reply
        // kind first.
        if (c->reply.kind == ipc::Reply::Kind::error) return Json{{"error", error_of(*c)}};
        return Json::parse(c->reply.text);
    }
    std::string error_of(const shell::RecordedCall& c) {
        EXPECT_EQ(c.reply.kind, ipc::Reply::Kind::error) << c.reply.text;
        // Parsing runs with exceptions off: an error text that is not JSON gives a discarded
        // value, which is not a string, and the raw text is returned. An error sent as a JSON
        // string loses its quotes and escapes.
        auto j = Json::parse(c.reply.text, nullptr, false);
        return j.is_string() ? j.get<std::string>() : c.reply.text;
    }
    // The reply of an edit: "null" or the error text.
    std::string edit(const ModelRecord& r, const Json& action, std::uint64_t revision = ~0ull) {
        // The default of all one bits stands for the record's own revision. A test passes another
        // number to act as a page whose view of the model is out of date.
        auto c =
            call("native_federation_edit", {{"id", r.id},
                                            {"scene", r.scene},
                                            {"revision", revision == ~0ull ? r.revision : revision},
                                            {"action", action}});
        return c->reply.kind == ipc::Reply::Kind::error ? error_of(*c) : c->reply.text;
    }

    std::vector<ModelRecord> models() {
        // The result is a snapshot and does not follow later changes. Tests compare snapshots from
        // before and after a command, and must fetch a new one to get the current revision.
        return state_->with_hub([](StateHub& hub) { return hub.models(); });
    }
    Json stored(std::string_view key) {
        // A key that was never written reads as JSON null, the same as a key that holds null.
        // Checks against nullptr accept both.
        return state_->with_hub([&](StateHub& hub) { return hub.value(key).value_or(nullptr); });
    }
    std::vector<std::string> emitted_keys() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const Change& c : emitted_) out.push_back(c.key);
        // Reading also empties the list, so the next call returns just the keys emitted since this
        // one.
        emitted_.clear();
        return out;
    }
    // The load pipeline's calls, "operation detail".
    std::vector<std::string> loads() {
        std::vector<std::string> out;
        // The prefix "native_renderer::load::" is 23 characters long, so a call named
        // native_renderer::load::open_ifc with the detail "/d/a.ifc #1" becomes "open_ifc /d/a.ifc
        // #1". The number is the model's id plus one: m0 is #1 and m1 is #2. Queries of the
        // current detail are left out, so the list holds loading work alone.
        for (const auto& c : seams::calls())
            if (c.name.starts_with("native_renderer::load::") &&
                c.name != "native_renderer::load::current_detail")
                out.push_back(c.name.substr(23) + " " + c.detail);
        return out;
    }
    ModelRecord register_model(const std::string& path, std::int64_t max_id = 10) {
        // This goes straight to the model registry, past the queue: the file need not exist,
        // nothing is checked, and no load call is recorded. Tests use it for a scene that is
        // already there.
        auto r =
            panel_state::register_federation_model(shell_.app(), path, "old", 1.0, max_id, false);
        EXPECT_TRUE(r);
        return r.value_or(ModelRecord{});
    }
    // An IFCX composer whose documents hold 100 entities per layer.
    void compose_ifcx() {
        native_ifcx::testing::set_open_layers_answer([](const std::string&,
                                                      const std::vector<IfcxLayer>& layers) {
            auto doc = std::make_shared<native_ifcx::StackSummary>();
            // An IFCX model can have an empty layer list, which still means one document, so the
            // count is at least 1. The highest id is then 100 for zero or one layer and 200 for
            // two, which shows in max_express_id whether the stack was composed again.
            const auto n = static_cast<std::uint32_t>(std::max<std::size_t>(layers.size(), 1));
            doc->entity_ids = {1, 100 * n};
            return std::expected<std::shared_ptr<const native_ifcx::StackSummary>, std::string>(
                std::move(doc));
        });
    }

    fs::path dir_;
    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
    std::shared_ptr<panel_state::SharedState> state_;
    std::mutex mutex_;
    std::vector<Change> emitted_;
};

// ---- Classification ----

TEST_F(OpenQueue, IfcOpenHouseGivesItsHighestIdAndSize) {
    if (!fs::exists(kOpenHouse)) GTEST_SKIP() << "no sample models";
    auto info = source_info_layers(kOpenHouse.string(), {});
    ASSERT_TRUE(info) << info.error();
    // The sample's figures are written out, so a change in how the highest id or the size is found
    // shows here and not just in the small generated files.
    EXPECT_EQ(info->id_count, 2885u);
    EXPECT_EQ(info->byte_size, 113264u);
    EXPECT_EQ(::quovix::native_model::open_count(), 0u) << "the model is released after the check";

    // The direct check above needs no registry entry, but the command does: a path that is not
    // recorded is refused before its file is judged.
    PathRegistry::global().record(kOpenHouse, PathSource::opened);
    EXPECT_EQ(open({kOpenHouse.string()}, false)["queued"], 1);
    const auto m = models();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].max_express_id, 2885);
    // A megabyte here is 1048576 bytes, so 113264 bytes are stored as about 0.108.
    EXPECT_DOUBLE_EQ(m[0].file_size_mb, 113264.0 / 1048576.0);
    EXPECT_EQ(m[0].name, "IfcOpenHouse_IFC4.ifc");
}

// The envelope check is deliberately loose. Byte order marks and blank space may come first, and
// the header or the end may be missing or odd, but the text must begin with the ISO line and have
// a DATA section.
TEST_F(OpenQueue, StepEnvelopeTable) {
    struct Case {
        std::string name;
        std::string text;
        bool valid;
    };
    const std::string bom = "\xEF\xBB\xBF";
    // The cut case keeps nine characters from "#7=", so its text ends in "#7=IFCWAL" with no
    // closing of any kind. The NUL case gives its length explicitly, because a string built from
    // the bare literal would stop at the NUL and test nothing.
    const Case cases[] = {
        {"plain", step_text(7), true},
        {"bom and blank lines first", step_text(7, bom + bom + "\n\r\n  \t"), true},
        {"blank lines after the end", step_text(7, "", "\n\n   \n\t\n"), true},
        // The engine reads these, so they open: a cut or oddly closed one with its notice.
        {"no semicolon at the end", step_text(7, "", "\n", "END-ISO-10303-21"), true},
        {"text after the end", step_text(7, "", "\nx\n"), true},
        {"a comment after the end", step_text(7, "", "\n/* exported */\n"), true},
        {"a NUL after the end", step_text(7, "", std::string("\n\0", 2)), true},
        {"cut inside a record", step_text(7).substr(0, step_text(7).find("#7=") + 9), true},
        {"no header", "ISO-10303-21;\nDATA;\n#1=IFCWALL();\nENDSEC;\nEND-ISO-10303-21;\n", true},
        {"text before the start", step_text(7, "x"), false},
        {"no DATA section", "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(valid_step_envelope(c.text), c.valid) << c.name;

    // Through the classification: the envelope, and at least one instance record.
    EXPECT_EQ(source_info_layers(file("bom.ifc", step_text(9, bom + "\n\n")), {})->id_count, 9u);
    // The upper-case extension is accepted too, and the id is still read from a file whose last
    // line is unfinished.
    EXPECT_EQ(source_info_layers(file("cut.IFC", step_text(7, "", "\n", "END-ISO-10303-21")), {})
                  ->id_count,
              7u);
    // A file with no DATA section and one whose DATA section has no records end in the same text,
    // since neither gives the viewer a model.
    for (const auto& [name, text] :
         {std::pair{"no-data.IFC", std::string("ISO-10303-21;\nHEADER;\nENDSEC;\n")},
          std::pair{"empty-data.ifc", step_text(0)}}) {
        auto info = source_info_layers(file(name, text), {});
        ASSERT_FALSE(info) << name;
        EXPECT_EQ(info.error(), INVALID_STEP) << name;
    }
    EXPECT_EQ(::quovix::native_model::open_count(), 0u);
}

// What a coordinator opens by mistake is refused with a text that names the file and says what
// is wrong with it, before anything is registered or mapped for long.
TEST_F(OpenQueue, FilesThatAreNoModelSayWhatTheyAre) {
    constexpr char png_head[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10";
    // The length is passed because the bytes contain NULs, at the first of which a plain
    // conversion would stop. The minus one drops the terminator that the compiler adds to the
    // literal.
    const std::string png(png_head, sizeof png_head - 1);
    struct Case {
        std::string name;
        std::string text;
        std::string error; // empty: opens
    };
    const Case cases[] = {
        {"empty.ifc", "", "empty.ifc is empty"},
        {"photo.ifc", png, "photo.ifc is not an IFC file: it does not start with ISO-10303-21;"},
        {"blank.ifc", "\n \t\n", "blank.ifc" + std::string(FILE_IS_NOT_STEP)},
        {"notes.IFC", "DATA;\n#1=IFCWALL();\n", "notes.IFC" + std::string(FILE_IS_NOT_STEP)},
        {"no-records.ifc", step_text(0), std::string(INVALID_STEP)},
        {"good.ifc", step_text(7), ""},
        // Cut short, it still holds what the engine reads: it opens, and its load says so.
        {"cut.ifc", step_text(7, "", "", "END-ISO-"), ""},
    };
    for (const Case& c : cases) {
        // step_refusal judges a name and a text alone, while source_info_layers reads the file
        // from disk. Running both shows which refusals already follow from the start of the text.
        const std::optional<std::string> pure = step_refusal(c.name, c.text);
        auto info = source_info_layers(file(c.name, c.text), {});
        if (c.error.empty()) {
            EXPECT_FALSE(pure) << c.name << ": " << *pure;
            ASSERT_TRUE(info) << c.name << ": " << info.error();
            EXPECT_EQ(info->id_count, 7u);
            continue;
        }
        ASSERT_FALSE(info) << c.name;
        EXPECT_EQ(info.error(), c.error) << c.name;
        // The file without records starts as a STEP file: the envelope, not the start, refuses it.
        EXPECT_EQ(pure.has_value(), c.error != INVALID_STEP) << c.name;
    }
    EXPECT_EQ(::quovix::native_model::open_count(), 0u) << "refused files are not kept mapped";

    const fs::path folder = dir_ / "models.ifc";
    // The folder has a model's extension, so the name alone would send it to the IFC reader. It
    // has to be recognised as a folder first.
    fs::create_directories(folder);
    EXPECT_EQ(source_info_layers(folder.string(), {}).error(),
              "models.ifc" + std::string(FILE_IS_A_FOLDER));
    // A path that ends in a slash has an empty filename() in std::filesystem. The message must
    // still name the folder, so the slash has to be dealt with before the name is taken.
    EXPECT_EQ(source_info_layers(dir_.string() + "/", {}).error(),
              dir_.filename().string() + std::string(FILE_IS_A_FOLDER));
}

TEST_F(OpenQueue, KindsAreToldByName) {
    compose_ifcx();
    // A glTF model of one mesh with two primitives: two elements, in either form.
    glb_test::Builder chair;
    // Both primitives below use this one POSITION accessor. The expected count of 2 therefore
    // comes from the primitives, not from the meshes, nodes or vertex data.
    const std::size_t position = chair.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const Json primitive{{"attributes", {{"POSITION", position}}}};
    chair.list("meshes").push_back({{"primitives", {primitive, primitive}}});
    chair.scene({chair.node({{"mesh", 0}})});
    const std::vector<std::uint8_t> glb = chair.glb();
    // The text is no valid document of any kind. The .ifcx case opens because the composer's
    // prepared answer does not look at the text, and the .txt and .zip cases are refused by their
    // names.
    const std::string blob(1000, 'x');
    struct Case {
        std::string name;
        std::string text;
        std::uint32_t id_count; // 0: refused
        std::string error;
    };
    // The names mix upper and lower case because extensions must match in either. The point cloud
    // has two points but an id count of 1: the cloud as a whole is one element.
    const Case cases[] = {
        {"site.IFCX", blob, 100, ""},
        {"chair.GLB", std::string(glb.begin(), glb.end()), 2, ""},
        {"chair.gltf", chair.embedded(), 2, ""},
        {"scan.XYZ", "1 2 3\n4 5 6\n", 1, ""},
        {"notes.txt", blob, 0, std::string(NATIVE_OPEN_REQUIRES)},
        {"archive.zip", blob, 0, std::string(NATIVE_OPEN_REQUIRES)},
    };
    for (const Case& c : cases) {
        auto info = source_info_layers(file(c.name, c.text), {});
        if (c.id_count == 0) {
            ASSERT_FALSE(info) << c.name;
            EXPECT_EQ(info.error(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(info) << c.name << ": " << info.error();
        EXPECT_EQ(info->id_count, c.id_count) << c.name;
        EXPECT_EQ(info->byte_size, c.text.size()) << c.name;
    }
    // The composer's refusal passes unchanged; the point-cloud reader's reads as a failed
    // load's notice, with the reader's text after it.
    native_ifcx::testing::set_open_layers_answer({});
    // With the prepared answer taken out, the text itself is judged, and "{}" has no "data" array.
    // The message arrives without the file name in front.
    EXPECT_EQ(source_info_layers(file("b.ifcx", "{}"), {}).error(),
              "Invalid IFCX JSON: \"data\" must be an array of node records");
    // This file is never written, so the reader fails at opening it. The system's reason must stay
    // in the text after the sentence that names the file.
    const std::string gone = source_info_layers((dir_ / "gone.las").string(), {}).error();
    EXPECT_TRUE(gone.starts_with("gone.las could not be opened: ")) << gone;
    EXPECT_NE(gone.find("No such file or directory"), std::string::npos) << gone;
}

TEST_F(OpenQueue, AnArchiveIsMeasuredByItsExtractedModel) {
    const fs::path archive = kSamples / "ifczip" / "ROOT-traphekken.ifczip";
    if (!fs::exists(archive)) GTEST_SKIP() << "no sample archives";
    {
        // The XDG rules ignore a cache path that is not absolute, and without HOME there is no
        // default to fall back on, so no cache folder can be found. The inner block ends both
        // overrides before the second half sets a usable cache.
        env_test::ScopedEnv cache("XDG_CACHE_HOME", "relative");
        env_test::ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(source_info_layers(archive.string(), {}).error(), ifczip::NO_CACHE_DIR_ERROR);
    }
    env_test::ScopedEnv cache("XDG_CACHE_HOME", (dir_ / "cache").string());
    auto info = source_info_layers(archive.string(), {});
    // The holds are released before the ASSERT, which leaves the test at once on failure and would
    // otherwise skip the release.
    ifczip::release_holds();
    ASSERT_TRUE(info) << info.error();
    // The archive is extracted again into the same cache to learn the size of the model inside.
    // The reported size must be that one, not the size of the archive.
    auto extracted = ifczip::extract_to_cache(*ifczip::native_root(), archive);
    ASSERT_TRUE(extracted) << extracted.error();
    EXPECT_EQ(info->byte_size, fs::file_size(*extracted));
    EXPECT_GT(info->id_count, 0u);
}

// ---- Opening ----

TEST_F(OpenQueue, AnEmptyRequestChangesNothing) {
    // This reply has been parsed and dumped again, which sorts its keys. The check below reads the
    // raw text, so it also fixes the key order as sent, and it leaves hiddenPaths out of the
    // request.
    EXPECT_EQ(open({}, false).dump(), R"({"problems":[],"queued":0,"setupPath":null})");
    EXPECT_EQ(call("native_open_paths", {{"paths", Json::array()}, {"add", true}})->reply.text,
              R"({"queued":0,"problems":[],"setupPath":null})");
    EXPECT_TRUE(emitted_keys().empty());
    EXPECT_TRUE(loads().empty());
    // The state holds no key at all, so an empty request does not even raise and lower the opening
    // flag.
    EXPECT_EQ(state_->with_hub([](StateHub& hub) { return hub.size(); }), 0u);
}

TEST_F(OpenQueue, ASetupPathOpensOnlyTheSetupAndReplacesTheScene) {
    const std::string a = ifc("a.ifc", 5), b = ifc("b.ifc", 6);
    // The setup's model was never opened itself: listing it in an opened setup lets it through.
    const std::string c = (dir_ / "c.ifc").string();
    std::ofstream(c) << step_text(7);
    // The upper-case extension still marks a setup. The tag has spaces around it to show that it
    // is trimmed on the way in.
    const std::string setup = file(
        "SITE.JSON",
        setup_text(
            R"([{"name":"c","path":")" + c +
            R"(","hidden":true,"tag":" east ","transform":{"tx":1,"ty":2,"tz":3,"rx":0,"ry":0,"rz":0}}])"));
    register_model("/elsewhere/old.ifc");
    // The request asks to add and lists two more models around the setup. The setup wins over
    // both: a and b are not loaded, and the old scene goes in spite of the flag.
    auto reply = open({a, setup, b}, true);
    EXPECT_EQ(reply.dump(),
              Json({{"queued", 1}, {"problems", Json::array()}, {"setupPath", setup}}).dump());
    EXPECT_EQ(loads(), std::vector<std::string>{"open_ifc " + c + " #1"});
    const auto m = models();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].path, c);
    EXPECT_EQ(m[0].scene, 1u) << "the old scene was replaced";
    EXPECT_TRUE(m[0].hidden_on_load);
    EXPECT_EQ(m[0].tag, "east");
    EXPECT_EQ(stored("federation.setupFile"), setup);
    // The saved placement went into the edit snapshot and the renderer's table.
    EXPECT_EQ(stored("native.edits")["snapshot"]["transforms"]["m0"]["tz"], 3.0);
    // The renderer counts models from 1, so its number 1 is the model the snapshot above calls m0.
    EXPECT_EQ(panel_state::model_placement::for_renderer(1).ty, 2.0);
}

TEST_F(OpenQueue, ASetupTooLargeForMemoryIsRefusedBeforeAnythingChanges) {
    const std::string a = (dir_ / "a.ifc").string(), b = (dir_ / "b.ifc").string();
    std::ofstream(a) << step_text(5);
    std::ofstream(b) << step_text(6);
    const std::string setup =
        file("site.quovixfed.json", setup_text(R"([{"name":"a","path":")" + a +
                                               R"("},{"name":"b","path":")" + b + R"("}])"));
    std::vector<std::string> judged;
    std::vector<std::string> streamed;
    std::optional<std::string> refusal = "site.quovixfed.json was not opened: too big";
    load::Pipeline pipeline;
    // The budget is asked once the member paths are known and before the registry changes. It gets
    // the paths in the setup's order; a returned text becomes the reply's error as it stands, and
    // an empty optional lets the setup through.
    pipeline.setup_budget = [&](const std::string& path, const std::vector<std::string>& members) {
        EXPECT_EQ(path, setup);
        judged = members;
        return refusal;
    };
    // The stream records its calls in its own list beside the call record, so the test can check
    // that both tell the same story: which model comes first, its number, and whether it replaces
    // the scene.
    pipeline.stream_ifc = [&](const std::string& path, std::optional<std::uint32_t> model,
                              bool replace) -> load::Done {
        streamed.push_back(path + " #" + std::to_string(model.value_or(0)) +
                           (replace ? " replace" : ""));
        return {};
    };
    load::set_pipeline(pipeline);
    register_model("/elsewhere/old.ifc");

    // The request would replace the scene, so a refusal that came too late would already have
    // removed the old model.
    EXPECT_EQ(open({setup}, false), Json({{"error", *refusal}}));
    EXPECT_EQ(judged, (std::vector<std::string>{a, b}));
    EXPECT_TRUE(loads().empty());
    EXPECT_TRUE(streamed.empty());
    ASSERT_EQ(models().size(), 1u);
    EXPECT_EQ(models()[0].path, "/elsewhere/old.ifc") << "the old scene stays";

    // Let through, the members go to the batch's stream, the first replacing the scene; the
    // call record still names them as the open and the adds.
    refusal.reset();
    // The budget callback holds refusal by reference, so emptying it is enough to let the same
    // setup through on a second try.
    auto reply = open({setup}, false);
    EXPECT_EQ(reply["queued"], 2);
    EXPECT_EQ(streamed, (std::vector<std::string>{a + " #1 replace", b + " #2"}));
    EXPECT_EQ(loads(), (std::vector<std::string>{"open_ifc " + a + " #1", "add_ifc " + b + " #2"}));
    // The callbacks refer to local variables of this test, so the pipeline is taken out before
    // those go out of scope.
    load::set_pipeline(std::nullopt);
}

// A setup opens with what it can: entries that cannot be loaded become problems in the reply, and
// the whole request fails when no entry is left.
TEST_F(OpenQueue, SetupProblemsAndRefusals) {
    const std::string c = ifc("c.ifc", 7);
    const std::string missing =
        file("missing.quovixfed.json",
             setup_text(R"([{"name":"gone","path":"/nowhere/gone.ifc"},{"name":"keyless"},)"
                        R"({"name":"c","path":")" +
                        c + R"("}])"));
    auto reply = open({missing}, false);
    EXPECT_EQ(reply["queued"], 1);
    EXPECT_EQ(reply["problems"],
              Json::array({"Model not found: gone",
                           "keyless: no native content key (loaded from a source this renderer "
                           "cannot read)"}));

    const std::string none =
        file("none.json", setup_text(R"([{"name":"gone","path":"/x/g.ifc"}])"));
    EXPECT_EQ(open({none}, false)["error"],
              "Federation has no loadable models. Model not found: gone");
    // With no entries there are no problems to add, so the error ends straight after the fixed
    // sentence and its space.
    const std::string empty = file("empty.json", setup_text("[]"));
    EXPECT_EQ(open({empty}, false)["error"], "Federation has no loadable models. ");
    const std::string wrong = file("wrong.json", R"({"kind":"other","models":[]})");
    const auto before = models();
    EXPECT_EQ(open({wrong}, false)["error"], "not an quovix.federation-setup file");
    EXPECT_EQ(models(), before) << "a setup that cannot be read changes nothing";

    // The file is written without the registry, so even a well-formed setup is refused by its
    // path, with a different text from the empty setup above.
    const fs::path unknown = dir_ / "never-opened.json";
    std::ofstream(unknown) << setup_text("[]");
    EXPECT_EQ(open({unknown.string()}, false)["error"], path_not_allowed(unknown));
}

TEST_F(OpenQueue, AFirstFailureClearsTheSceneOnlyAtTheSecondFile) {
    const ModelRecord old = register_model("/elsewhere/old.ifc");
    const std::string bad = file("bad.ifc", step_text(0));
    const std::string two = ifc("two.ifc", 20), three = ifc("three.ifc", 30);
    // The first file fails its check before it is registered, so it uses up no number. The second
    // file is then the first to open: it takes the replacing load and #1.
    auto reply = open({bad, two, three}, false);
    EXPECT_EQ(reply["queued"], 2);
    EXPECT_EQ(reply["problems"], Json::array({"bad.ifc: Invalid or truncated IFC STEP file"}));
    EXPECT_EQ(reply["setupPath"], nullptr);
    EXPECT_EQ(loads(),
              (std::vector<std::string>{"open_ifc " + two + " #1", "add_ifc " + three + " #2"}));
    const auto m = models();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].id, "m0");
    EXPECT_EQ(m[0].scene, old.scene + 1);
    // The second model's offset passes the first one's highest id, 20, by the reserve and one
    // more, which keeps the two models' id ranges apart.
    EXPECT_EQ(m[1].offset, 20 + panel_state::ID_RESERVE + 1);
    EXPECT_EQ(stored("notice")["text"],
              "Queued 2 model(s). bad.ifc: Invalid or truncated IFC STEP file");
    // Two models did open, but one problem is enough to make the notice an error.
    EXPECT_EQ(stored("notice")["level"], "error");
}

TEST_F(OpenQueue, WhenEveryFileFailsTheOldModelsStay) {
    const ModelRecord old = register_model("/elsewhere/old.ifc");
    const std::string notes = file("notes.txt", "hello");
    const std::string empty = ifc("empty.ifc", 0);
    // The text is a valid model, so its refusal can come only from the path missing in the
    // registry. The three files thus fail for three different reasons: kind, content and
    // permission.
    const fs::path unlisted = dir_ / "unlisted.ifc";
    std::ofstream(unlisted) << step_text(3);
    auto reply = open({notes, empty, unlisted.string()}, false);
    EXPECT_EQ(reply["error"],
              "No model opened. notes.txt: " + std::string(NATIVE_OPEN_REQUIRES) +
                  "; empty.ifc: Invalid or truncated IFC STEP file; unlisted.ifc: " +
                  path_not_allowed(unlisted));
    EXPECT_EQ(models(), std::vector<ModelRecord>{old});
    EXPECT_TRUE(loads().empty());
    EXPECT_EQ(stored("federation.setupFile"), nullptr);
}

TEST_F(OpenQueue, RefusedFilesLeaveTheSceneAndTheirTextStandsAlone) {
    const ModelRecord old = register_model("/elsewhere/old.ifc");
    emitted_keys();
    const std::string photo = file("photo.ifc", "\x89PNG\r\n\x1a\n");
    const std::string empty = file("empty.ifc", "");
    // Both modes must leave the old model alone. With add off, the scene may be replaced only once
    // a file has passed its check, and here none does.
    for (bool add : {false, true}) {
        auto reply = open({photo, empty}, add);
        // The first semicolon belongs to the quoted ISO line and the second separates the
        // problems. These texts already name their file, so the queue does not put the name in
        // front as it does for "bad.ifc: Invalid or truncated IFC STEP file".
        EXPECT_EQ(reply["error"],
                  "No model opened. photo.ifc is not an IFC file: it does not start "
                  "with ISO-10303-21;; empty.ifc is empty")
            << "add " << add;
        EXPECT_EQ(models(), std::vector<ModelRecord>{old});
        EXPECT_TRUE(loads().empty());
    }
    EXPECT_EQ(stored("notice"), nullptr) << "the reply carries the refusal; its caller shows it";

    // Beside a model that opens, the refusal is a notice that stays: an error, not an info.
    const std::string good = ifc("good.ifc", 4);
    auto reply = open({photo, good}, true);
    EXPECT_EQ(reply["queued"], 1);
    EXPECT_EQ(stored("notice")["text"],
              "Queued 1 model(s). photo.ifc" + std::string(FILE_IS_NOT_STEP));
    EXPECT_EQ(stored("notice")["level"], "error");
}

TEST_F(OpenQueue, AddingKeepsTheSceneAndAFailedQueueRetriesTheReplacingLoad) {
    const std::string one = ifc("one.ifc", 3), two = ifc("two.ifc", 4), three = ifc("three.ifc", 5);
    // The refusal comes from the load queue, after the file has passed its check and been
    // registered. That is later than in the tests above, so the queue has a record to take back.
    load::testing::set_queue_answer(
        [&](std::string_view, const std::string& path, std::uint32_t) -> load::Done {
            if (path == one) return std::unexpected(std::string("queue full"));
            return {};
        });
    // The hidden list names files by path, and two.ifc alone is on it, so the flag must land on
    // that model although the one before it dropped out.
    auto reply = open({one, two, three}, false, Json::array({two}));
    EXPECT_EQ(reply["queued"], 2);
    EXPECT_EQ(reply["problems"], Json::array({"one.ifc: queue full"}));
    // The failed model left the registry; the next one took the replacing load.
    EXPECT_EQ(loads(),
              (std::vector<std::string>{"open_ifc " + one + " #1", "open_ifc " + two + " #2",
                                        "add_ifc " + three + " #3"}));
    auto m = models();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].path, two);
    EXPECT_TRUE(m[0].hidden_on_load);
    EXPECT_FALSE(m[1].hidden_on_load);

    // The earlier calls and the refusing answer are cleared, so the list below holds just the add.
    seams::reset();
    const std::string four = ifc("four.ifc", 6);
    EXPECT_EQ(open({four}, true)["queued"], 1);
    // The failed model's number is not given out again: one.ifc used #1, two and three got #2 and
    // #3, and the next add is #4 although three models are open.
    EXPECT_EQ(loads(), std::vector<std::string>{"add_ifc " + four + " #4"});
    EXPECT_EQ(models().size(), 3u);
}

TEST_F(OpenQueue, AModelThatCannotBePlacedLeavesTheRegistryBeforeTheReply) {
    const std::string c = ifc("c.ifc", 7);
    const std::string setup = file(
        "s.json", setup_text(R"([{"name":"c","path":")" + c + R"(","transform":[0,0,0,0,0,0]}])"));
    // A placement of a model that is not open gets into the edit state between the model's
    // registration and its placement: the placement's check then fails.
    std::atomic<bool> armed{true};
    state_->set_emitter([&](const Change& change) {
        // The exchange lets this run once. The commit changes state itself, so without it the
        // emitter could answer its own change. The flag is atomic because changes may be emitted
        // on a pool thread.
        if (change.key == "models" && change.value->size() == 1 && armed.exchange(false))
            state_->with_hub([](StateHub& hub) {
                hub.edit_log().commit(Json::parse(R"({"transforms":{"m9":[0,0,0,0,0,0]}})"));
                return 0;
            });
    });
    // The error is the placement's own text. The setup's single model is taken out of the registry
    // again, and because placing comes before queueing, no load has to be undone.
    EXPECT_EQ(open({setup}, false)["error"], panel_state::model_placement::NOT_LOADED);
    EXPECT_TRUE(models().empty());
    EXPECT_TRUE(loads().empty());
}

// The first request is held inside its load while a second one arrives. This makes the overlap
// certain instead of a matter of timing.
TEST_F(OpenQueue, OpenRequestsTakeTurnsAndKeepOpeningUpUntilTheLastEnds) {
    const std::string one = ifc("one.ifc", 3), two = ifc("two.ifc", 4);
    std::mutex m;
    std::condition_variable cv;
    bool release = false, first_in = false;
    // The answer for one.ifc says that it has been reached and then blocks its thread until the
    // test sets release. The answer for two.ifc returns at once, so the second request could
    // overtake if requests did not take turns.
    load::testing::set_queue_answer(
        [&](std::string_view, const std::string& path, std::uint32_t) -> load::Done {
            if (path == one) {
                std::unique_lock lock(m);
                first_in = true;
                cv.notify_all();
                cv.wait(lock, [&] { return release; });
            }
            return {};
        });
    // The fixture's call() would wait for the reply, which cannot come before release is set, so
    // both requests are sent without waiting.
    auto first =
        shell_.invoke("main", "native_open_paths", Json({{"paths", {one}}, {"add", false}}).dump());
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return first_in; }));
    }
    auto second =
        shell_.invoke("main", "native_open_paths", Json({{"paths", {two}}, {"add", true}}).dump());
    // The second request counts as opening at once, but waits for the first to finish.
    ASSERT_TRUE(eventually(
        [&] { return state_->with_hub([](StateHub& hub) { return hub.open_batches(); }) == 2; }));
    EXPECT_EQ(stored("models.opening"), true);
    // One file has been acquired so far: the second request has not even begun to check its file
    // while the first has its turn.
    EXPECT_EQ(seams::count("native_model::acquire"), 1u);
    {
        // The flag is set under the same mutex as the wait, so the blocked thread cannot miss the
        // change between testing the flag and going to sleep.
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(shell_.run_until([&] { return first->answered && second->answered; }));
    EXPECT_EQ(loads(),
              (std::vector<std::string>{"open_ifc " + one + " #1", "add_ifc " + two + " #2"}));
    EXPECT_EQ(stored("models.opening"), false);
    std::vector<Json> opening;
    {
        std::lock_guard lock(mutex_);
        for (const Change& c : emitted_)
            if (c.key == "models.opening") opening.push_back(*c.value);
    }
    // Two overlapping requests raise the flag once and lower it once. It follows the count of open
    // batches, which goes to 1, 2, 1 and 0, and changes only when that count leaves or reaches
    // zero.
    EXPECT_EQ(opening, (std::vector<Json>{true, false}));
}

TEST_F(OpenQueue, AJobThatThrowsRepliesAndFreesTheQueue) {
    const std::string one = ifc("one.ifc", 3);
    load::testing::set_queue_answer([](std::string_view, const std::string&, std::uint32_t) -> load::Done {
        // The answer throws instead of returning an error, so the exception crosses the job
        // itself. The page must still get a reply, with the exception's text after a fixed prefix.
        throw std::runtime_error("disk on fire");
    });
    EXPECT_EQ(open({one}, false)["error"], "file operation failed: disk on fire");
    EXPECT_EQ(stored("models.opening"), false);
    load::testing::set_queue_answer({});
    // A turn that was still held after the exception would leave this request waiting without an
    // answer.
    EXPECT_EQ(open({one}, false)["queued"], 1) << "the lock was released";
}

// ---- Removal and detail ----

TEST_F(OpenQueue, RemovalDropsGeometryThenTheRecord) {
    const std::string one = ifc("one.ifc", 3), two = ifc("two.ifc", 4);
    open({one, two}, false);
    seams::reset();
    // An id that is not open is no error: the reply is null and the renderer is not asked, so a
    // repeated removal from the page does no harm.
    EXPECT_EQ(call("native_remove_model", {{"id", "m7"}})->reply.text, "null");
    EXPECT_TRUE(loads().empty());

    // The renderer is asked first, and its refusal keeps the record. The model then stays listed
    // and the same request can be made again; if the record went first, there would be no id left
    // to retry with.
    load::testing::set_remove_answer(
        [](std::uint32_t) -> load::Done { return std::unexpected(std::string("renderer busy")); });
    EXPECT_EQ(error_of(*call("native_remove_model", {{"id", "m1"}})), "renderer busy");
    EXPECT_EQ(models().size(), 2u);
    load::testing::set_remove_answer({});
    EXPECT_EQ(call("native_remove_model", {{"id", "m1"}})->reply.text, "null");
    // Both tries reach the renderer, the refused one and the one that worked. Model m1 is the
    // renderer's #2.
    EXPECT_EQ(loads(), (std::vector<std::string>{"remove_model #2", "remove_model #2"}));
    ASSERT_EQ(models().size(), 1u);
    EXPECT_EQ(models()[0].id, "m0");
}

TEST_F(OpenQueue, DetailChangeChecksEveryModelThenReloads) {
    const std::string one = ifc("one.ifc", 3), two = ifc("two.ifc", 4);
    open({one, two}, false);
    seams::reset();
    // The reply is the number of models reloaded, and the reload goes out as one call that names
    // both models.
    auto c = call("native_detail_set", {{"level", "high"}});
    EXPECT_EQ(c->reply.text, "2");
    EXPECT_EQ(loads(), std::vector<std::string>{"change_detail high #1 #2"});
    EXPECT_EQ(stored("native.detail"), "high");
    EXPECT_EQ(load::current_detail(), "high");

    EXPECT_EQ(error_of(*call("native_detail_set", {{"level", "ultra"}})), load::UNKNOWN_DETAIL);
    // The file is overwritten after it was opened, as another program might do. The first model
    // still passes its check, so a reload done one by one would have left the scene half changed.
    std::ofstream(two, std::ios::trunc) << "gone";
    seams::reset();
    EXPECT_EQ(error_of(*call("native_detail_set", {{"level", "low"}})),
              "two.ifc" + std::string(FILE_IS_NOT_STEP))
        << "the reply names the model whose file changed";
    EXPECT_TRUE(loads().empty()) << "nothing reloads when a model fails its check";
    // The stored level changes only with a reload that went through, so it keeps matching what the
    // renderer shows.
    EXPECT_EQ(stored("native.detail"), "high");
}

// The self-checks' IFCX test document, through the real composer: one model whose stack is its
// own file as the layer "base", under which an overlay layer goes.
TEST_F(OpenQueue, TheIfcxTestDocumentOpensAsOneModelOnItsBaseLayer) {
    const std::string doc = ifcx_fixture_path();
    PathRegistry::global().record(doc, PathSource::opened);
    ASSERT_EQ(open({doc}, false)["queued"], 1);
    ASSERT_EQ(models().size(), 1u);
    const std::string fire = file(
        "fire.ifcx", R"({"data":[{"attributes":{"bsi::ifc::v5a::Pset_WallCommon::FireRating":)"
                     R"("L14-90"},"path":"wall-a"}],"header":{"ifcxVersion":"ifcx_alpha"}})");
    // The model had no listed layers. The first add writes its own file down as "base" and puts
    // the new file after it.
    EXPECT_EQ(edit(models()[0], {{"kind", "add"}, {"path", fire}}), "null");
    ASSERT_EQ(models().size(), 1u);
    EXPECT_EQ(models()[0].layers,
              (std::vector<IfcxLayer>{{"base", doc, "native-ifcx.ifcx", true},
                                      {"layer-1", fire, "fire.ifcx", true}}));
}

// ---- Edits ----

class FederationEdit : public OpenQueue {
protected:
    // The base SetUp comes first, since file() needs its folder. The composer's answer must be set
    // before the open, because "{}" would be refused as a real IFCX document. Afterwards model(0)
    // is the IFCX file and model(1) the plain IFC file.
    void SetUp() override {
        OpenQueue::SetUp();
        compose_ifcx();
        ifcx_ = file("site.ifcx", "{}");
        plain_ = ifc("plain.ifc", 5);
        ASSERT_EQ(open({ifcx_, plain_}, false)["queued"], 2);
    }
    // This reads the registry again on each call. An accepted layer edit raises the revision, so a
    // record kept from before it would be refused by the next edit.
    ModelRecord model(std::size_t i) { return models().at(i); }

    std::string ifcx_, plain_;
};

TEST_F(FederationEdit, AddOnAModelWithoutLayersStartsFromItsBaseLayer) {
    const ModelRecord before = model(0);
    EXPECT_TRUE(before.layers.empty());
    EXPECT_EQ(before.max_express_id, 100);
    const std::string extra = file("extra.ifcx", "{}");
    EXPECT_EQ(edit(before, {{"kind", "add"}, {"path", extra}}), "null");
    const ModelRecord after = model(0);
    EXPECT_EQ(after.layers, (std::vector<IfcxLayer>{{"base", ifcx_, "site.ifcx", true},
                                                    {"layer-1", extra, "extra.ifcx", true}}));
    EXPECT_EQ(after.revision, 1u);
    // The composer's count of 100 per layer now gives 200 for two layers, so the stack was
    // composed again and the new highest id stored.
    EXPECT_EQ(after.max_express_id, 200);
    EXPECT_EQ(seams::count("native_renderer::load::change_detail"), 1u);

    // The next id starts at revision + 1.
    const std::string more = file("more.ifcx", "{}");
    EXPECT_EQ(edit(after, {{"kind", "add"}, {"path", more}}), "null");
    // The model was at revision 1 when this layer was added, which gives "layer-2".
    EXPECT_EQ(model(0).layers.back().id, "layer-2");
    EXPECT_EQ(edit(model(0), {{"kind", "add"}, {"path", more}}), LAYER_IN_STACK);
}

TEST_F(FederationEdit, RefusalTable) {
    const std::string extra = file("extra.ifcx", "{}");
    // The table needs a stack of two: base at the top and layer-1 below it. Each then has one
    // direction in which it cannot move.
    ASSERT_EQ(edit(model(0), {{"kind", "add"}, {"path", extra}}), "null");
    const fs::path unlisted = dir_ / "unlisted.ifcx";
    struct Case {
        Json action;
        std::string error;
    };
    // A move needs the whole number 1 or -1: 2, 0.5, a missing value and even 1.0 are refused. The
    // last two moves have a valid step but would leave the stack at its upper or lower end. The
    // base file counts as part of the stack, so it cannot be added a second time.
    const Case cases[] = {
        {{{"kind", "move"}, {"layerId", "base"}, {"delta", 2}}, std::string(INVALID_LAYER_MOVE)},
        {{{"kind", "move"}, {"layerId", "base"}, {"delta", 0.5}}, std::string(INVALID_LAYER_MOVE)},
        {{{"kind", "move"}, {"layerId", "base"}, {"delta", 1.0}}, std::string(INVALID_LAYER_MOVE)},
        {{{"kind", "move"}, {"layerId", "base"}}, std::string(INVALID_LAYER_MOVE)},
        {{{"kind", "move"}, {"layerId", "base"}, {"delta", -1}}, std::string(LAYER_AT_BOUNDARY)},
        {{{"kind", "move"}, {"layerId", "layer-1"}, {"delta", 1}}, std::string(LAYER_AT_BOUNDARY)},
        {{{"kind", "toggle"}, {"layerId", "nope"}}, std::string(LAYER_NOT_FOUND)},
        {{{"kind", "remove"}}, std::string(LAYER_NOT_FOUND)},
        {{{"kind", "add"}}, std::string(MISSING_LAYER_PATH)},
        {{{"kind", "add"}, {"path", ifcx_}}, std::string(LAYER_IN_STACK)},
        {{{"kind", "add"}, {"path", unlisted.string()}}, path_not_allowed(unlisted)},
        {{{"kind", "rename"}}, std::string(UNKNOWN_ACTION)},
        {{{"kind", 3}}, std::string(MISSING_ACTION)},
        {Json::object(), std::string(MISSING_ACTION)},
        {Json::array(), std::string(MISSING_ACTION)},
        {{{"kind", "tag"}, {"value", 1}}, std::string(INVALID_TAG)},
    };
    // One record serves the whole table, since a refused edit must not raise the revision. If one
    // did, the cases after it would fail with MODEL_CHANGED.
    const ModelRecord before = model(0);
    for (const Case& c : cases) EXPECT_EQ(edit(before, c.action), c.error) << c.action.dump();
    EXPECT_EQ(model(0), before);
    // The revision is checked for a tag edit as well, although tags need no reload and do not
    // raise it.
    EXPECT_EQ(edit(before, {{"kind", "tag"}, {"value", "x"}}, before.revision + 1), MODEL_CHANGED);
    EXPECT_EQ(edit(model(1), {{"kind", "toggle"}, {"layerId", "base"}}), LAYERS_REQUIRE_IFCX);
}

TEST_F(FederationEdit, OnlyLayerCannotGoAndMovesSwapNeighbours) {
    const ModelRecord before = model(0);
    // The layer list is still empty here, so the model's own file counts as its one layer under
    // the id "base" and cannot be removed.
    EXPECT_EQ(edit(before, {{"kind", "remove"}, {"layerId", "base"}}), KEEP_ONE_LAYER);
    const std::string extra = file("extra.ifcx", "{}");
    ASSERT_EQ(edit(before, {{"kind", "add"}, {"path", extra}}), "null");
    // A step of -1 takes layer-1 from position 1 to 0 and base from 0 to 1, which is why base is
    // looked for at the back below.
    ASSERT_EQ(edit(model(0), {{"kind", "move"}, {"layerId", "layer-1"}, {"delta", -1}}), "null");
    EXPECT_EQ(model(0).layers.front().id, "layer-1");
    ASSERT_EQ(edit(model(0), {{"kind", "toggle"}, {"layerId", "base"}}), "null");
    EXPECT_FALSE(model(0).layers.back().enabled);
    ASSERT_EQ(edit(model(0), {{"kind", "remove"}, {"layerId", "layer-1"}}), "null");
    EXPECT_EQ(model(0).layers.size(), 1u);
    // Add, move, toggle and remove each count one. The refused removal at the start does not.
    EXPECT_EQ(model(0).revision, 4u);
}

TEST_F(FederationEdit, TagsNeedNoReload) {
    // Spaces at the ends go, and the run of space, tab and space inside becomes a single space.
    ASSERT_EQ(edit(model(1), {{"kind", "tag"}, {"value", "  north \t wing "}}), "null");
    EXPECT_EQ(model(1).tag, "north wing");
    EXPECT_EQ(model(1).revision, 0u);
    EXPECT_EQ(seams::count("native_renderer::load::change_detail"), 0u);
}

TEST_F(FederationEdit, APendingLoadChangesNothing) {
    // A layer edit needs a report that clearly says no load is pending. A count of 1, a failed
    // report, and a zero sent as the floating-point number 0.0 all make it wait.
    load::testing::set_tool_report([]() -> std::expected<Json, std::string> {
        return Json{{"pendingLoads", 1}};
    });
    const ModelRecord before = model(0);
    const std::string extra = file("extra.ifcx", "{}");
    EXPECT_EQ(edit(before, {{"kind", "add"}, {"path", extra}}), WAIT_FOR_LOADING);
    load::testing::set_tool_report(
        []() -> std::expected<Json, std::string> { return std::unexpected("timed out"); });
    EXPECT_EQ(edit(before, {{"kind", "add"}, {"path", extra}}), WAIT_FOR_LOADING);
    load::testing::set_tool_report([]() -> std::expected<Json, std::string> {
        return Json{{"pendingLoads", 0.0}};
    });
    EXPECT_EQ(edit(before, {{"kind", "add"}, {"path", extra}}), WAIT_FOR_LOADING);
    EXPECT_EQ(model(0), before);
    // The pending check comes before the reload, so a refused edit has nothing to roll back in the
    // renderer.
    EXPECT_EQ(seams::count("native_renderer::load::change_detail"), 0u);
}

TEST_F(FederationEdit, AFailedReloadRestoresTagLayersAndIdCount) {
    const std::string extra = file("extra.ifcx", "{}");
    // The tag is set first so that there is something to lose: restoring the record must bring
    // back "kept", not an empty tag.
    ASSERT_EQ(edit(model(0), {{"kind", "tag"}, {"value", "kept"}}), "null");
    const ModelRecord before = model(0);
    // The new stack is already in the record when the reload is asked for, as the answer checks. A
    // refused reload therefore has to undo the change rather than just not make it.
    load::testing::set_change_detail_answer(
        [](const std::string&,
           const std::vector<ModelRecord>& records) -> std::expected<std::uint32_t, std::string> {
            EXPECT_EQ(records.at(0).layers.size(), 2u) << "the reload sees the new stack";
            return std::unexpected(std::string("Renderer did not acknowledge geometry rebuild"));
        });
    EXPECT_EQ(edit(before, {{"kind", "add"}, {"path", extra}}),
              "Renderer did not acknowledge geometry rebuild");
    const ModelRecord after = model(0);
    EXPECT_EQ(after.tag, "kept");
    EXPECT_EQ(after.layers, before.layers);
    EXPECT_EQ(after.max_express_id, before.max_express_id);
    // The revision goes from 0 to 2 and not back to 0, so a page that picked up the state in
    // between, at revision 1, cannot edit on top of a stack that is gone.
    EXPECT_EQ(after.revision, before.revision + 2) << "changed, then changed back";
}

} // namespace
} // namespace quovix::native_files
