/*
 * Holds one constant table that pairs command names with functions, and two readers of it:
 * register_bodies hands each row to the dispatcher in a closure that adds the application handle,
 * and commands lists the names of the same rows, so the two cannot drift apart. On a call, the
 * row's function takes typed values out of Args, builds structs from JSON records where the
 * operation wants them, and runs the operation. The reply helpers then map the outcome to JSON
 * text, raw bytes or null, or to an error. The table never changes, so concurrent calls share no
 * mutable state here.
 */
#include "app/async_bodies/async_bodies.hpp"

#include "app/async_bodies/seams.hpp"
#include "bridge/automation/screenshot.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/export_native/export_native.hpp"
#include "models/export_native/ifc_export.hpp"
#include "models/geometry_stream/streaming.hpp"
#include "models/ifc_engine/get_geometry.hpp"
#include "models/native_files/file_reads.hpp"
#include "models/native_demesh/native_demesh.hpp"
#include "models/native_glb/gltf.hpp"
#include "models/native_query/closure.hpp"
#include "models/native_query/entity_text.hpp"
#include "models/native_query/properties.hpp"
#include "models/native_store/store.hpp"
#include "state/native_edits/deletion.hpp"
#include "state/native_bcf/store.hpp"
#include "state/native_edits/edits.hpp"
#include "state/panel_state/hub.hpp"
#include "state/panel_state/model_placement.hpp"
#include "state/renderer_settings/commands.hpp"
#include "viewer/native_commands/native_commands.hpp"
#include "viewer/native_renderer/api_commands.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>

