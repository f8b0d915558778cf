// The asynchronous command bodies as a page meets them: calls go through the shell's test double
// and the dispatcher into the bodies. The stand-ins of features not built yet record what they
// were given; the built modules run for real, over a small model, a glTF file and an IFCX
// composer's answer made here, a renderer of the test's own and caches that note their clears.
// The test reads what each operation was given and what the page's promise settles with.
#include "models/geometry_stream/streaming.hpp"
#include "app/async_bodies/async_bodies.hpp"
#include "app/async_bodies/seams.hpp"
#include "base/call_record/call_record.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/ipc/stand_ins.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/native_demesh/native_demesh.hpp"
#include "models/native_files/open_queue.hpp"
#include "models/native_ifcx/stack_summary.hpp"
#include "models/native_model/commands.hpp"
#include "models/native_model/native_model.hpp"
#include "models/native_store/store.hpp"
#include "state/native_bcf/store.hpp"
#include "state/native_edits/edits.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/renderer_settings/caches.hpp"
#include "system/shell/test_shell.hpp"
#include "viewer/native_renderer/api.hpp"
#include "viewer/native_renderer/records.hpp"
#include "../support/native_glb_support.hpp"
#include "../support/native_store_reader.hpp"
#include "../support/view_renderer_fake.hpp"

#include <tessik/core/parser/header.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <string>

namespace quovix {
namespace {

namespace fs = std::filesystem;
using async_bodies::Json;
using Answer = async_bodies::Result<async_bodies::seams::Outcome>;
using ipc::Reply;
namespace seams = async_bodies::seams;
namespace api = native_renderer::api;

const ipc::Caller kMain{"main", "main", "quovix", true};
// A native viewer panel is a child web view, hence no calling window.
const ipc::Caller kChildPanel{"native-renderer-left", "native-renderer", "quovix", true};
const ipc::Caller kSettingsWindow{"native-settings", "native-settings", "quovix", true};

constexpr std::string_view kNotRunning = "native renderer renderer is not running";

// A wall placed by a chain of geometry records, a door, and two property sets over them.
constexpr std::string_view kModel = R"(ISO-10303-21;
HEADER;
FILE_DESCRIPTION((''),'2;1');
FILE_NAME('m.ifc','',(''),(''),'','','');
FILE_SCHEMA(('IFC4'));
ENDSEC;
DATA;
#1=IFCWALL('w1',$,'Wall A',$,$,#20,$,'T-1',.SOLIDWALL.);
#2=IFCDOOR('d1',$,'Door',$,$,$,$,'D-1',$,$,$,$,$);
#10=IFCPROPERTYSINGLEVALUE('Width',$,IFCLENGTHMEASURE(2.5),$);
#11=IFCPROPERTYSINGLEVALUE('Height',$,IFCLENGTHMEASURE(3.),$);
#12=IFCPROPERTYSINGLEVALUE('Width',$,IFCLENGTHMEASURE(7.),$);
#13=IFCPROPERTYSET('s1',$,'Pset_A',$,(#10,#11));
#14=IFCPROPERTYSET('s2',$,'Pset_B',$,(#12));
#15=IFCRELDEFINESBYPROPERTIES('r1',$,$,$,(#1),#13);
#16=IFCRELDEFINESBYPROPERTIES('r2',$,$,$,(#1,#2),#14);
#20=IFCLOCALPLACEMENT($,#21);
#21=IFCAXIS2PLACEMENT3D(#22,$,$);
#22=IFCCARTESIANPOINT((0.,0.,0.));
ENDSEC;
END-ISO-10303-21;
)";

std::string error_of(const shell::RecordedCall& call) {
    EXPECT_EQ(call.reply.kind, Reply::Kind::error) << call.command << ": " << call.reply.text;
    auto j = Json::parse(call.reply.text, nullptr, false);
    return j.is_string() ? j.get<std::string>() : "<not a JSON string: " + call.reply.text + ">";
}

seams::Outcome json_outcome(Json value) {
    return std::make_shared<const Json>(std::move(value));
}

// ---- The data service's payloads, read back as short texts -----------------------------------

Json malformed_if(const test_support::PayloadReader& r, Json out) {
    return r.ok() && r.at_end() ? out : Json("<malformed payload>");
}

// Entity text and closures: "ID KEYWORD" per record, in payload order.
Json entity_records(const ipc::Bytes& bytes) {
    test_support::PayloadReader r(bytes);
    Json out = Json::array();
    for (std::uint32_t i = 0, n = r.u32(); i < n && r.ok(); ++i) {
        const std::uint32_t id = r.u32();
        (void)r.u64(); // where the record starts
        const std::uint32_t length = r.u32();
        const std::string keyword = r.string();
        (void)r.bytes(length);
        out.push_back(std::to_string(id) + " " + keyword);
    }
    return malformed_if(r, std::move(out));
}

// Property rows: "ENTITY SET.NAME=TEXT".
Json property_rows(const ipc::Bytes& bytes) {
    test_support::PayloadReader r(bytes);
    Json out = Json::array();
    for (std::uint32_t i = 0, n = r.u32(); i < n && r.ok(); ++i) {
        const std::uint32_t entity = r.u32();
        (void)r.u32(); // the set's record
        (void)r.u8();  // flags
        (void)r.u8();  // value kind
        (void)r.f64(); // value
        const std::string set = r.string();
        const std::string name = r.string();
        out.push_back(std::to_string(entity) + " " + set + "." + name + "=" + r.string());
    }
    return malformed_if(r, std::move(out));
}

// The catalogue: "SET.NAME", a quantity marked so.
Json catalog_entries(const ipc::Bytes& bytes) {
    test_support::PayloadReader r(bytes);
    Json out = Json::array();
    for (std::uint32_t i = 0, n = r.u32(); i < n && r.ok(); ++i) {
        const bool quantity = r.u8() == 1;
        const std::string set = r.string();
        out.push_back(set + "." + r.string() + (quantity ? " (quantity)" : ""));
    }
    return malformed_if(r, std::move(out));
}

// Attribute strings: "ID TEXT".
Json attribute_strings(const ipc::Bytes& bytes) {
    test_support::PayloadReader r(bytes);
    Json out = Json::array();
    for (std::uint32_t i = 0, n = r.u32(); i < n && r.ok(); ++i) {
        const std::uint32_t id = r.u32();
        out.push_back(std::to_string(id) + " " + r.string());
    }
    return malformed_if(r, std::move(out));
}

// The entity store: its magic and version, and "ID TYPE" per entity record.
Json store_entities(const ipc::Bytes& bytes) {
    const auto store = test_support::read_store(bytes);
    if (!store) return "<malformed payload>";
    Json entities = Json::array();
    for (const auto& e : store->entities)
        entities.push_back(std::to_string(e.id) + " " + e.type_name);
    return {{"magic", store->magic == native_store::STORE_MAGIC},
            {"version", store->version},
            {"entities", std::move(entities)}};
}

const Json kBcfStored{{"version", 1},
                      {"author", "a@example.com"},
                      {"views", {{{"id", "v1"}, {"title", "View 1"}, {"viewpoint", Json::object()}}}}};

class AsyncBodies : public ::testing::Test {
protected:
    void SetUp() override {
        seams::reset();
        api::testing::reset();
        // The cache clear's body reaches the caches: these keep away from the user's and note
        // which were cleared, and with which application handle.
        auto caches = renderer_settings::testing::inert_caches();
        caches.clear_webview = [this](shell::App& app) {
            note_cache(&app == &shell_.app() ? "webview" : "webview of another application");
        };
        caches.clear_native = [this] { note_cache("native"); };
        caches.clear_scan = [this] { note_cache("scan"); };
        renderer_settings::set_caches(caches);
        // The IFCX composer's answer: what it was asked for, and a metadata object naming it.
        native_ifcx::testing::set_open_layers_answer(
            [this](const std::string& path, const std::vector<panel_state::IfcxLayer>& layers)
                -> std::expected<std::shared_ptr<const native_ifcx::StackSummary>, std::string> {
                std::string asked = path;
                for (const auto& l : layers)
                    asked +=
                        " " + l.id + ":" + l.path + ":" + l.name + (l.enabled ? ":on" : ":off");
                {
                    std::lock_guard lock(mutex_);
                    composed_.push_back(asked);
                }
                auto summary = std::make_shared<native_ifcx::StackSummary>();
                summary->metadata = {{"composed", path}, {"layers", layers.size()}};
                return summary;
            });
        geometry_stream::testing::reset_streams();
        // The saved-views document lives in the test's own folder, with one document stored.
        make_dir();
        ::setenv(std::string(native_bcf::TEST_SETTINGS_FILE_ENV).c_str(),
                 (dir_ / "settings.json").c_str(), 1);
        std::ofstream(dir_ / native_bcf::FILE_NAME, std::ios::binary) << kBcfStored.dump();
        async_bodies::register_bodies(dispatcher_, shell_.app());
        shell_.install_main_poster();
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
    }
    void TearDown() override {
        ::unsetenv(std::string(native_bcf::TEST_SETTINGS_FILE_ENV).c_str());
        seams::reset();
        api::testing::reset();
        renderer_settings::set_caches(std::nullopt);
        native_ifcx::testing::set_open_layers_answer({});
        native_store::testing::set_store_reader({});
        geometry_stream::testing::reset_streams();
        PathRegistry::global().clear();
        panel_state::unmanage(shell_.app());
        if (!model_.empty())
            while (native_model::acquires(model_)) native_model::native_model_close(model_);
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // The small model, written and opened in the model registry as the page's open does, and
    // recorded as a file the user opened.
    const std::string& open_model() {
        make_dir();
        model_ = (dir_ / "m.ifc").string();
        std::ofstream(model_, std::ios::binary) << kModel;
        EXPECT_TRUE(native_model::acquire(model_));
        PathRegistry::global().record(model_, PathSource::opened);
        return model_;
    }
    // Paths the composer's stand-in is asked for, recorded as opened: the IFCX command refuses
    // any other before the composer sees it.
    static void allow(std::initializer_list<std::string_view> paths) {
        for (auto p : paths) PathRegistry::global().record(std::string(p), PathSource::opened);
    }
    // A glTF file of one mesh with one primitive, recorded as opened.
    std::string gltf() {
        make_dir();
        glb_test::Builder b;
        b.mesh(b.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0}));
        b.scene({b.node({{"mesh", 0}, {"name", "Chair"}})});
        const fs::path path = dir_ / "chair.gltf";
        std::ofstream(path, std::ios::binary) << b.embedded();
        PathRegistry::global().record(path, PathSource::opened);
        return path.string();
    }

