#include "app/async_bodies/seams.hpp"

#include "viewer/native_commands/native_commands.hpp"
#include "models/native_glb/gltf.hpp"
#include "models/native_query/closure.hpp"
#include "models/native_query/entity_text.hpp"
#include "models/native_query/properties.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "models/native_store/store.hpp"
#include "state/native_edits/edits.hpp"
#include "state/panel_state/hub.hpp"
#include "state/renderer_settings/commands.hpp"

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <mutex>

namespace quovix::async_bodies {
namespace seams {
namespace {

// The record keeps the latest calls only: in the running program these stand-ins are called for
// real, and nothing reads the record there.
constexpr std::size_t KEPT_CALLS = 1024;

struct Record {
    std::mutex mutex;
    std::deque<Call> calls;
    std::map<std::string, Behaviour, std::less<>> behaviours;
};

Record& record() {
    static Record r;
    return r;
}

// Records the call; the replaced answer when a test set one, else what `answer` gives (not
// called when a test answers: a built operation runs only then).
template <class Answer>
Result<Outcome> run_built(std::string_view operation, Json args, const shell::App* app,
                          Answer&& answer) {
    Call call{std::string(operation), std::make_shared<const Json>(std::move(args)), app};
    Behaviour behaviour;
    {
        auto& r = record();
        std::lock_guard lock(r.mutex);
        if (r.calls.size() == KEPT_CALLS) r.calls.pop_front();
        r.calls.push_back(call);
        if (auto it = r.behaviours.find(operation); it != r.behaviours.end())
            behaviour = it->second;
    }
    // Outside the lock: a test's answer may block until other calls have run.
    return behaviour ? behaviour(call) : std::forward<Answer>(answer)();
}

// The same for a stand-in's fixed answer.
Result<Outcome> run(std::string_view operation, Json args, const shell::App* app,
                    Result<Outcome> stand_in) {
    return run_built(operation, std::move(args), app, [&] { return std::move(stand_in); });
}

Result<Outcome> outcome_of(std::expected<void, std::string> done) {
    if (!done) return std::unexpected(std::move(done.error()));
    return Result<Outcome>(std::in_place, std::in_place_index<0>);
}

std::string wrong_kind(std::string_view operation) {
    return "the stand-in of " + std::string(operation) + " answered the wrong kind of result";
}

Done as_done(std::string_view operation, Result<Outcome> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    if (!std::holds_alternative<std::monostate>(*r)) return std::unexpected(wrong_kind(operation));
    return {};
}

BytesResult as_bytes(std::string_view operation, Result<Outcome> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    auto* bytes = std::get_if<ipc::Bytes>(&*r);
    if (!bytes) return std::unexpected(wrong_kind(operation));
    return std::move(*bytes);
}

JsonResult as_json(std::string_view operation, Result<Outcome> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    auto* json = std::get_if<JsonBox>(&*r);
    if (!json || !*json) return std::unexpected(wrong_kind(operation));
    return *json;
}

OptionalJsonResult as_optional_json(std::string_view operation, Result<Outcome> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    if (std::holds_alternative<std::monostate>(*r)) return std::optional<JsonBox>();
    auto* json = std::get_if<JsonBox>(&*r);
    if (!json || !*json) return std::unexpected(wrong_kind(operation));
    return std::optional<JsonBox>(*json);
}

Result<Outcome> plain_json(Json value) {
    return Result<Outcome>(std::in_place, std::in_place_index<1>,
                           std::make_shared<const Json>(std::move(value)));
}
Result<Outcome> plain_bytes(ipc::Bytes bytes = {}) {
    return Result<Outcome>(std::in_place, std::in_place_index<2>, std::move(bytes));
}
Result<Outcome> bytes_outcome(std::expected<std::vector<std::uint8_t>, std::string> bytes) {
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return plain_bytes(std::move(*bytes));
}
Result<Outcome> plain_nothing() {
    return Result<Outcome>(std::in_place, std::in_place_index<0>);
}
Result<Outcome> fails(std::string text) {
    return std::unexpected(std::move(text));
}
Result<Outcome> renderer_not_running() {
    return fails(std::string(::quovix::native_renderer::api::RENDERER_NOT_RUNNING));
}

template <class T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}
Json value_of(const JsonBox& box) {
    return box ? *box : Json(nullptr);
}

Json layers_json(const std::vector<IfcxLayer>& layers) {
    Json out = Json::array();
    for (const auto& l : layers)
        out.push_back({{"id", l.id}, {"path", l.path}, {"name", l.name}, {"enabled", l.enabled}});
    return out;
}

} // namespace

std::vector<Call> calls() {
    auto& r = record();
    std::lock_guard lock(r.mutex);
    return {r.calls.begin(), r.calls.end()};
}

std::vector<Call> calls(std::string_view operation) {
    std::vector<Call> out;
    for (auto& c : calls())
        if (c.operation == operation) out.push_back(std::move(c));
    return out;
}

void set_behaviour(std::string_view operation, Behaviour behaviour) {
    auto& r = record();
    std::lock_guard lock(r.mutex);
    if (behaviour)
        r.behaviours.insert_or_assign(std::string(operation), std::move(behaviour));
    else if (auto it = r.behaviours.find(operation); it != r.behaviours.end())
        r.behaviours.erase(it);
}

void reset() {
    auto& r = record();
    std::lock_guard lock(r.mutex);
    r.calls.clear();
    r.behaviours.clear();
}

} // namespace seams

