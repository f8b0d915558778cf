// The asynchronous command bodies as a page meets them: calls go through the shell's test double
// and the dispatcher into the bodies, which call their operations' recording stand-ins (or, for
// the modules already built, the real operations); the test reads what each operation was given
// and what the page's promise settles with.
#include "models/geometry_stream/streaming.hpp"
#include "app/async_bodies/async_bodies.hpp"
#include "app/async_bodies/seams.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/ipc/stand_ins.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/native_files/open_queue.hpp"
#include "models/native_model/commands.hpp"
#include "state/panel_state/registry.hpp"
#include "state/renderer_settings/caches.hpp"
#include "system/shell/test_shell.hpp"

#include <tessik/core/parser/header.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>

namespace quovix {
namespace {

using async_bodies::Json;
using Answer = async_bodies::Result<async_bodies::seams::Outcome>;
using ipc::Reply;
namespace seams = async_bodies::seams;

const ipc::Caller kMain{"main", "main", "quovix", true};
// A native viewer panel is a child web view, hence no calling window.
const ipc::Caller kChildPanel{"native-renderer-left", "native-renderer", "quovix", true};
const ipc::Caller kSettingsWindow{"native-settings", "native-settings", "quovix", true};

constexpr std::string_view kNotRunning = "native renderer renderer is not running";

std::string error_of(const shell::RecordedCall& call) {
    EXPECT_EQ(call.reply.kind, Reply::Kind::error) << call.command << ": " << call.reply.text;
    auto j = Json::parse(call.reply.text, nullptr, false);
    return j.is_string() ? j.get<std::string>() : "<not a JSON string: " + call.reply.text + ">";
}

seams::Outcome json_outcome(Json value) {
    return std::make_shared<const Json>(std::move(value));
}

class AsyncBodies : public ::testing::Test {
protected:
    void SetUp() override {
        seams::reset();
        // The cache clear's body reaches the real caches: keep it away from the user's.
        renderer_settings::set_caches(renderer_settings::testing::inert_caches());
        geometry_stream::testing::reset_streams();
        async_bodies::register_bodies(dispatcher_, shell_.app());
        shell_.install_main_poster();
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
    }
    void TearDown() override {
        seams::reset();
        renderer_settings::set_caches(std::nullopt);
        geometry_stream::testing::reset_streams();
    }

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
};

// What a call settles with: a JSON value, bytes, or an error text.
struct Expect {
    Reply::Kind kind;
    Json json = nullptr;
    ipc::Bytes bytes = {};
    std::string error = {};
};
Expect json_reply(Json j) {
    return {Reply::Kind::json, std::move(j)};
}
Expect error_reply(std::string_view text) {
    return {Reply::Kind::error, nullptr, {}, std::string(text)};
}

struct Case {
    std::string command;
    Json args;             // the call's argument object
    std::string operation; // the operation it must reach, once
    Json recorded;         // what the operation must have been given
    bool gets_app;         // whether the application handle is passed on
    Expect reply;          // the stand-in's answer as the page receives it
};

const ipc::Bytes kNoEntries{0, 0, 0, 0};

std::vector<Case> every_command() {
    const Json layer{{"id", "l1"}, {"path", "/m/b.ifcx"}, {"name", "B"}, {"enabled", false}};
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
                           {"dropEmptyContainers", true}};
    Json merged_recorded = merged_args;
    merged_recorded["applyNativeEdits"] = nullptr;
    const Json ifc_args{
        {"path", "/m/a.ifc"}, {"filename", "a.ifc"},       {"included", Json::array()},
        {"modelId", "a"},     {"applyNativeEdits", false}, {"description", "d"},
        {"author", "au"},     {"organization", "org"},     {"application", "app"}};
    Json ifc_recorded = ifc_args;
    ifc_recorded["schema"] = nullptr;
    const Json glb_args{{"path", "/m/a.ifc"},
                        {"filename", "a.glb"},
                        {"hidden", {3, 4}},
                        {"lit", true},
                        {"emissive", false}};
    Json glb_recorded = glb_args;
    glb_recorded.update(
        Json{{"isolated", nullptr}, {"modelId", nullptr}, {"applyNativeEdits", nullptr}});
    const Json slot{{"keyword", "IFCWALL"}, {"index", 7}, {"rejectEnum", true}};
    const Json pose{{"version", 1},
                    {"coordinateSpace", "ifc-local-z-up"},
                    {"eye", {10, 0, 2}},
                    {"target", {0, 0, 0}},
                    {"projection", "perspective"},
                    {"verticalFovRadians", 0.8},
                    {"viewport", {{"width", 800}, {"height", 600}}}};