    // What the built modules saw since the last forget(): the caches cleared, the calls the
    // renderer's interface noted and the IFCX stacks composed; only those that saw something.
    Json seen() {
        Json out = Json::object();
        std::lock_guard lock(mutex_);
        if (!cleared_.empty()) out["caches"] = cleared_;
        if (!composed_.empty()) out["ifcx"] = composed_;
        if (auto calls = api::calls(); !calls.empty()) out["renderer"] = calls;
        return out;
    }
    // seen() with the screenshot's randomly named capture folder as "quovix-automation-*".
    Json seen_comparable() {
        static const std::regex capture_folder("quovix-automation-[A-Za-z0-9]{6}");
        Json got = seen();
        if (got.contains("renderer"))
            for (auto& line : got["renderer"])
                line = std::regex_replace(line.get<std::string>(), capture_folder,
                                          "quovix-automation-*");
        return got;
    }
    void forget() {
        seams::reset();
        api::clear_calls();
        std::lock_guard lock(mutex_);
        cleared_.clear();
        composed_.clear();
    }
    // How many operations a call reached: the stand-ins' recorded calls and the built modules
    // that saw it.
    std::size_t reached() { return seams::calls().size() + seen().size(); }

    std::shared_ptr<const shell::RecordedCall> start(const std::string& command, std::string json,
                                                     ipc::Caller caller = kMain) {
        return shell_.invoke_as(std::move(caller), command, ipc::JsonText{std::move(json)});
    }
    std::shared_ptr<const shell::RecordedCall>
    settle(std::shared_ptr<const shell::RecordedCall> c) {
        EXPECT_TRUE(shell_.run_until([&] { return c->answered; })) << c->command;
        shell_.drain();
        EXPECT_EQ(c->replies, 1) << c->command;
        return c;
    }
    std::shared_ptr<const shell::RecordedCall> call(const std::string& command, std::string json,
                                                    ipc::Caller caller = kMain) {
        return settle(start(command, std::move(json), std::move(caller)));
    }
    std::string error(const std::string& command, std::string json, ipc::Caller caller = kMain) {
        return error_of(*call(command, std::move(json), std::move(caller)));
    }

    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;

private:
    void make_dir() {
        if (!dir_.empty()) return;
        dir_ = fs::temp_directory_path() /
               ("quovix-async-bodies-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void note_cache(std::string which) {
        std::lock_guard lock(mutex_);
        cleared_.push_back(std::move(which));
    }

    fs::path dir_;
    std::string model_;
    std::mutex mutex_;
    std::vector<std::string> cleared_;
    std::vector<std::string> composed_;
};

// What a call settles with: a JSON value, bytes (or, with `decode`, what they read as), or an
// error text.
struct Expect {
    Reply::Kind kind;
    Json json = nullptr;
    ipc::Bytes bytes = {};
    std::string error = {};
    Json (*decode)(const ipc::Bytes&) = nullptr;
};
Expect json_reply(Json j) {
    return {Reply::Kind::json, std::move(j)};
}
Expect bytes_reply(ipc::Bytes b) {
    return {Reply::Kind::bytes, nullptr, std::move(b)};
}
Expect payload_reply(Json (*decode)(const ipc::Bytes&), Json read) {
    return {Reply::Kind::bytes, std::move(read), {}, {}, decode};
}
Expect error_reply(std::string_view text) {
    return {Reply::Kind::error, nullptr, {}, std::string(text)};
}

struct Case {
    std::string command;
    Json args;             // the call's argument object
    std::string operation; // the stand-in it must reach, once; empty for a built module
    Json recorded;         // what the stand-in must have been given
    bool gets_app;         // whether the stand-in is passed the application handle
    Json seen;             // what the built modules saw of it (AsyncBodies::seen)
    Expect reply;          // the answer as the page receives it
};

// A command whose feature is not built yet: its stand-in records the call.
[[maybe_unused]] Case stand_in(std::string command, Json args, std::string operation, Json recorded, bool gets_app,
              Expect reply) {
    return {std::move(command), std::move(args), std::move(operation), std::move(recorded),
            gets_app,           Json::object(),  std::move(reply)};
}
// A command of a built module: nothing is recorded, the module's own effects show.
Case built(std::string command, Json args, Json seen, Expect reply) {
    return {std::move(command), std::move(args), "", nullptr, false,
            std::move(seen),    std::move(reply)};
}

const ipc::Bytes kNoEntries{0, 0, 0, 0};

// A row or more per command. For a built module the rows differ in one argument at a time where
// the module's answer shows it, so that an argument the body dropped or renamed fails a row.
std::vector<Case> every_command(const std::string& model, const std::string& gltf) {
    const Json layer_off{{"id", "l1"}, {"path", "/m/b.ifcx"}, {"name", "B"}, {"enabled", false}};
    const Json layer_on{{"id", "l2"}, {"path", "/m/c.ifcx"}, {"name", "C"}, {"enabled", true}};
    const Json merged_args{{"models",
                            {{{"path", "/m/a.ifc"}, {"id", "a"}, {"included", Json::array()}},
                             {{"path", "/m/b.ifc"}, {"id", "b"}, {"included", Json::array()}}}},
                           {"filename", "merged.ifc"},
                           {"schema", "IFC4"},
                           {"description", "d"},
                           {"application", "app"},
                           {"unitReconciliation", "normalize"},
                           {"mergeSites", ""},
                           {"mergeBuildings", "single"},
                           {"mergeStoreys", "by-elevation"},
                           {"dropEmptyContainers", true},
                           {"applyNativeEdits", false}};
    Json merged_one = merged_args;
    merged_one["models"].erase(1);
    const Json ifc_args{
        {"path", "/m/a.ifc"}, {"filename", "a.ifc"},       {"included", Json::array()},
        {"modelId", "a"},     {"applyNativeEdits", false}, {"description", "d"},
        {"author", "au"},     {"organization", "org"},     {"application", "app"}};
    Json ifc_subset = ifc_args;
    ifc_subset["included"] = {1};
    // Without edits applied the edit history is not asked (this test runs no shared state), so
    // the body meets the path rule first.
    const Json glb_args{{"path", "/m/a.ifc"},
                        {"filename", "a.glb"},
                        {"hidden", {3, 4}},
                        {"lit", true},
                        {"emissive", false},
                        {"applyNativeEdits", false}};
    const Json pose{{"version", 1},
                    {"coordinateSpace", "ifc-local-z-up"},
                    {"eye", {10, 0, 2}},
                    {"target", {0, 0, 0}},
                    {"projection", "perspective"},
                    {"verticalFovRadians", 0.8},
                    {"viewport", {{"width", 800}, {"height", 600}}}};
    Json pose_two = pose;
    pose_two["version"] = 2;
    const Json slot_tag{{"keyword", "IFCWALL"}, {"index", 7}, {"rejectEnum", false}};
    const Json door_tag{{"keyword", "IFCDOOR"}, {"index", 7}, {"rejectEnum", false}};
    const Json wall_type{{"keyword", "IFCWALL"}, {"index", 8}, {"rejectEnum", false}};
    Json wall_type_no_enum = wall_type;
    wall_type_no_enum["rejectEnum"] = true;
    const auto renderer = [](std::string line) { return Json{{"renderer", {std::move(line)}}}; };
    const Json none = Json::object();

    return {
        // The webview's cache is cleared with the application handle the bodies were given.
        built("renderer_geometry_cache_clear", {{"scope", "ifc"}},
              {{"caches", {"webview", "native"}}}, json_reply(nullptr)),
        built("renderer_geometry_cache_clear", {{"scope", "scans"}}, {{"caches", {"scan"}}},
              json_reply(nullptr)),
        // The composer gets the path and every field of every layer, in order.
        built("native_ifcx_metadata", {{"path", "/m/a.ifcx"}, {"layers", {layer_off, layer_on}}},
              {{"ifcx", {"/m/a.ifcx l1:/m/b.ifcx:B:off l2:/m/c.ifcx:C:on"}}},
              json_reply({{"composed", "/m/a.ifcx"}, {"layers", 2}})),
        // The glTF reader reads the file the user opened; a path no user action gave is refused
        // before it reads.
        built("native_glb_metadata", {{"path", gltf}}, none,
              json_reply(Json::array({{{"expressId", 1},
                                       {"globalId", ""},
                                       {"hasGeometry", true},
                                       {"name", "Chair"},
                                       {"type", "IfcBuildingElementProxy"}}}))),
        built("native_glb_metadata", {{"path", "/m/a.glb"}}, none,
              error_reply(path_not_allowed("/m/a.glb"))),
        // The capture is asked for in a private folder of its own; the recording renderer
        // writes no file, so the read's error comes back.
        built("automation_screenshot", {{"maxSide", 640}},
              {{"renderer",
                {"screenshot " + (fs::temp_directory_path() / "quovix-automation-*" / "capture.png").string()}}},
              error_reply("No such file or directory (os error 2)")),
        // The file reads are real too: a path no user action gave is refused.
        built("read_ifc_bytes", {{"path", "/m/a.ifc"}}, none,
              error_reply(path_not_allowed("/m/a.ifc"))),
        // A closure follows the wall to its placement only when geometry is asked for; an id
        // without a record (here the largest) adds nothing; no flag means none.
        built("native_entity_closure",
              {{"path", model}, {"ids", {2, 1, 4294967295u}}, {"geometry", true}}, none,
              payload_reply(entity_records, {"2 IFCDOOR", "1 IFCWALL", "20 IFCLOCALPLACEMENT",
                                             "21 IFCAXIS2PLACEMENT3D", "22 IFCCARTESIANPOINT"})),
        built("native_entity_closure", {{"path", model}, {"ids", {1}}, {"geometry", false}}, none,
              payload_reply(entity_records, {"1 IFCWALL"})),
        built("native_entity_closure", {{"path", model}, {"ids", {1}}}, none,
              payload_reply(entity_records, {"1 IFCWALL"})),
        built("native_entity_closure", {{"path", "/m/a.ifc"}, {"ids", {1}}}, none,
              error_reply("native model not open: /m/a.ifc")),
        // The records in the order asked, twice when asked twice; an empty list is passed on as
        // it is.
        built("native_entity_text", {{"path", model}, {"ids", {2, 1, 2}}}, none,
              payload_reply(entity_records, {"2 IFCDOOR", "1 IFCWALL", "2 IFCDOOR"})),
        built("native_entity_text", {{"path", model}, {"ids", Json::array()}}, none,
              bytes_reply(kNoEntries)),
        built("native_entity_text", {{"path", "/m/a.ifc"}, {"ids", {1}}}, none,
              error_reply("native model not open: /m/a.ifc")),
        // The store of the model the user opened; a path the user never opened is refused
        // before anything is mapped.
        built("get_native_store", {{"path", model}}, none,
              payload_reply(store_entities, {{"magic", true},
                                             {"version", native_store::STORE_VERSION},
                                             {"entities", {"1 IfcWall", "2 IfcDoor"}}})),
        built("get_native_store", {{"path", "/m/a.ifc"}}, none,
              error_reply("native model refused: /m/a.ifc was not opened")),
        // The exports read only files the user opened; a subset is refused before anything
        // else, and so is a merge of fewer than two models.
        built("export_ifc_merged_native", merged_args, none,
              error_reply(path_not_allowed("/m/a.ifc"))),
        built("export_ifc_merged_native", merged_one, none,
              error_reply("merged export needs at least two models")),
        built("export_ifc_native", ifc_args, none, error_reply(path_not_allowed("/m/a.ifc"))),
        built("export_ifc_native", ifc_subset, none,
              error_reply("Native filtered IFC export does not yet preserve inverse properties, "
                          "quantities and spatial hierarchy. Use the bounded WebView route or "
                          "export the whole source model; no artifact was saved.")),
        // The GLB export reads its source only when the user opened it.
        built("export_glb_native", glb_args, none, error_reply(path_not_allowed("/m/a.ifc"))),
        // No model is registered, so no id belongs to one; the level is checked only once a
        // model is being simplified.
        built("native_demesh", {{"ids", {-5, 9007199254740993LL}}, {"level", 255}}, none,
              error_reply("Element is no longer loaded")),
        built("native_demesh", {{"ids", Json::array()}, {"level", 9}}, none,
              json_reply(Json::array())),
        // The edit state lives in the hub, which this shell has none of; the test below gives it
        // one.
        built("native_edit_apply", {{"revision", 3}, {"snapshot", {{"a", {1}}}}}, none,
              error_reply(panel_state::NO_HUB)),
        built("native_delete_request", {{"ids", {4}}}, none, error_reply(panel_state::NO_HUB)),
        // The pose is decoded and checked, then the sender needs the viewer window, and there is
        // none; a pose of another version is refused by the checks.
        built("native_spike_camera_pose_set", {{"pose", pose}}, renderer("camera_pose_set"),
              error_reply(api::APP_NOT_RUNNING)),
        built("native_spike_camera_pose_set", {{"pose", pose_two}}, renderer("camera_pose_set"),
              error_reply(native_renderer::POSE_VERSION)),
        // The scene reaches the renderer, which takes it. A JSON argument may be null: the key
        // is there, and the decoder refuses the value before anything is sent.
        built("native_bcf_apply",
              {{"scene", {{"camera", pose}, {"lines", {{0, 0, 0}, {1, 0, 0}}}}}},
              renderer("bcf_apply"), json_reply(nullptr)),
        built("native_bcf_apply", {{"scene", nullptr}}, none,
              error_reply("expected a BCF scene object")),
        built("native_bcf_capture", Json::object(), renderer("bcf_capture"),
              json_reply({{"origin", {1.5, -2, 0}}})),
        // The store's own refusal comes before anything touches the disk; a read answers what
        // the test's folder holds.
        built("native_bcf_document_set", {{"document", {{"version", "3.0"}}}}, none,
              error_reply(native_bcf::INVALID_DOCUMENT)),
        built("native_bcf_document_get", Json::object(), none, json_reply(kBcfStored)),
        // The renderer's table comes back as bytes.
        built("native_element_geometry", {{"model", 2}}, renderer("element_geometry 2"),
              bytes_reply({1, 0, 0, 0, 0, 0, 0, 0})),
        built("read_ifc_chunk", {{"path", "/m/a.ifc"}, {"offset", 10}, {"len", 0}}, none,
              error_reply(path_not_allowed("/m/a.ifc"))),
        // The streaming module is real as well.
        built("get_native_geometry_cache_packed_shard", {{"cacheKey", "k1"}, {"shardIndex", 3}},
              none, error_reply("no cache entry for k1")),
        built("get_geometry_streaming_from_path",
              {{"path", "/m/a.ifc"}, {"cacheKey", "k1"}, {"preferPackedShards", true}}, none,
              error_reply(path_not_allowed("/m/a.ifc"))),
        // Three bytes that are no exchange structure hold no model: the engine's reason.
        built("get_geometry", {{"buffer", {73, 83, 79}}}, none,
              error_reply(tessik::core::parser::header::describe(
                  tessik::core::parser::header::StructureFault::NotExchangeStructure))),
        // Keyword, position and the enumeration filter each pick what is collected.
        built("native_attribute_strings", {{"path", model}, {"slots", {slot_tag, door_tag}}}, none,
              payload_reply(attribute_strings, {"1 T-1", "2 D-1"})),
        built("native_attribute_strings", {{"path", model}, {"slots", {wall_type}}}, none,
              payload_reply(attribute_strings, {"1 .SOLIDWALL."})),
        built("native_attribute_strings", {{"path", model}, {"slots", {wall_type_no_enum}}}, none,
              payload_reply(attribute_strings, Json::array())),
        built("native_property_catalog", {{"path", model}}, none,
              payload_reply(catalog_entries, {"Pset_A.Width", "Pset_A.Height", "Pset_B.Width"})),
        built("native_property_catalog", {{"path", "/m/a.ifc"}}, none,
              error_reply("native model not open: /m/a.ifc")),
        // The name and the set each narrow the rows.
        built("native_property_rows", {{"path", model}, {"name", "Width"}}, none,
              payload_reply(property_rows,
                            {"1 Pset_A.Width=2.5", "1 Pset_B.Width=7", "2 Pset_B.Width=7"})),
        built("native_property_rows", {{"path", model}, {"name", "width"}, {"set", " pset_b "}},
              none, payload_reply(property_rows, {"1 Pset_B.Width=7", "2 Pset_B.Width=7"})),
        built("native_property_rows", {{"path", model}, {"name", ""}, {"set", "Pset_A"}}, none,
              payload_reply(property_rows, {"1 Pset_A.Width=2.5", "1 Pset_A.Height=3"})),
    };
}

TEST_F(AsyncBodies, EveryCommandReachesItsOperationWithItsArgumentsAndRepliesItsResult) {
    const std::string model = open_model();
    const std::string chair = gltf();
    allow({"/m/a.ifcx", "/m/b.ifcx", "/m/c.ifcx"});
    view_test::ViewRenderer renderer;
    std::set<std::string> covered;
    for (const Case& c : every_command(model, chair)) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        forget();
        covered.insert(c.command);
        auto reply = call(c.command, c.args.dump());

        auto calls = seams::calls();
        if (c.operation.empty()) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].operation, c.operation);
            EXPECT_EQ(*calls[0].args, c.recorded) << calls[0].args->dump();
            EXPECT_EQ(calls[0].app, c.gets_app ? &shell_.app() : nullptr);
        }
        EXPECT_EQ(seen_comparable(), c.seen);

        ASSERT_EQ(reply->reply.kind, c.reply.kind) << reply->reply.text;
        switch (c.reply.kind) {
        case Reply::Kind::json:
            EXPECT_EQ(Json::parse(reply->reply.text), c.reply.json) << reply->reply.text;
            break;
        case Reply::Kind::bytes:
            if (c.reply.decode)
                EXPECT_EQ(c.reply.decode(reply->reply.bytes), c.reply.json);
            else
                EXPECT_EQ(reply->reply.bytes, c.reply.bytes);
            break;
        case Reply::Kind::error:
            EXPECT_EQ(error_of(*reply), c.reply.error);
            break;
        }
    }
    // The renderer got the scene as the page wrote it and was asked for model 2's table.
    bool scene_seen = false, table_seen = false;
    for (const view_test::Received& r : renderer.received()) {
        if (r.kind == "bcf_apply" && r.scene) {
            scene_seen = true;
            EXPECT_EQ(r.scene->camera.eye, (native_renderer::Vec3{10, 0, 2}));
            EXPECT_EQ(r.scene->lines.size(), 2u);
        }
        if (r.kind == "element_geometry") {
            table_seen = true;
            EXPECT_EQ(r.models, std::vector<std::uint32_t>{2});
        }
    }
    EXPECT_TRUE(scene_seen && table_seen);
    // The store load took the model as the page does: one acquisition more, for the page to
    // release.
    EXPECT_EQ(native_model::acquires(model), 2u);

    // The cases are the registered commands, and each of them is a built asynchronous row.
    auto names = async_bodies::commands();
    EXPECT_EQ(covered, std::set<std::string>(names.begin(), names.end()));
    EXPECT_EQ(names.size(), 27u);
    auto stand_ins = ipc::stand_in_commands();
    for (std::string_view name : names) {
        const ipc::CommandSpec* spec = ipc::find_command(name);
        ASSERT_NE(spec, nullptr) << name;
        EXPECT_EQ(spec->kind, ipc::CommandKind::async) << name;
        EXPECT_TRUE(spec->built) << name;
        EXPECT_EQ(std::find(stand_ins.begin(), stand_ins.end(), name), stand_ins.end()) << name;
    }
}

