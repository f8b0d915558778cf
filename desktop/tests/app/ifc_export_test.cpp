// The native IFC exports as the export panel calls them: through the shell's test double and the
// dispatcher into the bodies, over the sample house and small models made here. Saves land in a
// scratch folder (QUOVIX_SAVE_TEST_DIR, no dialog) or go through a dialog double that picks a
// path or cancels. Written files are read back by our engine and, when it is installed, by an
// independent reader (web/oracles/ifc_check.mjs over npm web-ifc).
#include "../support/saves_support.hpp"
#include "../support/shared_paths.hpp"
#include "app/async_bodies/async_bodies.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/export_native/export_queue.hpp"
#include "models/export_native/ifc_export.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/save_file/save_file.hpp"
#include "system/shell/test_shell.hpp"

#include <tessik/export/step.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quovix {
namespace {

using saves_test::file_uri;

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;
using ipc::Reply;
using saves_test::read_file;
using saves_test::ScratchDir;
using saves_test::write_file;

const ipc::Caller kMain{"main", "main", "quovix", true};

// A model in metres and one in millimetres, each with a wall in one storey.
std::string tiny_model(std::string_view unit_prefix, std::string_view wall) {
    return std::string(R"(ISO-10303-21;
HEADER;
FILE_DESCRIPTION((''),'2;1');
FILE_NAME('t.ifc','',(''),(''),'','','');
FILE_SCHEMA(('IFC4'));
ENDSEC;
DATA;
#1=IFCPROJECT('0p',$,'P',$,$,$,$,(#20),#30);
#2=IFCSITE('0s',$,'Site',$,$,#40,$,$,.ELEMENT.,$,$,$,$,$);
#3=IFCBUILDING('0b',$,'B',$,$,#40,$,$,.ELEMENT.,$,$,$);
#4=IFCBUILDINGSTOREY('0f',$,'Ground',$,$,#40,$,$,.ELEMENT.,0.);
#5=IFCWALL(')") +
           std::string(wall) + R"(',$,'W',$,$,#40,$,$,$);
#10=IFCRELAGGREGATES('0r1',$,$,$,#1,(#2));
#11=IFCRELAGGREGATES('0r2',$,$,$,#2,(#3));
#12=IFCRELAGGREGATES('0r3',$,$,$,#3,(#4));
#13=IFCRELCONTAINEDINSPATIALSTRUCTURE('0r4',$,$,$,(#5),#4);
#20=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#41,$);
#30=IFCUNITASSIGNMENT((#31));
#31=IFCSIUNIT(*,.LENGTHUNIT.,)" +
           std::string(unit_prefix) + R"(,.METRE.);
#40=IFCLOCALPLACEMENT($,#41);
#41=IFCAXIS2PLACEMENT3D(#42,$,$);
#42=IFCCARTESIANPOINT((0.,0.,0.));
ENDSEC;
END-ISO-10303-21;
)";
}

std::string error_of(const shell::RecordedCall& call) {
    EXPECT_EQ(call.reply.kind, Reply::Kind::error) << call.command << ": " << call.reply.text;
    auto j = Json::parse(call.reply.text, nullptr, false);
    return j.is_string() ? j.get<std::string>() : "<not a JSON string: " + call.reply.text + ">";
}

// The independent reader's report, or none when web-ifc is not installed.
std::optional<Json> oracle(const fs::path& file) {
    const fs::path script = fs::path(tessik::test::paths::source_dir) / "web/oracles/ifc_check.mjs";
    const std::string command =
        "node '" + script.string() + "' '" + file.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    const int status = ::pclose(pipe);
    if (status != 0) return std::nullopt;
    auto j = Json::parse(out, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

class IfcExport : public ::testing::Test {
protected:
    void SetUp() override {
        async_bodies::register_bodies(dispatcher_, shell_.app());
        shell_.install_main_poster();
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
        // Saves land in the scratch folder's "out" without a dialog unless a test asks for one.
        ::setenv(std::string(save_file::SMOKE_ENV).c_str(), "1", 1);
        ::setenv(std::string(save_file::TEST_DIR_ENV).c_str(), (dir_ / "out").c_str(), 1);
        // The program's hub: the exports ask it for each model's edits.
        panel_state::manage(shell_.app());
    }
    void TearDown() override {
        ::unsetenv(std::string(save_file::SMOKE_ENV).c_str());
        ::unsetenv(std::string(save_file::TEST_DIR_ENV).c_str());
        PathRegistry::global().clear();
        panel_state::unmanage(shell_.app());
    }

    // Saves go through the dialog double from now on: it picks `path`, or cancels.
    void use_dialog(std::optional<fs::path> path) {
        ::unsetenv(std::string(save_file::SMOKE_ENV).c_str());
        shell_.set_save_dialog_responder(
            [path](const shell::SaveDialogRequest&) -> shell::SaveDialogResult {
                if (!path) return std::optional<std::string>();
                return std::optional<std::string>(file_uri(*path));
            });
    }

    // A copy of `source` in the scratch folder, opened by the user.
    fs::path opened(const fs::path& source, const std::string& name) {
        const fs::path at = dir_ / name;
        fs::copy_file(source, at);
        PathRegistry::global().record(at, PathSource::opened);
        return at;
    }
    fs::path opened_text(const std::string& text, const std::string& name) {
        const fs::path at = dir_ / name;
        write_file(at, text);
        PathRegistry::global().record(at, PathSource::opened);
        return at;
    }

    std::shared_ptr<const shell::RecordedCall> call(const std::string& command, const Json& args) {
        auto c = shell_.invoke_as(kMain, command, ipc::JsonText{args.dump()});
        EXPECT_TRUE(shell_.run_until([&] { return c->answered; }, std::chrono::seconds(120)));
        shell_.drain();
        return c;
    }

    Json single(const fs::path& path, Json extra = Json::object()) {
        Json args{{"path", path.string()},
                  {"filename", "house.ifc"},
                  {"included", Json::array()},
                  {"description", ""},
                  {"author", ""},
                  {"organization", ""},
                  {"application", ""}};
        args.update(extra);
        return args;
    }
    Json merged(const std::vector<fs::path>& paths, Json extra = Json::object()) {
        Json models = Json::array();
        for (std::size_t i = 0; i < paths.size(); ++i)
            models.push_back({{"path", paths[i].string()},
                              {"id", "m" + std::to_string(i)},
                              {"included", Json::array()}});
        Json args{{"models", models},
                  {"filename", "merged.ifc"},
                  {"description", ""},
                  {"application", ""},
                  {"unitReconciliation", "assume-shared"},
                  {"mergeSites", ""},
                  {"mergeBuildings", ""},
                  {"mergeStoreys", "by-name-then-elevation"},
                  {"dropEmptyContainers", false},
                  // These models are not open in the hub; a test of edits asks for them.
                  {"applyNativeEdits", false}};
        args.update(extra);
        return args;
    }

    // Every name in a folder, so that a stray ".part" or a file that should not be there shows.
    std::vector<std::string> out_names() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_ / "out", ec))
            names.push_back(e.path().filename().string());
        return names;
    }

