// The operations the asynchronous command bodies call, one function per operation of its owning
// module, with the operation's own arguments and result. Until a module lands, its operations
// here are recording stand-ins: each call is written to a process-wide record that tests read,
// and answers a plain result (empty payloads, zero statistics) or, for the renderer's
// operations, the renderer's not-running error. A test may put its own answer in place of one
// operation's (set_behaviour), for example to block it or to fail it.
//
// Safe from any thread: the bodies call these from the runtime's workers, several at once.
#pragma once

#include "bridge/ipc/invocation.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quovix::shell {
class App;
}

namespace quovix::async_bodies {

using Json = nlohmann::json;

// One layer of an IFCX layer stack.
struct IfcxLayer {
    std::string id;
    std::string path;
    std::string name;
    bool enabled = false;
};

// One model of a merged export: its source file, its model id and the express ids to include.
struct MergedInput {
    std::string path;
    std::string id;
    std::vector<std::uint32_t> included;
};

// Which attribute (by position) of which IFC type to collect strings from.
struct AttributeSlot {
    std::string keyword;
    std::uint64_t index = 0;
    bool reject_enum = false;
};

// The web view that made the call.
struct CallingWebView {
    std::string label;
};

struct IfcExport {
    std::string path;
    std::string filename;
    std::vector<std::uint32_t> included;
    std::optional<std::string> model_id;
    std::optional<bool> apply_native_edits;
    std::optional<std::string> schema;
    std::string description;
    std::string author;
    std::string organization;
    std::string application;
};

struct MergedIfcExport {
    std::vector<MergedInput> models;
    std::optional<bool> apply_native_edits;
    std::string filename;
    std::optional<std::string> schema;
    std::string description;
    std::string application;
    std::string unit_reconciliation;
    std::string merge_sites;
    std::string merge_buildings;
    std::string merge_storeys;
    bool drop_empty_containers = false;
};

struct GlbExport {
    std::string path;
    std::string filename;
    std::optional<std::vector<std::uint32_t>> isolated; // none: nothing isolated
    std::vector<std::uint32_t> hidden;
    std::optional<std::string> model_id;
    std::optional<bool> apply_native_edits;
    bool lit = false;
    bool emissive = false;
};

// A JSON value kept behind a pointer, so that this header needs only nlohmann's forward
// declarations.
using JsonBox = std::shared_ptr<const Json>;

template <class T>
using Result = std::expected<T, std::string>;
using Done = Result<void>;
using BytesResult = Result<ipc::Bytes>;
using JsonResult = Result<JsonBox>;
using OptionalJsonResult = Result<std::optional<JsonBox>>;

namespace seams {

// One recorded call: the operation's qualified name ("native_query::native_property_rows"), its
// arguments as a JSON object (keyed as the page names them; "webview" and "window" hold labels)
// and the application handle it was given, if any.
struct Call {
    std::string operation;
    JsonBox args;
    const shell::App* app = nullptr;
};

// What a replaced operation answers: nothing, a JSON value or bytes, as the operation's result
// type wants (none and a value for an optional result), or an error text.
using Outcome = std::variant<std::monostate, JsonBox, ipc::Bytes>;
using Behaviour = std::function<Result<Outcome>(const Call&)>;

// The calls so far (the latest 1,024), in the order they were made; or only those of one
// operation. Byte buffers are recorded as JSON binary values.
std::vector<Call> calls();
std::vector<Call> calls(std::string_view operation);
// Replaces one operation's answer; an empty behaviour restores the stand-in's.
void set_behaviour(std::string_view operation, Behaviour behaviour);
// Forgets the record and every replaced answer.
void reset();

} // namespace seams

namespace renderer_settings {
// Cannot fail; a scope other than "ifc" or "scans", or none, means every cache.
void renderer_geometry_cache_clear(shell::App& app, std::optional<std::string> scope);
} // namespace renderer_settings

namespace native_commands {
JsonResult native_ifcx_metadata(std::string path, std::optional<std::vector<IfcxLayer>> layers);
Done native_renderer_camera_pose_set(JsonBox pose);
Done native_bcf_apply(JsonBox scene);
} // namespace native_commands

namespace native_glb {
// A JSON array of element objects (native_glb/gltf.hpp), or the reader's refusal.
JsonResult metadata(std::string path);
} // namespace native_glb

namespace automation {
// The PNG image as base64 text, as a JSON string.
JsonResult automation_screenshot(std::optional<std::uint32_t> max_side);
} // namespace automation

// Built: the entity text and closure (native_query/) and the entity store (native_store/).
namespace native_model {
BytesResult native_entity_closure(std::string path, std::vector<std::uint32_t> ids,
                                  std::optional<bool> geometry);
BytesResult native_entity_text(std::string path, std::vector<std::uint32_t> ids);
} // namespace native_model

namespace native_store {
BytesResult get_native_store(std::string path);
} // namespace native_store

namespace export_native {
JsonResult export_ifc_merged_native(shell::App& app, MergedIfcExport request);
JsonResult export_ifc_native(shell::App& app, IfcExport request);
JsonResult export_glb_native(shell::App& app, GlbExport request);
} // namespace export_native

namespace native_demesh {
JsonResult native_demesh(shell::App& app, std::vector<std::int64_t> ids, std::uint8_t level);
} // namespace native_demesh

namespace native_edits {
JsonResult native_edit_apply(shell::App& app, CallingWebView webview, std::uint64_t revision,
                             JsonBox snapshot);
// Absent ids stand for the current selection; an empty list is a different request.
Done native_delete_request(shell::App& app, std::optional<std::vector<std::int64_t>> ids);
} // namespace native_edits

namespace native_renderer::api {
JsonResult bcf_capture();
// The element geometry table as bytes.
BytesResult element_geometry(std::uint32_t model);
} // namespace native_renderer::api

namespace native_bcf {
Done native_bcf_document_set(shell::App& app, JsonBox document);
OptionalJsonResult native_bcf_document_get(shell::App& app);
} // namespace native_bcf

namespace native_query {
BytesResult native_attribute_strings(std::string path, std::vector<AttributeSlot> slots);
BytesResult native_property_catalog(std::string path);
BytesResult native_property_rows(std::string path, std::string name,
                                 std::optional<std::string> set);
} // namespace native_query

} // namespace quovix::async_bodies