// Every argument error of these commands reads "invalid args `key` for command `name`: ...",
// a missing key and a bytes payload included, and no operation runs.
TEST_F(AsyncBodies, MissingKeysAndBytesPayloadsAreWrappedArgumentErrors) {
    for (std::string_view name : async_bodies::commands()) {
        SCOPED_TRACE(name);
        const ipc::CommandSpec& spec = *ipc::find_command(name);
        const std::string cmd(name);
        // The first argument read from the payload, and the first one that is required.
        std::string read_first, required_first;
        for (const auto& p : spec.params) {
            if (ipc::is_injected(p.type)) continue;
            if (read_first.empty()) read_first = std::string(p.key);
            if (!p.optional && required_first.empty()) required_first = std::string(p.key);
        }

        forget();
        auto empty = call(cmd, "{}");
        // The document read leaves no trace but its answer: the document the test stored.
        const bool answers_stored = name == "native_bcf_document_get";
        if (answers_stored) {
            EXPECT_EQ(Json::parse(empty->reply.text), kBcfStored);
        } else if (required_first.empty()) {
            // A body over the hub reaches its operation, which finds no hub in this shell.
            const bool hubless =
                empty->reply.kind == Reply::Kind::error && error_of(*empty) == panel_state::NO_HUB;
            EXPECT_TRUE(reached() == 1u || hubless) << empty->reply.text;
        } else {
            const std::string& key = required_first;
            EXPECT_EQ(error_of(*empty), "invalid args `" + key + "` for command `" + cmd +
                                            "`: command " + cmd + " missing required key " + key);
            EXPECT_EQ(reached(), 0u);
        }

        forget();
        auto bytes = settle(shell_.invoke_as(kMain, cmd, ipc::Bytes{1, 2, 3}));
        if (spec.accepts_raw_arg()) {
            // The bytes are the argument's value: the operation runs on them (and finds no model
            // in them).
            EXPECT_FALSE(error_of(*bytes).starts_with("invalid args"));
            continue;
        }
        if (answers_stored) {
            EXPECT_EQ(Json::parse(bytes->reply.text), kBcfStored);
            continue;
        }
        if (read_first.empty()) {
            const bool hubless =
                bytes->reply.kind == Reply::Kind::error && error_of(*bytes) == panel_state::NO_HUB;
            EXPECT_TRUE(reached() == 1u || hubless) << bytes->reply.text;
            continue;
        }
        EXPECT_EQ(error_of(*bytes), "invalid args `" + read_first + "` for command `" + cmd +
                                        "`: command " + cmd + " expected a value for key " +
                                        read_first + " but the IPC call used a bytes payload");
        EXPECT_EQ(reached(), 0u);
    }
}