    ScratchDir dir_;
    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
};

TEST_F(IfcExport, TheSampleHouseIsWrittenWholeAndReadsBackTheSame) {
    if (!fs::exists(test_support::sample_house())) GTEST_SKIP() << "no sample models";
    const fs::path source = opened(test_support::sample_house(), "house.ifc");
    auto c = call("export_ifc_native", single(source, {{"applyNativeEdits", false}}));
    ASSERT_EQ(c->reply.kind, Reply::Kind::json) << c->reply.text;
    const Ordered reply = Ordered::parse(c->reply.text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "bytes", "total", "written", "ms"}));

    const fs::path written = dir_ / "out" / "house.ifc";
    EXPECT_EQ(reply["path"], written.string());
    EXPECT_EQ(out_names(), std::vector<std::string>{"house.ifc"}); // no ".part" left
    const std::string bytes = read_file(written);
    EXPECT_EQ(reply["bytes"].get<std::uint64_t>(), bytes.size());
    EXPECT_GT(reply["total"].get<std::uint64_t>(), 100u);
    EXPECT_EQ(reply["written"], reply["total"]);
    EXPECT_NE(bytes.find("FILE_NAME('house.ifc'"), std::string::npos);

    // Our engine reads the written file back with every record the source had.
    auto again = tessik::exporter::step::export_step_with_stats(bytes, {});
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->stats.records_in_source, reply["total"].get<std::uint64_t>());
    EXPECT_EQ(again->stats.records_written, reply["total"].get<std::uint64_t>());

    auto before = oracle(source);
    auto after = oracle(written);
    if (!before || !after) GTEST_SKIP() << "web-ifc is not installed";
    EXPECT_GT((*before)["elements"].get<long>(), 0);
    EXPECT_EQ((*after)["elements"], (*before)["elements"]);
    EXPECT_EQ((*after)["products"], (*before)["products"]);
}