    return {
        {"renderer_geometry_cache_clear",
         {{"scope", "ifc"}},
         "renderer_settings::renderer_geometry_cache_clear",
         {{"scope", "ifc"}},
         true,
         json_reply(nullptr)},
        // The composer's refusal is the reply: the only layer is switched off.
        {"native_ifcx_metadata",
         {{"path", "/m/a.ifcx"}, {"layers", Json::array({layer})}},
         "native_commands::native_ifcx_metadata",
         {{"path", "/m/a.ifcx"}, {"layers", Json::array({layer})}},
         false,
         error_reply("Enable at least one IFCX layer (maximum 64 files)")},
        // The glTF reader is real: a path no user action gave is refused before it reads.
        {"native_glb_metadata",
         {{"path", "/m/a.glb"}},
         "",
         nullptr,
         false,
         error_reply(path_not_allowed("/m/a.glb"))},
        {"automation_screenshot",
         {{"maxSide", 640}},
         "automation::automation_screenshot",
         {{"maxSide", 640}},
         false,
         error_reply(kNotRunning)},
        // The file reads and get_geometry are real: they record nothing, and a path no user
        // action gave is refused.
        {"read_ifc_bytes",
         {{"path", "/m/a.ifc"}},
         "",
         nullptr,
         false,
         error_reply(path_not_allowed("/m/a.ifc"))},
        {"native_entity_closure",
         {{"path", "/m/a.ifc"}, {"ids", {1, 4294967295u}}, {"geometry", true}},
         "native_model::native_entity_closure",
         {{"path", "/m/a.ifc"}, {"ids", {1, 4294967295u}}, {"geometry", true}},
         false,
         error_reply("native model not open: /m/a.ifc")},
        // An empty list is passed on as it is.
        {"native_entity_text",
         {{"path", "/m/a.ifc"}, {"ids", Json::array()}},
         "native_model::native_entity_text",
         {{"path", "/m/a.ifc"}, {"ids", Json::array()}},
         false,
         error_reply("native model not open: /m/a.ifc")},
        // A path the user never opened is refused before anything is mapped.
        {"get_native_store",
         {{"path", "/m/a.ifc"}},
         "native_store::get_native_store",
         {{"path", "/m/a.ifc"}},
         false,
         error_reply("native model refused: /m/a.ifc was not opened")},
        {"export_ifc_merged_native", merged_args, "export_native::export_ifc_merged_native",
         merged_recorded, true,
         json_reply({{"path", ""},
                     {"bytes", 0},
                     {"models", 0},
                     {"written", 0},
                     {"federatedModelCount", 0},
                     {"droppedContainerCount", 0},
                     {"warnings", Json::array()},
                     {"ms", 0}})},
        {"export_ifc_native", ifc_args, "export_native::export_ifc_native", ifc_recorded, true,
         json_reply({{"path", ""}, {"bytes", 0}, {"total", 0}, {"written", 0}, {"ms", 0}})},
        {"export_glb_native", glb_args, "export_native::export_glb_native", glb_recorded, true,
         json_reply({{"path", ""}, {"bytes", 0}, {"meshes", 0}, {"triangles", 0}, {"ms", 0}})},
        {"native_demesh",
         {{"ids", {-5, 9007199254740993LL}}, {"level", 255}},
         "native_demesh::native_demesh",
         {{"ids", {-5, 9007199254740993LL}}, {"level", 255}},
         true,
         json_reply(Json::array())},
        {"native_edit_apply",
         {{"revision", 3}, {"snapshot", {{"a", {1}}}}},
         "native_edits::native_edit_apply",
         {{"webview", "main"}, {"revision", 3}, {"snapshot", {{"a", {1}}}}},
         true,
         // The edit state lives in the hub, which this shell has none of.
         error_reply(panel_state::NO_HUB)},
        {"native_delete_request",
         {{"ids", {4}}},
         "native_edits::native_delete_request",
         {{"ids", {4}}},
         true,
         json_reply(nullptr)},
        // The pose sender resizes the viewer window first, and there is none.
        {"native_spike_camera_pose_set",
         {{"pose", pose}},
         "native_commands::native_renderer_camera_pose_set",
         {{"pose", pose}},
         false,
         error_reply("native renderer app is not running")},
        // A JSON argument may be null: the key is there, the operation decodes the value.
        {"native_bcf_apply",
         {{"scene", nullptr}},
         "native_commands::native_bcf_apply",
         {{"scene", nullptr}},
         false,
         error_reply("expected a BCF scene object")},
        {"native_bcf_capture", Json::object(), "native_renderer::api::bcf_capture", Json::object(),
         false, error_reply(kNotRunning)},
        {"native_bcf_document_set",
         {{"document", {{"version", "3.0"}}}},
         "native_bcf::native_bcf_document_set",
         {{"document", {{"version", "3.0"}}}},
         true,
         json_reply(nullptr)},
        // Nothing stored is null, not an error.
        {"native_bcf_document_get", Json::object(), "native_bcf::native_bcf_document_get",
         Json::object(), true, json_reply(nullptr)},
        {"native_element_geometry",
         {{"model", 2}},
         "native_renderer::api::element_geometry",
         {{"model", 2}},
         false,
         error_reply(kNotRunning)},
        {"read_ifc_chunk",
         {{"path", "/m/a.ifc"}, {"offset", 10}, {"len", 0}},
         "",
         nullptr,
         false,
         error_reply(path_not_allowed("/m/a.ifc"))},
        // The streaming module is real: these reach it and record nothing.
        {"get_native_geometry_cache_packed_shard",
         {{"cacheKey", "k1"}, {"shardIndex", 3}},
         "",
         nullptr,
         false,
         error_reply("no cache entry for k1")},
        {"get_geometry_streaming_from_path",
         {{"path", "/m/a.ifc"}, {"cacheKey", "k1"}, {"preferPackedShards", true}},
         "",
         nullptr,
         false,
         error_reply(path_not_allowed("/m/a.ifc"))},
        // Three bytes that are no exchange structure hold no model: the engine's reason.
        {"get_geometry",
         {{"buffer", {73, 83, 79}}},
         "",
         nullptr,
         false,
         error_reply(tessik::core::parser::header::describe(
             tessik::core::parser::header::StructureFault::NotExchangeStructure))},
        {"native_attribute_strings",
         {{"path", "/m/a.ifc"}, {"slots", Json::array({slot})}},
         "native_query::native_attribute_strings",
         {{"path", "/m/a.ifc"}, {"slots", Json::array({slot})}},
         false,
         error_reply("native model not open: /m/a.ifc")},
        {"native_property_catalog",
         {{"path", "/m/a.ifc"}},
         "native_query::native_property_catalog",
         {{"path", "/m/a.ifc"}},
         false,
         error_reply("native model not open: /m/a.ifc")},
        {"native_property_rows",
         {{"path", "/m/a.ifc"}, {"name", "FireRating"}},
         "native_query::native_property_rows",
         {{"path", "/m/a.ifc"}, {"name", "FireRating"}, {"set", nullptr}},
         false,
         error_reply("native model not open: /m/a.ifc")},
    };
}

TEST_F(AsyncBodies, EveryCommandReachesItsOperationOnceWithItsArgumentsAndRepliesItsResult) {
    std::set<std::string> covered;
    for (const Case& c : every_command()) {
        SCOPED_TRACE(c.command);
        seams::reset();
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

        ASSERT_EQ(reply->reply.kind, c.reply.kind) << reply->reply.text;
        switch (c.reply.kind) {
        case Reply::Kind::json:
            EXPECT_EQ(Json::parse(reply->reply.text), c.reply.json) << reply->reply.text;
            break;
        case Reply::Kind::bytes:
            EXPECT_EQ(reply->reply.bytes, c.reply.bytes);
            break;
        case Reply::Kind::error:
            EXPECT_EQ(error_of(*reply), c.reply.error);
            break;
        }
    }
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

        seams::reset();
        auto empty = call(cmd, "{}");
        if (required_first.empty()) {
            EXPECT_EQ(seams::calls().size(), 1u) << empty->reply.text;
        } else {
            const std::string& key = required_first;
            EXPECT_EQ(error_of(*empty), "invalid args `" + key + "` for command `" + cmd +
                                            "`: command " + cmd + " missing required key " + key);
            EXPECT_TRUE(seams::calls().empty());
        }

        seams::reset();
        auto bytes = settle(shell_.invoke_as(kMain, cmd, ipc::Bytes{1, 2, 3}));
        if (spec.accepts_raw_arg()) {
            // The bytes are the argument's value: the operation runs on them (and finds no model
            // in them).
            EXPECT_FALSE(error_of(*bytes).starts_with("invalid args"));
            continue;
        }
        if (read_first.empty()) {
            EXPECT_EQ(seams::calls().size(), 1u) << bytes->reply.text;
            continue;
        }
        EXPECT_EQ(error_of(*bytes), "invalid args `" + read_first + "` for command `" + cmd +
                                        "`: command " + cmd + " expected a value for key " +
                                        read_first + " but the IPC call used a bytes payload");
        EXPECT_TRUE(seams::calls().empty());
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
    // Empty: the call passes and the operation gets `given` (these keys only); otherwise the
    // error must start with this text and no operation runs.
    std::string error_prefix;
    Json given = Json::object();
};

TEST_F(AsyncBodies, ArgumentsConvertOrRefuseAsTheirTypesSay) {
    const Json ok_layer{{"id", "a"}, {"path", "p"}, {"name", "n"}, {"enabled", true}};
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
        // The cache clear: a number is no scope; null and absent mean every cache.
        {"renderer_geometry_cache_clear",
         {{"scope", 5}},
         "invalid args `scope` for command `renderer_geometry_cache_clear`: "},
        {"renderer_geometry_cache_clear", {{"scope", nullptr}}, "", {{"scope", nullptr}}},
        {"renderer_geometry_cache_clear", Json::object(), "", {{"scope", nullptr}}},
        {"renderer_geometry_cache_clear", {{"scope", "IFC"}}, "", {{"scope", "IFC"}}},
        // Arguments are taken in order: without revision the snapshot is not looked at.
        {"native_edit_apply",
         {{"snapshot", 5}},
         "invalid args `revision` for command `native_edit_apply`: command native_edit_apply "
         "missing required key revision"},
        {"native_edit_apply",
         {{"revision", 1}},
         "invalid args `snapshot` for command `native_edit_apply`: command native_edit_apply "
         "missing required key snapshot"},
        {"native_edit_apply",
         {{"revision", 1}, {"snapshot", nullptr}},
         "",
         {{"snapshot", nullptr}}},
        // No list means the current selection, which is not an empty list.
        {"native_delete_request", Json::object(), "", {{"ids", nullptr}}},
        {"native_delete_request", {{"ids", Json::array()}}, "", {{"ids", Json::array()}}},
        {"export_glb_native",
         {{"path", "p"},
          {"filename", "f"},
          {"isolated", nullptr},
          {"hidden", Json::array()},
          {"lit", false},
          {"emissive", false}},
         "",
         {{"isolated", nullptr}, {"hidden", Json::array()}}},
        {"export_glb_native",
         {{"path", "p"},
          {"filename", "f"},
          {"isolated", Json::array()},
          {"hidden", Json::array()},
          {"lit", false},
          {"emissive", false}},
         "",
         {{"isolated", Json::array()}}},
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
        {"native_ifcx_metadata", {{"path", "p"}, {"layers", nullptr}}, "", {{"layers", nullptr}}},
        {"native_ifcx_metadata",
         {{"path", "p"}, {"layers", Json::array()}},
         "",
         {{"layers", Json::array()}}},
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
        seams::reset();
        auto reply = call(c.command, c.args.dump());
        auto calls = seams::calls();
        if (!c.error_prefix.empty()) {
            std::string text = error_of(*reply);
            EXPECT_TRUE(text.starts_with(c.error_prefix)) << text;
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u) << reply->reply.text;
        for (const auto& [key, value] : c.given.items())
            EXPECT_EQ(calls[0].args->at(key), value) << key << " in " << calls[0].args->dump();
    }
}