using seams::as_bytes;
using seams::as_done;
using seams::as_json;
using seams::as_optional_json;
using seams::or_null;
using seams::run;

namespace renderer_settings {
void renderer_geometry_cache_clear(shell::App& app, std::optional<std::string> scope) {
    // Noted like the stand-ins, so the body tests see what the body passed on; the clear itself
    // is the settings module's.
    (void)run("renderer_settings::renderer_geometry_cache_clear", {{"scope", or_null(scope)}}, &app,
              seams::plain_nothing());
    ::quovix::renderer_settings::renderer_geometry_cache_clear(
        app, scope ? std::optional<std::string_view>(*scope) : std::nullopt);
}
} // namespace renderer_settings

// The wrappers are built: each call is still noted, and answered by the wrapper unless a test
// put its own answer in place.
namespace native_commands {
JsonResult native_ifcx_metadata(std::string path, std::optional<std::vector<IfcxLayer>> layers) {
    constexpr std::string_view op = "native_commands::native_ifcx_metadata";
    Json args{{"path", path}, {"layers", layers ? seams::layers_json(*layers) : Json(nullptr)}};
    return as_json(
        op, seams::run_built(op, std::move(args), nullptr, [&]() -> Result<seams::Outcome> {
            std::vector<panel_state::IfcxLayer> stack;
            for (auto& l : layers.value_or(std::vector<IfcxLayer>{}))
                stack.push_back({std::move(l.id), std::move(l.path), std::move(l.name), l.enabled});
            auto metadata = ::quovix::native_commands::native_ifcx_metadata(path, stack);
            if (!metadata) return std::unexpected(std::move(metadata.error()));
            return seams::plain_json(std::move(*metadata));
        }));
}
Done native_renderer_camera_pose_set(JsonBox pose) {
    constexpr std::string_view op = "native_commands::native_renderer_camera_pose_set";
    Json value = seams::value_of(pose);
    return as_done(op, seams::run_built(op, {{"pose", value}}, nullptr, [&]() {
                       return seams::outcome_of(
                           ::quovix::native_commands::native_renderer_camera_pose_set(value));
                   }));
}
Done native_bcf_apply(JsonBox scene) {
    constexpr std::string_view op = "native_commands::native_bcf_apply";
    Json value = seams::value_of(scene);
    return as_done(op, seams::run_built(op, {{"scene", value}}, nullptr, [&]() {
                       return seams::outcome_of(::quovix::native_commands::native_bcf_apply(value));
                   }));
}
} // namespace native_commands

namespace native_glb {
JsonResult metadata(std::string path) {
    constexpr std::string_view op = "native_glb::metadata";
    return as_json(op, seams::run_built(op, {{"path", path}}, nullptr, [&]() -> Result<seams::Outcome> {
                       auto entries = ::quovix::native_glb::metadata(path);
                       if (!entries) return std::unexpected(std::move(entries.error()));
                       return seams::plain_json(std::move(*entries));
                   }));
}
} // namespace native_glb

namespace automation {
JsonResult automation_screenshot(std::optional<std::uint32_t> max_side) {
    constexpr std::string_view op = "automation::automation_screenshot";
    return as_json(
        op, run(op, {{"maxSide", or_null(max_side)}}, nullptr, seams::renderer_not_running()));
}
} // namespace automation