TEST_F(AsyncBodies, SynchronousAndOtherRowsKeepThePlainForm) {
    native_files::register_commands(dispatcher_, shell_.app());
    native_model::register_commands(dispatcher_);
    EXPECT_EQ(error("native_model_close", "{}"),
              "command native_model_close missing required key path");
    EXPECT_EQ(error_of(*settle(shell_.invoke_as(kMain, "native_remove_model", ipc::Bytes{1}))),
              "command native_remove_model expected a value for key id but the IPC call used a "
              "bytes payload");
}

struct ArgCase {
    std::string command;
    Json args;
    // Empty: the call passes, a stand-in gets `given` (these keys only) and the built modules see
    // `seen`; otherwise the error must start with this text and no operation runs.
    std::string error_prefix;
    Json given = Json::object();
    Json seen = Json::object();
};

TEST_F(AsyncBodies, ArgumentsConvertOrRefuseAsTheirTypesSay) {
    const Json ok_layer{{"id", "a"}, {"path", "p"}, {"name", "n"}, {"enabled", true}};
    allow({"p"});
    const Json every_cache{{"caches", {"webview", "native", "scan"}}};
    const std::vector<ArgCase> cases = {
        {"read_ifc_chunk",
         {{"path", "/a"}, {"offset", 0}},
         "invalid args `len` for command `read_ifc_chunk`: command read_ifc_chunk missing "
         "required key len"},
        {"read_ifc_chunk",
         {{"path", "/a"}, {"offset", 0}, {"len", -1}},
         "invalid args `len` for command `read_ifc_chunk`: "},
        {"read_ifc_chunk",
         {{"path", "/a"}, {"offset", 1.5}, {"len", 1}},
         "invalid args `offset` for command `read_ifc_chunk`: "},
        // The largest offset decodes: the read itself then refuses the path nobody opened.
        {"read_ifc_chunk",
         {{"path", "/a"}, {"offset", 18446744073709551615u}, {"len", 1}},
         path_not_allowed("/a")},
        {"native_entity_text",
         {{"path", "/a"}, {"ids", {1, -1}}},
         "invalid args `ids` for command `native_entity_text`: "},
        {"native_entity_text",
         {{"path", "/a"}, {"ids", {4294967296LL}}},
         "invalid args `ids` for command `native_entity_text`: "},
        {"native_demesh",
         {{"ids", Json::array()}, {"level", 256}},
         "invalid args `level` for command `native_demesh`: "},
        {"native_demesh",
         {{"ids", {1.5}}, {"level", 1}},
         "invalid args `ids` for command `native_demesh`: "},
        // The cache clear: a number is no scope; null, absent and a scope in another case mean
        // every cache.
        {"renderer_geometry_cache_clear",
         {{"scope", 5}},
         "invalid args `scope` for command `renderer_geometry_cache_clear`: "},
        {"renderer_geometry_cache_clear", {{"scope", nullptr}}, "", Json::object(), every_cache},
        {"renderer_geometry_cache_clear", Json::object(), "", Json::object(), every_cache},
        {"renderer_geometry_cache_clear", {{"scope", "IFC"}}, "", Json::object(), every_cache},
        // Arguments are taken in order: without revision the snapshot is not looked at.
        {"native_edit_apply",
         {{"snapshot", 5}},
         "invalid args `revision` for command `native_edit_apply`: command native_edit_apply "
         "missing required key revision"},
        {"native_edit_apply",
         {{"revision", 1}},
         "invalid args `snapshot` for command `native_edit_apply`: command native_edit_apply "
         "missing required key snapshot"},
        // No list means the current selection, which is not an empty list.
        {"export_glb_native",
         {{"path", "p"}, {"filename", "f"}, {"isolated", {1}}, {"lit", false}, {"emissive", false}},
         "invalid args `hidden` for command `export_glb_native`: command export_glb_native "
         "missing required key hidden"},
        // Records: every field is required and typed.
        {"native_ifcx_metadata",
         {{"path", "p"}, {"layers", {{{"id", "a"}, {"path", "p"}, {"name", "n"}}}}},
         "invalid args `layers` for command `native_ifcx_metadata`: element 0: missing field "
         "`enabled`"},
        {"native_ifcx_metadata",
         {{"path", "p"}, {"layers", {ok_layer, {{"id", 1}}}}},
         "invalid args `layers` for command `native_ifcx_metadata`: element 1: field `id`: "},
        {"native_ifcx_metadata",
         {{"path", "p"}, {"layers", {5}}},
         "invalid args `layers` for command `native_ifcx_metadata`: "},
        // No list, null or empty, composes the file alone.
        {"native_ifcx_metadata",
         {{"path", "p"}, {"layers", nullptr}},
         "",
         Json::object(),
         {{"ifcx", {"p"}}}},
        {"native_ifcx_metadata",
         {{"path", "p"}, {"layers", Json::array()}},
         "",
         Json::object(),
         {{"ifcx", {"p"}}}},
        {"native_attribute_strings",
         {{"path", "p"},
          {"slots", {{{"keyword", "IFCWALL"}, {"index", -1}, {"rejectEnum", false}}}}},
         "invalid args `slots` for command `native_attribute_strings`: element 0: field `index`: "},
        // A record is checked where its argument stands: before the later, missing ones.
        {"export_ifc_merged_native",
         {{"models", {{{"path", "a"}, {"id", "a"}, {"included", {-1}}}}}},
         "invalid args `models` for command `export_ifc_merged_native`: element 0: field "
         "`included`: "},
    };
    for (const ArgCase& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        forget();
        auto reply = call(c.command, c.args.dump());
        if (!c.error_prefix.empty()) {
            std::string text = error_of(*reply);
            EXPECT_TRUE(text.starts_with(c.error_prefix)) << text;
            EXPECT_EQ(reached(), 0u);
            continue;
        }
        EXPECT_NE(reply->reply.kind, Reply::Kind::error) << reply->reply.text;
        EXPECT_EQ(seen_comparable(), c.seen);
        auto calls = seams::calls();
        if (c.given.empty()) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u) << reply->reply.text;
        for (const auto& [key, value] : c.given.items())
            EXPECT_EQ(calls[0].args->at(key), value) << key << " in " << calls[0].args->dump();
    }
}