TEST_F(AsyncBodies, StreamingFromAChildWebViewIsRefusedBeforeAnyArgument) {
    const std::string valid = R"({"path":"/m/a.ifc","cacheKey":"k"})";
    const std::string refusal = "current webview is not a WebviewWindow";
    EXPECT_EQ(error("get_geometry_streaming_from_path", valid, kChildPanel), refusal);
    EXPECT_EQ(error("get_geometry_streaming_from_path", "{}", kChildPanel), refusal);
    EXPECT_EQ(error_of(*settle(shell_.invoke_as(kChildPanel, "get_geometry_streaming_from_path",
                                                ipc::Bytes{1}))),
              refusal);
    EXPECT_TRUE(seams::calls().empty());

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
    PathRegistry::global().clear();

    seams::set_behaviour("export_native::export_glb_native", [](const seams::Call&) {
        return Answer(std::unexpect, "TOO_LARGE: the GLB would be about 5 GB");
    });
    EXPECT_EQ(error("export_glb_native",
                    R"({"path":"p","filename":"f","hidden":[],"lit":true,"emissive":true})"),
              "TOO_LARGE: the GLB would be about 5 GB");

    // Element geometry goes out as bytes, never as a JSON array of numbers.
    const ipc::Bytes table{1, 0, 0, 0, 0, 0, 0, 0, 0xff};
    seams::set_behaviour("native_renderer::api::element_geometry",
                         [&](const seams::Call&) -> Answer { return table; });
    auto geometry = call("native_element_geometry", R"({"model":1})");
    ASSERT_EQ(geometry->reply.kind, Reply::Kind::bytes);
    EXPECT_EQ(geometry->reply.bytes, table);

    const Json document{{"version", "3.0"}, {"author", "a"}, {"views", Json::array()}};
    seams::set_behaviour("native_bcf::native_bcf_document_get",
                         [&](const seams::Call&) -> Answer { return json_outcome(document); });
    EXPECT_EQ(Json::parse(call("native_bcf_document_get", "{}")->reply.text), document);

    // The cache clear cannot fail: it replies null whatever the clearing met.
    seams::set_behaviour("renderer_settings::renderer_geometry_cache_clear",
                         [](const seams::Call&) { return Answer(std::unexpect, "disk on fire"); });
    EXPECT_EQ(call("renderer_geometry_cache_clear", "{}")->reply.text, "null");
}