// The data service's entity commands are built: each call is still noted, and answered by the
// module unless a test put its own answer in place.
namespace native_model {
BytesResult native_entity_closure(std::string path, std::vector<std::uint32_t> ids,
                                  std::optional<bool> geometry) {
    constexpr std::string_view op = "native_model::native_entity_closure";
    Json args{{"path", path}, {"ids", ids}, {"geometry", or_null(geometry)}};
    return as_bytes(op, seams::run_built(op, std::move(args), nullptr, [&]() {
                        return seams::bytes_outcome(::quovix::native_query::native_entity_closure(
                            path, ids, geometry.value_or(false)));
                    }));
}
BytesResult native_entity_text(std::string path, std::vector<std::uint32_t> ids) {
    constexpr std::string_view op = "native_model::native_entity_text";
    return as_bytes(op, seams::run_built(op, {{"path", path}, {"ids", ids}}, nullptr, [&]() {
                        return seams::bytes_outcome(
                            ::quovix::native_query::native_entity_text(path, ids));
                    }));
}
} // namespace native_model

namespace native_store {
BytesResult get_native_store(std::string path) {
    constexpr std::string_view op = "native_store::get_native_store";
    return as_bytes(op, seams::run_built(op, {{"path", path}}, nullptr, [&]() {
                        return seams::bytes_outcome(::quovix::native_store::get_native_store(path));
                    }));
}
} // namespace native_store

namespace export_native {
JsonResult export_ifc_merged_native(shell::App& app, MergedIfcExport r) {
    constexpr std::string_view op = "export_native::export_ifc_merged_native";
    Json models = Json::array();
    for (const auto& m : r.models)
        models.push_back({{"path", m.path}, {"id", m.id}, {"included", m.included}});
    Json args{{"models", std::move(models)},
              {"applyNativeEdits", or_null(r.apply_native_edits)},
              {"filename", r.filename},
              {"schema", or_null(r.schema)},
              {"description", r.description},
              {"application", r.application},
              {"unitReconciliation", r.unit_reconciliation},
              {"mergeSites", r.merge_sites},
              {"mergeBuildings", r.merge_buildings},
              {"mergeStoreys", r.merge_storeys},
              {"dropEmptyContainers", r.drop_empty_containers}};
    Json plain{{"path", ""},
               {"bytes", 0},
               {"models", 0},
               {"written", 0},
               {"federatedModelCount", 0},
               {"droppedContainerCount", 0},
               {"warnings", Json::array()},
               {"ms", 0}};
    return as_json(op, run(op, std::move(args), &app, seams::plain_json(std::move(plain))));
}
JsonResult export_ifc_native(shell::App& app, IfcExport r) {
    constexpr std::string_view op = "export_native::export_ifc_native";
    Json args{{"path", r.path},
              {"filename", r.filename},
              {"included", r.included},
              {"modelId", or_null(r.model_id)},
              {"applyNativeEdits", or_null(r.apply_native_edits)},
              {"schema", or_null(r.schema)},
              {"description", r.description},
              {"author", r.author},
              {"organization", r.organization},
              {"application", r.application}};
    Json plain{{"path", ""}, {"bytes", 0}, {"total", 0}, {"written", 0}, {"ms", 0}};
    return as_json(op, run(op, std::move(args), &app, seams::plain_json(std::move(plain))));
}
JsonResult export_glb_native(shell::App& app, GlbExport r) {
    constexpr std::string_view op = "export_native::export_glb_native";
    Json args{{"path", r.path},
              {"filename", r.filename},
              {"isolated", or_null(r.isolated)},
              {"hidden", r.hidden},
              {"modelId", or_null(r.model_id)},
              {"applyNativeEdits", or_null(r.apply_native_edits)},
              {"lit", r.lit},
              {"emissive", r.emissive}};
    Json plain{{"path", ""}, {"bytes", 0}, {"meshes", 0}, {"triangles", 0}, {"ms", 0}};
    return as_json(op, run(op, std::move(args), &app, seams::plain_json(std::move(plain))));
}
} // namespace export_native

namespace native_demesh {
JsonResult native_demesh(shell::App& app, std::vector<std::int64_t> ids, std::uint8_t level) {
    constexpr std::string_view op = "native_demesh::native_demesh";
    return as_json(
        op, run(op, {{"ids", ids}, {"level", level}}, &app, seams::plain_json(Json::array())));
}
} // namespace native_demesh