// The edit apply takes the page's revision and snapshot to the hub's edit log; a null snapshot
// is passed on as it is, for the log to refuse.
TEST_F(AsyncBodies, TheEditApplyTakesItsRevisionAndSnapshotToTheHub) {
    auto state = panel_state::manage(shell_.app());
    state->set_emitter([](const panel_state::Change&) {});
    forget(); // what earlier tests in the same process recorded
    const auto apply = [&](std::uint64_t revision, Json snapshot) {
        return call("native_edit_apply",
                    Json{{"revision", revision}, {"snapshot", std::move(snapshot)}}.dump());
    };
    Json note = native_edits::default_snapshot();
    note["note"] = "moved"; // a key the native side does not read is kept as it came
    note["demeshed"] = Json::array({Json::array({-3, 2})});
    auto stored = apply(0, note);
    ASSERT_EQ(stored->reply.kind, Reply::Kind::json) << stored->reply.text;
    const Json document = Json::parse(stored->reply.text);
    EXPECT_EQ(document["revision"], 1);
    EXPECT_EQ(document["snapshot"], note);
    EXPECT_EQ(error_of(*apply(0, note)), native_edits::STALE_REVISION);
    EXPECT_EQ(error_of(*apply(1, nullptr)), native_edits::INVALID_SNAPSHOT);
    // The deletion request: no ids means the selection (none here), an empty list nothing at
    // all, and ids are looked up in the open models (none here).
    for (const char* args : {"{}", R"({"ids":null})", R"({"ids":[]})"}) {
        auto asked = call("native_delete_request", args);
        EXPECT_EQ(asked->reply.kind, Reply::Kind::json) << args << ": " << asked->reply.text;
        EXPECT_EQ(asked->reply.text, "null") << args;
    }
    EXPECT_EQ(error_of(*call("native_delete_request", R"({"ids":[4]})")), native_edits::NOT_LOADED);
    // No edit operation is a stand-in; the publication reconciled the snapshot's demesh list
    // (its entry names no loaded model, so nothing is shown or rebuilt).
    for (const std::string& name : ::quovix::call_record::call_names())
        EXPECT_FALSE(name.starts_with("native_edits::")) << name;
    EXPECT_EQ(native_demesh::testing::last_rows(),
              (std::vector<native_demesh::Row>{{-3, 2}}));
    EXPECT_TRUE(native_demesh::desired().empty());
    native_demesh::testing::reset();
}