namespace quovix::async_bodies {
namespace {

using ipc::Args;
using ipc::BodyResult;
using ipc::CallContext;
using ipc::Reply;

using BytesResult = Result<ipc::Bytes>;
// The built IFC exports; the GLB export is still a stand-in of `export_native` here.
namespace native_ifc = ::quovix::export_native;

// --- Replies ---------------------------------------------------------------------------------

// The value as compact JSON text; the writer's error (a string that is not UTF-8) rejects.
BodyResult json_text(const Json& value) {
    // dump() is strict about UTF-8 by default and throws on a bad byte. The catch turns that into
    // the same plain error text that a failed operation gives.
    try {
        return Reply::json(value.dump());
    } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// An empty box is null to the page: the renderer answers so a capture it has nothing for.
BodyResult json_reply(JsonResult r) {
    // The layers come off in order: the result, the box, then the value. Each dereference is valid
    // only because of the check before it, so the lines cannot be swapped.
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return ipc::reply_null();
    return json_text(**r);
}

// JSON text made by the module, keys in the order the page reads them.
BodyResult text_reply(Result<std::string> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    // The text is neither parsed nor checked here; the operation must deliver complete, valid
    // JSON.
    return Reply::json(std::move(*r));
}

// For operations that return a JSON value itself rather than a box. A value that is JSON null goes
// out as the text null, so no separate empty case is needed.
BodyResult value_reply(Result<Json> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return json_text(*r);
}

// For binary payloads: the buffer is moved into the reply as it is, with no JSON encoding. An
// empty buffer stays a successful raw reply and does not become null.
BodyResult bytes_reply(BytesResult r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return Reply::raw(std::move(*r));
}

// For operations that only succeed or fail: success has no value to send, so the page gets null.
BodyResult null_reply(Done r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return ipc::reply_null();
}

// --- Arguments beyond what the table decodes -------------------------------------------------

// A JSON argument, parsed back from the text the decoder kept.
JsonBox json_arg(const Args& a, std::string_view key) {
    // Parse would throw on malformed text; this relies on the decoder having kept valid JSON. The
    // box owns the parsed value, so a caller that dereferences a temporary box may use the
    // reference only until the end of that full expression.
    return std::make_shared<const Json>(Json::parse(a.get<ipc::JsonArg>(key).text));
}

// A JSON argument of a record that refuses a member given twice: read from the call's own text,
// since decoding keeps only the last of two members. The reader's message names the member and
// where it is.
std::expected<JsonBox, std::string> unique_json_arg(const Args& a, std::string_view key) {
    // The text of the entire call is parsed, and the wanted member is then moved out of it. With
    // {"pose":{"x":1,"x":2}} an ordinary parse would quietly give x = 2, while this reader returns
    // an error. Indexing a mutable JSON object inserts null for an absent key, so a missing
    // argument would not be reported by this lookup.
    auto whole = panel_state::parse_json_unique_members(a.text());
    if (!whole) return std::unexpected(std::move(whole.error()));
    return std::make_shared<const Json>(std::move((*whole)[std::string(key)]));
}

// Record arguments arrive checked by the decoder (every field present and of its type); here
// they only become their structs.
panel_state::IfcxLayer layer_of(const Json& r) {
    // The braces fill the struct by position, not by name. The first three values are all strings,
    // so a swapped pair would still compile and put the id where the path belongs.
    return {r.at("id").get<std::string>(), r.at("path").get<std::string>(),
            r.at("name").get<std::string>(), r.at("enabled").get<bool>()};
}

// Also filled by position, but here path comes before id, the reverse of layer_of.
native_ifc::MergedInput merged_input_of(const Json& r) {
    return {r.at("path").get<std::string>(), r.at("id").get<std::string>(),
            r.at("included").get<std::vector<std::uint32_t>>()};
}

// The keys are spelled as the page sends them; at() throws on an absent key instead of inserting
// one, which suits records the decoder has already checked.
native_query::AttributeSlot slot_of(const Json& r) {
    return {r.at("keyword").get<std::string>(), r.at("index").get<std::uint64_t>(),
            r.at("rejectEnum").get<bool>()};
}

// Converts a list of record arguments with one of the functions above. The element type is deduced
// from what the converter returns, so a new record type needs only its own converter. Order and
// duplicates are kept, and an empty list gives an empty vector.
template <class Of>
auto records(const std::vector<ipc::JsonArg>& list, Of of) {
    std::vector<decltype(of(Json()))> out;
    out.reserve(list.size());
    for (const auto& r : list) out.push_back(of(Json::parse(r.text)));
    return out;
}

// --- The bodies ------------------------------------------------------------------------------

using Run = BodyResult (*)(shell::App&, const Args&, const CallContext&);
// One row of the table. The function is a plain pointer, so a body's lambda must capture nothing;
// whatever it needs comes in through its three parameters. The name is a view and must point at
// text that lives as long as the program, as the literals below do.
struct Entry {
    std::string_view name;
    Run run;
};

using U32s = std::vector<std::uint32_t>;
using I64s = std::vector<std::int64_t>;
using Records = std::vector<ipc::JsonArg>;

// A new row is registered and listed without any other change, since both readers walk this array.
// The error checks that bodies spell out, instead of using a reply helper, must come before the
// result is dereferenced.
const Entry ENTRIES[] = {
    {"renderer_geometry_cache_clear",
     [](shell::App& app, const Args& a, const CallContext&) -> BodyResult {
         // Cannot fail; a scope other than "ifc" or "scans", or none, means every cache.
         const auto scope = a.optional<std::string>("scope");
         // The view handed over points into the local string, which therefore has to stay a named
         // variable until the call returns.
         renderer_settings::renderer_geometry_cache_clear(
             app, scope ? std::optional<std::string_view>(*scope) : std::nullopt);
         return ipc::reply_null();
     }},
    {"native_ifcx_metadata",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         // No list composes the file alone, as an empty one does.
         std::vector<panel_state::IfcxLayer> layers;
         // find gives a null pointer when the argument is absent, and the vector then stays empty.
         if (const auto* list = a.find<Records>("layers")) layers = records(*list, layer_of);
         return value_reply(
             native_commands::native_ifcx_metadata(a.get<std::string>("path"), layers));
     }},
    {"native_glb_metadata",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         // The page names the file: only one the user gave may be read.
         const auto path = a.get<std::string>("path");
         if (!PathRegistry::global().allows(path)) return std::unexpected(path_not_allowed(path));
         return value_reply(native_glb::metadata(path));
     }},
    {"automation_screenshot",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         auto text = ::quovix::automation::automation_screenshot(a.optional<std::uint32_t>("maxSide"));
         if (!text) return std::unexpected(std::move(text.error()));
         // The text is a plain string and is sent through reply_string; Reply::json is for text
         // that is JSON already.
         return ipc::reply_string(*text);
     }},
    {"read_ifc_bytes",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         return bytes_reply(::quovix::native_files::read_ifc_bytes(a.get<std::string>("path")));
     }},
    {"native_entity_closure",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         // A missing "geometry" counts as false, so the page must ask for it explicitly.
         return bytes_reply(
             native_query::native_entity_closure(a.get<std::string>("path"), a.get<U32s>("ids"),
                                                 a.optional<bool>("geometry").value_or(false)));
     }},
    {"native_entity_text",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         return bytes_reply(
             native_query::native_entity_text(a.get<std::string>("path"), a.get<U32s>("ids")));
     }},
    {"get_native_store",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         return bytes_reply(native_store::get_native_store(a.get<std::string>("path")));
     }},
    {"export_ifc_merged_native",
     [](shell::App& app, const Args& a, const CallContext&) -> BodyResult {
         // Filled by position, with several neighbouring strings: a swap of, say, mergeSites and
         // mergeBuildings would compile without complaint. Keep the order equal to the struct's.
         // Absent optional arguments are passed on as absent, which leaves their default to the
         // operation.
         native_ifc::MergedIfcExport r{records(a.get<Records>("models"), merged_input_of),
                           a.optional<bool>("applyNativeEdits"),
                           a.get<std::string>("filename"),
                           a.optional<std::string>("schema"),
                           a.get<std::string>("description"),
                           a.get<std::string>("application"),
                           a.get<std::string>("unitReconciliation"),
                           a.get<std::string>("mergeSites"),
                           a.get<std::string>("mergeBuildings"),
                           a.get<std::string>("mergeStoreys"),
                           a.get<bool>("dropEmptyContainers")};
         return text_reply(native_ifc::export_ifc_merged_native(app, std::move(r)));
     }},
    {"export_ifc_native",
     [](shell::App& app, const Args& a, const CallContext&) -> BodyResult {
         // The same positional rule holds here, and the order differs from the merged export: path
         // and filename lead, and author and organization stand between description and
         // application.
         native_ifc::IfcExport r{a.get<std::string>("path"),
                     a.get<std::string>("filename"),
                     a.get<U32s>("included"),
                     a.optional<std::string>("modelId"),
                     a.optional<bool>("applyNativeEdits"),
                     a.optional<std::string>("schema"),
                     a.get<std::string>("description"),
                     a.get<std::string>("author"),
                     a.get<std::string>("organization"),
                     a.get<std::string>("application")};
         return text_reply(native_ifc::export_ifc_native(app, std::move(r)));
     }},
    {"export_glb_native",
     [](shell::App& app, const Args& a, const CallContext&) -> BodyResult {
         ::quovix::export_native::GlbRequest r{a.get<std::string>("path"),
                                               a.get<std::string>("filename"),
                                               a.optional<U32s>("isolated"),
                                               a.get<U32s>("hidden"),
                                               a.optional<std::string>("modelId"),
                                               a.optional<bool>("applyNativeEdits"),
                                               a.get<bool>("lit"),
                                               a.get<bool>("emissive")};
         auto reply = ::quovix::export_native::export_glb_native(app, std::move(r));
         if (!reply) return std::unexpected(std::move(reply.error()));
         return Reply::json(std::move(*reply));
     }},
    {"native_demesh",
     [](shell::App& app, const Args& a, const CallContext&) -> BodyResult {
         auto rows = ::quovix::native_demesh::native_demesh(app, a.get<I64s>("ids"),
                                                            a.get<std::uint8_t>("level"));
         if (!rows) return std::unexpected(std::move(rows.error()));
         return json_text(*rows);
     }},
    {"native_edit_apply",
     [](shell::App& app, const Args& a, const CallContext& ctx) -> BodyResult {
         // The webview label is taken from the call's context and not from its arguments, so the
         // page does not name it itself. The temporary box from json_arg lives until this whole
         // expression ends, which keeps the snapshot reference valid throughout the call.
         return value_reply(::quovix::native_edits::native_edit_apply(
             app, ctx.caller.webview_label, a.get<std::uint64_t>("revision"),
             *json_arg(a, "snapshot")));
     }},
    {"native_delete_request",
     [](shell::App& app, const Args& a, const CallContext&) -> BodyResult {
         // An absent "ids" arrives as an empty optional, which the operation can tell apart from a
         // list with no entries.
         return null_reply(
             ::quovix::native_edits::native_delete_request(app, a.optional<I64s>("ids")));
     }},
    {"native_spike_camera_pose_set",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         auto pose = unique_json_arg(a, "pose");
         if (!pose) return std::unexpected(std::move(pose.error()));
         // The first star opens the result, the second the box.
         return null_reply(native_commands::native_renderer_camera_pose_set(**pose));
     }},
    {"native_bcf_apply",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         auto scene = unique_json_arg(a, "scene");
         if (!scene) return std::unexpected(std::move(scene.error()));
         return null_reply(native_commands::native_bcf_apply(**scene));
     }},
    {"native_bcf_capture",
     [](shell::App&, const Args&, const CallContext&) -> BodyResult {
         return json_reply(native_renderer::api::bcf_capture());
     }},
    {"native_bcf_document_set",
     [](shell::App& app, const Args& a, const CallContext&) -> BodyResult {
         // Unlike the pose and the scene, the document is read with json_arg, so a member given
         // twice is not refused and its last value counts.
         return null_reply(native_bcf::native_bcf_document_set(app, *json_arg(a, "document")));
     }},
    {"native_bcf_document_get",
     [](shell::App& app, const Args&, const CallContext&) -> BodyResult {
         // There are three outcomes: an error rejects, no document replies null, and a document is
         // written out as JSON.
         auto doc = native_bcf::native_bcf_document_get(app);
         if (!doc) return std::unexpected(std::move(doc.error()));
         if (!*doc) return ipc::reply_null();
         return json_text(**doc);
     }},
    {"native_element_geometry",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         return bytes_reply(native_renderer::api::element_geometry(a.get<std::uint32_t>("model")));
     }},
    {"read_ifc_chunk",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         // Offset and length are 64 bits wide, so a position such as 5,000,000,000 can be given;
         // 32 bits would end at 4,294,967,295.
         return bytes_reply(::quovix::native_files::read_ifc_chunk(a.get<std::string>("path"),
                                                                   a.get<std::uint64_t>("offset"),
                                                                   a.get<std::uint64_t>("len")));
     }},
    {"get_native_geometry_cache_packed_shard",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         return bytes_reply(geometry_stream::get_native_geometry_cache_packed_shard(
             a.get<std::string>("cacheKey"), a.get<std::uint64_t>("shardIndex")));
     }},
    {"get_geometry_streaming_from_path",
     // The dispatcher has refused a caller without a calling window before any argument.
     // "preferPackedShards" is accepted and has no effect: every stream is packed.
     [](shell::App& app, const Args& a, const CallContext& c) -> BodyResult {
         // The window label comes from the caller's context, as no argument names the window. The
         // text returned on success is passed on as JSON unchanged.
         auto stats = geometry_stream::get_geometry_streaming_from_path(
             app, c.caller.window_label, a.get<std::string>("path"),
             a.get<std::string>("cacheKey"));
         if (!stats) return std::unexpected(std::move(stats.error()));
         return Reply::json(std::move(*stats));
     }},
    {"get_geometry",
     // The buffer comes as JSON numbers or, without their cost, as the call's raw body.
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         using ifc_engine::BufferForm;
         // Both forms end up in the same byte vector, and the second argument only tells the
         // operation which one was used. As JSON numbers a byte of 255 costs four characters,
         // "255,", against a single byte in a raw body.
         auto reply = ifc_engine::get_geometry(a.get<std::vector<std::uint8_t>>("buffer"),
                                               a.raw_arg_form() ? BufferForm::raw_body
                                                                : BufferForm::json_numbers);
         if (!reply) return std::unexpected(std::move(reply.error()));
         return Reply::json(std::move(*reply));
     }},
    {"native_attribute_strings",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         return bytes_reply(native_query::native_attribute_strings(
             a.get<std::string>("path"), records(a.get<Records>("slots"), slot_of)));
     }},
    {"native_property_catalog",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         return bytes_reply(native_query::native_property_catalog(a.get<std::string>("path")));
     }},
    {"native_property_rows",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         // An absent "set" is passed on as no value, not as an empty string.
         return bytes_reply(native_query::native_property_rows(a.get<std::string>("path"),
                                                               a.get<std::string>("name"),
                                                               a.optional<std::string>("set")));
     }},
};

// Taken from the table itself, so the name list below grows with it.
constexpr std::size_t COUNT = std::size(ENTRIES);

// The list is built on the first call and kept for the rest of the program. The language runs a
// local static's initialiser once even when several threads arrive together, so no lock is needed.
const std::array<std::string_view, COUNT>& names() {
    static const auto list = [] {
        std::array<std::string_view, COUNT> out{};
        for (std::size_t i = 0; i < COUNT; ++i) out[i] = ENTRIES[i].name;
        return out;
    }();
    return list;
}

} // namespace

// The span points at that static list, so callers may keep it. Names come in table order.
std::span<const std::string_view> commands() {
    return names();
}

void register_bodies(ipc::Dispatcher& dispatcher, shell::App& app) {
    for (const Entry& e : ENTRIES) {
        // The closure copies the row's function pointer and keeps the address of app, not a copy
        // of it. ArgErrors::wrapped is passed for every row, so their argument errors follow one
        // form.
        dispatcher.register_body(
            e.name,
            [run = e.run, app = &app](const Args& a, const CallContext& c) {
                return run(*app, a, c);
            },
            ipc::ArgErrors::wrapped);
    }
}

} // namespace quovix::async_bodies