TEST_F(AsyncBodies, AValueTheJsonWriterCannotWriteRejectsWithItsError) {
    seams::set_behaviour("native_glb::metadata", [](const seams::Call&) -> Answer {
        return json_outcome(Json::array({{{"name", std::string("\xff\xfe")}}}));
    });
    ASSERT_TRUE(PathRegistry::global().record("/m/a.glb", PathSource::opened));
    std::string text = error("native_glb_metadata", R"({"path":"/m/a.glb"})");
    PathRegistry::global().clear();
    EXPECT_NE(text.find("UTF-8"), std::string::npos) << text;
}

// A long operation holds one worker and delays nobody else; replies come as the bodies finish.
TEST_F(AsyncBodies, RepliesComeInFinishOrderAndCallsRunSideBySide) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    seams::set_behaviour(
        "export_native::export_ifc_native", [released](const seams::Call&) -> Answer {
            if (released.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
                return std::unexpected(std::string("never released"));
            return json_outcome(Json{{"path", "/out/a.ifc"}});
        });
    auto export_call = start("export_ifc_native",
                             R"({"path":"/m/a.ifc","filename":"a.ifc","included":[],)"
                             R"("description":"","author":"","organization":"","application":""})");
    auto chunk = start("read_ifc_chunk", R"({"path":"/m/a.ifc","offset":0,"len":16})");
    ASSERT_TRUE(shell_.run_until([&] { return chunk->answered; }));
    EXPECT_FALSE(export_call->answered);
    release.set_value();
    settle(export_call);
    EXPECT_EQ(Json::parse(export_call->reply.text), (Json{{"path", "/out/a.ifc"}}));

    // Two store loads for different files are inside their operation at the same time.
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    seams::set_behaviour("native_store::get_native_store", [&](const seams::Call&) -> Answer {
        std::unique_lock lock(m);
        ++inside;
        cv.notify_all();
        if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return inside == 2; }))
            return std::unexpected(std::string("ran alone"));
        return ipc::Bytes{7};
    });
    auto a = start("get_native_store", R"({"path":"/m/a.ifc"})");
    auto b = start("get_native_store", R"({"path":"/m/b.ifc"})");
    settle(a);
    settle(b);
    EXPECT_EQ(a->reply.bytes, ipc::Bytes{7}) << a->reply.text;
    EXPECT_EQ(b->reply.bytes, ipc::Bytes{7}) << b->reply.text;
}

} // namespace
} // namespace quovix