// Header texts reach the file; empty ones leave the writer's own.
TEST_F(IfcExport, HeaderTextsAreWrittenOnlyWhenGiven) {
    const fs::path source = opened_text(tiny_model("$", "0w"), "t.ifc");
    auto c = call("export_ifc_native", single(source, {{"description", "Checked copy"},
                                                       {"author", "Ana"},
                                                       {"organization", ""},
                                                       {"application", "Quovix 9.1"}}));
    ASSERT_EQ(c->reply.kind, Reply::Kind::json) << c->reply.text;
    const std::string bytes = read_file(dir_ / "out" / "house.ifc");
    EXPECT_NE(bytes.find("Checked copy"), std::string::npos) << bytes.substr(0, 400);
    EXPECT_NE(bytes.find("'Ana'"), std::string::npos) << bytes.substr(0, 400);
    EXPECT_NE(bytes.find("Quovix 9.1"), std::string::npos) << bytes.substr(0, 400);
}

// Each refusal answers its text and leaves the output folder as it was.
TEST_F(IfcExport, RefusalsSaveNothing) {
    const fs::path tiny = opened_text(tiny_model("$", "0w"), "t.ifc");
    const fs::path gone = opened_text(tiny_model("$", "0w"), "gone.ifc");
    fs::remove(gone);
    const fs::path unopened = dir_ / "never.ifc";
    write_file(unopened, tiny_model("$", "0w"));
    const fs::path empty = opened_text(
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('e','',(''),(''),'','',"
        "'');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n",
        "empty.ifc");

    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"export_ifc_native", single(tiny, {{"included", {5}}}),
         std::string(export_native::FILTERED_REFUSED)},
        {"export_ifc_native", single(gone), "read error: No such file or directory"},
        {"export_ifc_native", single(unopened), path_not_allowed(unopened)},
        {"export_ifc_native", single(empty), std::string(export_native::NOTHING_WRITTEN)},
        // IFC2X3 requires an owner history the model does not have.
        {"export_ifc_native", single(tiny, {{"schema", "IFC2X3"}}),
         std::string(export_native::CONVERSION_REFUSED)},
        {"export_ifc_merged_native", merged({tiny}), "merged export needs at least two models"},
        {"export_ifc_merged_native", merged({}), "merged export needs at least two models"},
        {"export_ifc_merged_native",
         merged({tiny, tiny},
                {{"models",
                  {{{"path", tiny.string()}, {"id", "a"}, {"included", Json::array()}},
                   {{"path", tiny.string()}, {"id", "b"}, {"included", {5}}}}}}),
         std::string(export_native::FILTERED_REFUSED)},
        {"export_ifc_merged_native", merged({tiny, gone}),
         "read error (" + gone.string() + "): No such file or directory"},
        {"export_ifc_merged_native", merged({tiny, unopened}), path_not_allowed(unopened)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        auto reply = call(c.command, c.args);
        EXPECT_EQ(error_of(*reply), c.error);
        EXPECT_TRUE(out_names().empty()) << ::testing::PrintToString(out_names());
    }
}