TEST_F(AsyncBodies, StreamingFromAChildWebViewIsRefusedBeforeAnyArgument) {
    const std::string valid = R"({"path":"/m/a.ifc","cacheKey":"k"})";
    const std::string refusal = "current webview is not a WebviewWindow";
    EXPECT_EQ(error("get_geometry_streaming_from_path", valid, kChildPanel), refusal);
    EXPECT_EQ(error("get_geometry_streaming_from_path", "{}", kChildPanel), refusal);
    EXPECT_EQ(error_of(*settle(shell_.invoke_as(kChildPanel, "get_geometry_streaming_from_path",
                                                ipc::Bytes{1}))),
              refusal);
    EXPECT_EQ(reached(), 0u);

    EXPECT_FALSE(geometry_stream::get_native_geometry_cache_stream_status("k"));

    // Another top-level window's own web view is its calling window: the stream runs (and here
    // fails on the path, which no user action gave).
    EXPECT_EQ(error("get_geometry_streaming_from_path", valid, kSettingsWindow),
              path_not_allowed("/m/a.ifc"));
    EXPECT_TRUE(geometry_stream::get_native_geometry_cache_stream_status("k"));
}

TEST_F(AsyncBodies, OperationResultsReachThePageUnchanged) {
    // A file the user opened that has gone since.
    const std::string gone =
        (std::filesystem::temp_directory_path() / "quovix-gone-0.ifc").string();
    ASSERT_TRUE(PathRegistry::global().record(gone, PathSource::opened));
    EXPECT_EQ(error("read_ifc_bytes", Json{{"path", gone}}.dump()),
              "read error: No such file or directory");
    // The GLB export's own refusal, as its module words it.
    EXPECT_EQ(error("export_glb_native", Json{{"path", gone},
                                              {"filename", "f"},
                                              {"hidden", Json::array()},
                                              {"applyNativeEdits", false},
                                              {"lit", true},
                                              {"emissive", true}}
                                             .dump()),
              "read error: No such file or directory");
    PathRegistry::global().clear();

    // Element geometry goes out as bytes, never as a JSON array of numbers.
    {
        view_test::ViewRenderer renderer;
        renderer.geometry = {1, 0, 0, 0, 0, 0, 0, 0, 0xff};
        auto geometry = call("native_element_geometry", R"({"model":1})");
        ASSERT_EQ(geometry->reply.kind, Reply::Kind::bytes);
        EXPECT_EQ(geometry->reply.bytes, renderer.geometry);
        // A capture the renderer has nothing for is null.
        renderer.capture = nullptr;
        EXPECT_EQ(call("native_bcf_capture", "{}")->reply.text, "null");
    }

    // The document store round-trips through the test's file; nothing stored is null.
    const Json document{{"version", 1}, {"author", "b"}, {"views", Json::array()}};
    EXPECT_EQ(call("native_bcf_document_set", Json{{"document", document}}.dump())->reply.text,
              "null");
    EXPECT_EQ(Json::parse(call("native_bcf_document_get", "{}")->reply.text), document);
    fs::remove(fs::path(std::getenv(std::string(native_bcf::TEST_SETTINGS_FILE_ENV).c_str()))
                   .parent_path() /
               native_bcf::FILE_NAME);
    EXPECT_EQ(call("native_bcf_document_get", "{}")->reply.text, "null");

    // The composer's own refusal: the only layer is switched off.
    native_ifcx::testing::set_open_layers_answer({});
    allow({"/m/a.ifcx", "/m/b.ifcx"});
    EXPECT_EQ(
        error("native_ifcx_metadata",
              Json{{"path", "/m/a.ifcx"},
                   {"layers",
                    {{{"id", "l1"}, {"path", "/m/b.ifcx"}, {"name", "B"}, {"enabled", false}}}}}
                  .dump()),
        "Enable at least one IFCX layer (maximum 64 files)");
}