namespace native_edits {
JsonResult native_edit_apply(shell::App& app, CallingWebView webview, std::uint64_t revision,
                             JsonBox snapshot) {
    constexpr std::string_view op = "native_edits::native_edit_apply";
    Json args{{"webview", webview.label},
              {"revision", revision},
              {"snapshot", seams::value_of(snapshot)}};
    return as_json(op, seams::run_built(op, std::move(args), &app, [&]() -> Result<seams::Outcome> {
                       auto doc = ::quovix::native_edits::native_edit_apply(
                           app, revision, seams::value_of(snapshot));
                       if (!doc) return std::unexpected(std::move(doc.error()));
                       return seams::plain_json(std::move(*doc));
                   }));
}
Done native_delete_request(shell::App& app, std::optional<std::vector<std::int64_t>> ids) {
    constexpr std::string_view op = "native_edits::native_delete_request";
    return as_done(op, run(op, {{"ids", or_null(ids)}}, &app, seams::plain_nothing()));
}
} // namespace native_edits

namespace native_renderer::api {
JsonResult bcf_capture() {
    constexpr std::string_view op = "native_renderer::api::bcf_capture";
    return as_json(op,
                   seams::run_built(op, Json::object(), nullptr, []() -> Result<seams::Outcome> {
                       auto capture = ::quovix::native_renderer::api::bcf_capture();
                       if (!capture) return std::unexpected(std::move(capture.error()));
                       if (!*capture) return seams::plain_json(nullptr);
                       return Result<seams::Outcome>(std::in_place, std::in_place_index<1>,
                                                     std::move(*capture));
                   }));
}
BytesResult element_geometry(std::uint32_t model) {
    constexpr std::string_view op = "native_renderer::api::element_geometry";
    return as_bytes(
        op, seams::run_built(op, {{"model", model}}, nullptr, [model]() -> Result<seams::Outcome> {
            auto table = ::quovix::native_renderer::api::element_geometry(model);
            if (!table) return std::unexpected(std::move(table.error()));
            return seams::plain_bytes(std::move(*table));
        }));
}
} // namespace native_renderer::api

namespace native_bcf {
Done native_bcf_document_set(shell::App& app, JsonBox document) {
    constexpr std::string_view op = "native_bcf::native_bcf_document_set";
    return as_done(
        op, run(op, {{"document", seams::value_of(document)}}, &app, seams::plain_nothing()));
}
OptionalJsonResult native_bcf_document_get(shell::App& app) {
    constexpr std::string_view op = "native_bcf::native_bcf_document_get";
    return as_optional_json(op, run(op, Json::object(), &app, seams::plain_nothing()));
}
} // namespace native_bcf

namespace native_query {
// Built: each call is still noted, and answered by the data service unless a test put its own
// answer in place.
BytesResult native_attribute_strings(std::string path, std::vector<AttributeSlot> slots) {
    constexpr std::string_view op = "native_query::native_attribute_strings";
    Json list = Json::array();
    for (const auto& s : slots)
        list.push_back({{"keyword", s.keyword}, {"index", s.index}, {"rejectEnum", s.reject_enum}});
    return as_bytes(
        op, seams::run_built(op, {{"path", path}, {"slots", std::move(list)}}, nullptr, [&] {
            std::vector<::quovix::native_query::AttributeSlot> q;
            q.reserve(slots.size());
            for (auto& s : slots) q.push_back({std::move(s.keyword), s.index, s.reject_enum});
            return seams::bytes_outcome(::quovix::native_query::native_attribute_strings(path, q));
        }));
}
BytesResult native_property_catalog(std::string path) {
    constexpr std::string_view op = "native_query::native_property_catalog";
    return as_bytes(op, seams::run_built(op, {{"path", path}}, nullptr, [&] {
                        return seams::bytes_outcome(
                            ::quovix::native_query::native_property_catalog(path));
                    }));
}
BytesResult native_property_rows(std::string path, std::string name,
                                 std::optional<std::string> set) {
    constexpr std::string_view op = "native_query::native_property_rows";
    return as_bytes(
        op,
        seams::run_built(op, {{"path", path}, {"name", name}, {"set", or_null(set)}}, nullptr, [&] {
            return seams::bytes_outcome(
                ::quovix::native_query::native_property_rows(path, name, set));
        }));
}
} // namespace native_query

} // namespace quovix::async_bodies