// The subset refusal does not wait for the export lock; a whole export does.
TEST_F(IfcExport, TheSubsetRefusalAnswersWhileAnotherExportHoldsTheLock) {
    const fs::path tiny = opened_text(tiny_model("$", "0w"), "t.ifc");
    std::optional<export_native::ExportGuard> held(std::in_place);
    auto refused = call("export_ifc_native", single(tiny, {{"included", {5}}}));
    EXPECT_EQ(error_of(*refused), export_native::FILTERED_REFUSED);

    auto waiting = shell_.invoke_as(kMain, "export_ifc_native", ipc::JsonText{single(tiny).dump()});
    // Give the body time to reach the lock; it must not answer while the lock is held.
    shell_.run_until([&] { return waiting->answered; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(waiting->answered);
    held.reset();
    ASSERT_TRUE(shell_.run_until([&] { return waiting->answered; }, std::chrono::seconds(60)));
    EXPECT_EQ(waiting->reply.kind, Reply::Kind::json) << waiting->reply.text;
}

// A cancelled dialog or a write that fails leaves the target and its folder as they were.
TEST_F(IfcExport, ACancelledOrFailedSaveLeavesTheTargetUnchanged) {
    const fs::path tiny = opened_text(tiny_model("$", "0w"), "t.ifc");
    const fs::path target = dir_ / "kept.ifc";
    write_file(target, "the previous export");
    const auto names = dir_.names();

    use_dialog(std::nullopt);
    EXPECT_EQ(error_of(*call("export_ifc_native", single(tiny))), "SAVE_CANCELLED");
    EXPECT_EQ(error_of(*call("export_ifc_merged_native", merged({tiny, tiny}))), "SAVE_CANCELLED");
    EXPECT_EQ(read_file(target), "the previous export");
    EXPECT_EQ(dir_.names(), names);
    EXPECT_EQ(shell_.save_dialogs().size(), 2u);
    EXPECT_EQ(shell_.save_dialogs()[0].file_name, "house.ifc");

    // A folder in the target's place is refused by the write; nothing is left beside it.
    const fs::path folder = dir_ / "folder.ifc";
    fs::create_directory(folder);
    use_dialog(folder);
    const std::string error = error_of(*call("export_ifc_native", single(tiny)));
    EXPECT_TRUE(error.starts_with(save_file::SAVE_ERROR_PREFIX)) << error;
    EXPECT_TRUE(fs::is_directory(folder));
    auto after = dir_.names();
    EXPECT_EQ(after.size(), names.size() + 1) << ::testing::PrintToString(after);

    // The dialog's pick replaces the old file only when the export succeeds.
    use_dialog(target);
    auto saved = call("export_ifc_native", single(tiny));
    ASSERT_EQ(saved->reply.kind, Reply::Kind::json) << saved->reply.text;
    EXPECT_EQ(Json::parse(saved->reply.text)["path"], target.string());
    EXPECT_NE(read_file(target).find("IFCWALL"), std::string::npos);
}

// A confirmed deletion is written into the export unless the page asks for the source as it is.
TEST_F(IfcExport, TheModelsEditsAreWrittenUnlessLeftOut) {
    const fs::path tiny = opened_text(tiny_model("$", "0w"), "t.ifc");
    auto state = panel_state::shared_state(shell_.app());
    ASSERT_TRUE(state);
    const auto registered = state->with_hub([&](panel_state::StateHub& hub) {
        return hub.register_model(tiny.string(), "tiny", 0.01, 100, false);
    });
    ASSERT_TRUE(registered.has_value()) << registered.error();
    state->with_hub([&](panel_state::StateHub& hub) {
        const panel_state::ElementId deleted[] = {registered->record.offset + 5};
        hub.edit_log().mark_deleted(deleted);
    });
    const fs::path target = dir_ / "edited.ifc";
    use_dialog(target);
    for (const Json& apply : {Json(nullptr), Json(true), Json(false)}) {
        SCOPED_TRACE(apply.dump());
        auto reply = call("export_ifc_native", single(tiny, {{"applyNativeEdits", apply}}));
        ASSERT_EQ(reply->reply.kind, Reply::Kind::json) << reply->reply.text;
        const bool kept = apply == Json(false);
        EXPECT_EQ(read_file(target).find("#5=IFCWALL") != std::string::npos, kept);
    }
    // A merge applies each model's own log; the model the log does not touch keeps its wall.
    const fs::path other = opened_text(tiny_model("$", "1w"), "u.ifc");
    Json both = merged({tiny, other});
    both["models"][0]["id"] = registered->record.id;
    both["models"][1]["id"] = "";
    both["applyNativeEdits"] = true;
    auto merged_reply = call("export_ifc_merged_native", both);
    ASSERT_EQ(merged_reply->reply.kind, Reply::Kind::json) << merged_reply->reply.text;
    const std::string out = read_file(target);
    EXPECT_EQ(out.find("IFCWALL('0w'"), std::string::npos);
    EXPECT_NE(out.find("IFCWALL('1w'"), std::string::npos);
}

TEST_F(IfcExport, MergeModesAreReadFromTheirTextsExactly) {
    struct Case {
        std::string text;
        std::uint8_t unit, container, storey;
    };
    const std::vector<Case> cases = {
        {"normalize", 1, 2, 2},
        {"assume-shared", 2, 2, 2},
        {"", 0, 2, 2},
        {"Normalize", 0, 2, 2},
        {"single", 0, 0, 2},
        {"by-name", 0, 1, 0},
        {"by-elevation", 0, 2, 1},
        {"by-name-then-elevation", 0, 2, 2},
        {"By-Name", 0, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(export_native::unit_mode(c.text), c.unit);
        EXPECT_EQ(export_native::container_mode(c.text), c.container);
        EXPECT_EQ(export_native::storey_mode(c.text), c.storey);
    }
}

// The header line that carries the time of writing, taken out so two exports compare.
std::string without_time(std::string text) {
    const auto at = text.find("FILE_NAME(");
    if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
    return text;
}

TEST_F(IfcExport, MergesRefuseARescaleAndOtherwiseWriteBothModels) {
    const fs::path metres = opened_text(tiny_model("$", "0wa"), "metres.ifc");
    const fs::path millimetres = opened_text(tiny_model(".MILLI.", "0wb"), "mm.ifc");

    auto refused = call("export_ifc_merged_native",
                        merged({millimetres, metres}, {{"unitReconciliation", "normalize"}}));
    EXPECT_EQ(error_of(*refused), export_native::UNIT_RESCALE_REQUIRED);
    EXPECT_TRUE(out_names().empty());

    auto c = call("export_ifc_merged_native", merged({millimetres, metres}));
    ASSERT_EQ(c->reply.kind, Reply::Kind::json) << c->reply.text;
    const Ordered reply = Ordered::parse(c->reply.text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"path", "bytes", "models", "written", "federatedModelCount",
                                        "droppedContainerCount", "warnings", "ms"}));
    EXPECT_EQ(reply["models"], 2);
    const std::string by_default = read_file(dir_ / "out" / "merged.ifc");
    EXPECT_EQ(reply["bytes"].get<std::uint64_t>(), by_default.size());
    EXPECT_NE(by_default.find("'0wa'"), std::string::npos);
    EXPECT_NE(by_default.find("'0wb'"), std::string::npos);
    EXPECT_EQ(out_names(), std::vector<std::string>{"merged.ifc"});

    auto empty_storeys =
        call("export_ifc_merged_native", merged({millimetres, metres}, {{"mergeStoreys", ""}}));
    ASSERT_EQ(empty_storeys->reply.kind, Reply::Kind::json) << empty_storeys->reply.text;
    EXPECT_EQ(without_time(read_file(dir_ / "out" / "merged.ifc")), without_time(by_default));
}

TEST_F(IfcExport, TheSampleHouseMergedWithAMetreModelNeedsARescale) {
    const fs::path metre_sample = test_support::shared_ifc_dir() / "real-models" /
                                  "ISSUE_171_IfcSurfaceCurveSweptAreaSolid.ifc";
    if (!fs::exists(test_support::sample_house()) || !fs::exists(metre_sample))
        GTEST_SKIP() << "no sample models";
    const fs::path house = opened(test_support::sample_house(), "house.ifc");
    const fs::path other = opened(metre_sample, "other.ifc");
    auto refused = call("export_ifc_merged_native",
                        merged({house, other}, {{"unitReconciliation", "normalize"}}));
    EXPECT_EQ(error_of(*refused), export_native::UNIT_RESCALE_REQUIRED);
    EXPECT_TRUE(out_names().empty());

    auto shared = call("export_ifc_merged_native", merged({house, other}));
    ASSERT_EQ(shared->reply.kind, Reply::Kind::json) << shared->reply.text;
    auto a = oracle(house), b = oracle(other), m = oracle(dir_ / "out" / "merged.ifc");
    if (!a || !b || !m) GTEST_SKIP() << "web-ifc is not installed";
    EXPECT_GT((*b)["elements"].get<long>(), 0);
    EXPECT_EQ((*m)["elements"].get<long>(),
              (*a)["elements"].get<long>() + (*b)["elements"].get<long>());
}

} // namespace
} // namespace quovix