TEST_F(AsyncBodies, AValueTheJsonWriterCannotWriteRejectsWithItsError) {
    native_ifcx::testing::set_open_layers_answer(
        [](const std::string&, const std::vector<panel_state::IfcxLayer>&)
            -> std::expected<std::shared_ptr<const native_ifcx::StackSummary>, std::string> {
            auto summary = std::make_shared<native_ifcx::StackSummary>();
            summary->metadata = {{"name", std::string("\xff\xfe")}};
            return summary;
        });
    allow({"/m/a.ifcx"});
    std::string text = error("native_ifcx_metadata", R"({"path":"/m/a.ifcx"})");
    EXPECT_NE(text.find("UTF-8"), std::string::npos) << text;
}

// A long operation holds one worker and delays nobody else; replies come as the bodies finish.
TEST_F(AsyncBodies, RepliesComeInFinishOrderAndCallsRunSideBySide) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    native_store::testing::set_store_reader(
        [released](const std::string&) -> std::expected<native_store::Payload, std::string> {
            if (released.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
                return std::unexpected(std::string("never released"));
            return native_store::Payload{9};
        });
    auto slow = start("get_native_store", R"({"path":"/m/a.ifc"})");
    auto chunk = start("read_ifc_chunk", R"({"path":"/m/a.ifc","offset":0,"len":16})");
    ASSERT_TRUE(shell_.run_until([&] { return chunk->answered; }));
    EXPECT_FALSE(slow->answered);
    release.set_value();
    settle(slow);
    EXPECT_EQ(slow->reply.bytes, ipc::Bytes{9}) << slow->reply.text;

    // Two store loads for different files are inside the store module at the same time.
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    std::set<std::string> paths;
    native_store::testing::set_store_reader(
        [&](const std::string& path) -> std::expected<native_store::Payload, std::string> {
            std::unique_lock lock(m);
            ++inside;
            paths.insert(path);
            cv.notify_all();
            if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return inside == 2; }))
                return std::unexpected(std::string("ran alone"));
            return native_store::Payload{7};
        });
    auto a = start("get_native_store", R"({"path":"/m/a.ifc"})");
    auto b = start("get_native_store", R"({"path":"/m/b.ifc"})");
    settle(a);
    settle(b);
    EXPECT_EQ(a->reply.bytes, ipc::Bytes{7}) << a->reply.text;
    EXPECT_EQ(b->reply.bytes, ipc::Bytes{7}) << b->reply.text;
    EXPECT_EQ(paths, (std::set<std::string>{"/m/a.ifc", "/m/b.ifc"}));
}

} // namespace
} // namespace quovix
