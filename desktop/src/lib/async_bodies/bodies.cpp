/*
 * Connects command names to the native functions that carry them out. register_bodies() walks the
 * ENTRIES table and registers one body per row with the dispatcher. When a call arrives, its row
 * reads the arguments by name, turns records and JSON text into typed values, calls the native
 * function and converts the result into a reply. A failure in decoding a record or in the native
 * function comes back as the error side of the result. commands() takes its names from the same
 * table, so the list and the registrations cannot drift apart.
 */
#include "lib/async_bodies/async_bodies.hpp"

#include "lib/async_bodies/seams.hpp"
#include "lib/ipc/dispatcher.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <limits>

namespace quovix::async_bodies {
namespace {

using ipc::Args;
using ipc::BodyResult;
using ipc::CallContext;
using ipc::Reply;

// --- Replies ---------------------------------------------------------------------------------

// The value as compact JSON text; the writer's error (a string that is not UTF-8) rejects.
BodyResult json_text(const Json& value) {
    // The default dump is strict about UTF-8 and throws; catching that here turns it into an
    // ordinary error result, so it does not leave the body as an exception.
    try {
        return Reply::json(value.dump());
    } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// The first dereference opens the result, the second follows the pointer to the JSON value. A
// successful result must therefore hold a non-null pointer.
BodyResult json_reply(JsonResult r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return json_text(**r);
}

// Adds one layer to json_reply: an error rejects, a success without a value replies null, and a
// success with a value is written as JSON text.
BodyResult optional_reply(OptionalJsonResult r) {
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return ipc::reply_null();
    return json_text(***r);
}

// The bytes are moved into a raw reply and never pass through JSON.
BodyResult bytes_reply(BytesResult r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return Reply::raw(std::move(*r));
}

// For commands that have no value to return: success is a null reply, and the error text is passed
// on.
BodyResult null_reply(Done r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return ipc::reply_null();
}

// --- Arguments beyond what the table decodes -------------------------------------------------

// A JSON argument, parsed back from the text the decoder kept.
JsonBox json_arg(const Args& a, std::string_view key) {
    // This parse throws on bad text, so it relies on the decoder having kept well-formed JSON. The
    // shared pointer to a const value lets the receiver hold on to the document after the call
    // without copying it.
    return std::make_shared<const Json>(Json::parse(a.get<ipc::JsonArg>(key).text));
}

// The fields of a record argument are decoded as the arguments themselves are: every one is
// required and must have its type. The error is the detail of the argument error.
const Json* field(const Json& record, std::string_view key, std::string& error) {
    // The returned pointer points into record and is valid only while record lives. A key whose
    // value is null counts as found, so it is the caller's type test that turns it down.
    auto it = record.find(key);
    if (it == record.end()) {
        error = "missing field `" + std::string(key) + "`";
        return nullptr;
    }
    return &*it;
}

// Returns false in all cases, so a reader can set the error and leave in one statement.
bool failed(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

// Numbers are shown by value and everything else by type name, so a long string or a nested object
// is not copied into the message. An index of -1 reads "field `index`: expected a non-negative
// integer, found -1"; a text there reads "found string".
std::string mismatch(std::string_view key, std::string_view expected, const Json& found) {
    return "field `" + std::string(key) + "`: expected " + std::string(expected) + ", found " +
           (found.is_number() ? found.dump() : std::string(found.type_name()));
}

// Like the bool and word readers below, it writes out only on success; after a failure out keeps
// its former value and error holds the reason.
bool read_string(const Json& record, std::string_view key, std::string& out, std::string& error) {
    const Json* v = field(record, key, error);
    if (!v) return false;
    if (!v->is_string()) return failed(error, mismatch(key, "a string", *v));
    out = v->get<std::string>();
    return true;
}

bool read_bool(const Json& record, std::string_view key, bool& out, std::string& error) {
    const Json* v = field(record, key, error);
    if (!v) return false;
    if (!v->is_boolean()) return failed(error, mismatch(key, "a boolean", *v));
    out = v->get<bool>();
    return true;
}

bool read_word(const Json& record, std::string_view key, std::uint64_t& out, std::string& error) {
    const Json* v = field(record, key, error);
    if (!v) return false;
    // The parser stores an integer without a minus sign as unsigned, so 3 passes while -1 and 3.0
    // are refused. An integer too large for 64 bits is parsed as a floating-point number and is
    // refused too.
    if (!v->is_number_unsigned()) return failed(error, mismatch(key, "a non-negative integer", *v));
    out = v->get<std::uint64_t>();
    return true;
}

// Replaces the contents of out. After a bad element out holds the elements before it, so it may be
// used only when the result is true.
bool read_u32_list(const Json& record, std::string_view key, std::vector<std::uint32_t>& out,
                   std::string& error) {
    const Json* v = field(record, key, error);
    if (!v) return false;
    if (!v->is_array()) return failed(error, mismatch(key, "a list of u32", *v));
    out.clear();
    for (std::size_t i = 0; i < v->size(); ++i) {
        const Json& e = (*v)[i];
        // The type is tested first, since get would throw on a string. 4294967295 is the largest
        // value that passes; 4294967296 is refused, so the cast below never cuts off bits.
        if (!e.is_number_unsigned() ||
            e.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
            return failed(error, "field `" + std::string(key) + "`: element " + std::to_string(i) +
                                     ": expected u32, found " + e.dump());
        out.push_back(static_cast<std::uint32_t>(e.get<std::uint64_t>()));
    }
    return true;
}

// The && chain stops at the first field that fails, so error describes that one and is not
// overwritten by a later field. Keys the chain does not name are ignored.
bool read_layer(const Json& r, IfcxLayer& out, std::string& error) {
    return read_string(r, "id", out.id, error) && read_string(r, "path", out.path, error) &&
           read_string(r, "name", out.name, error) && read_bool(r, "enabled", out.enabled, error);
}

bool read_merged_input(const Json& r, MergedInput& out, std::string& error) {
    return read_string(r, "path", out.path, error) && read_string(r, "id", out.id, error) &&
           read_u32_list(r, "included", out.included, error);
}

// The JSON key "rejectEnum" is the spelling pages must send; index is read at the full 64-bit
// width.
bool read_slot(const Json& r, AttributeSlot& out, std::string& error) {
    return read_string(r, "keyword", out.keyword, error) &&
           read_word(r, "index", out.index, error) &&
           read_bool(r, "rejectEnum", out.reject_enum, error);
}

// A list of records, each decoded by `read`; the error names the argument and the element.
template <class T, class Read>
Result<std::vector<T>> records(const std::vector<ipc::JsonArg>& list, std::string_view command,
                               std::string_view key, Read read) {
    // The elements are default-constructed up front and filled in place, so T needs a default
    // constructor, and the result keeps the order and length of the input. An empty list gives an
    // empty vector.
    std::vector<T> out(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::string error;
        // The parsed value is a temporary that ends with this condition, so read must copy what it
        // keeps, as the three readers above do. If the third record lacks its id, the detail reads
        // "element 2: missing field `id`".
        if (!read(Json::parse(list[i].text), out[i], error))
            return std::unexpected(ipc::invalid_args_error(
                command, key, "element " + std::to_string(i) + ": " + error));
    }
    return out;
}

// --- The bodies ------------------------------------------------------------------------------

using Run = BodyResult (*)(shell::App&, const Args&, const CallContext&);
// run is a plain function pointer, so the lambda of a row cannot capture anything; the app and the
// call's context reach it as parameters.
struct Entry {
    std::string_view name;
    Run run;
};

using U32s = std::vector<std::uint32_t>;
using I64s = std::vector<std::int64_t>;
using Records = std::vector<ipc::JsonArg>;

// One row per command. A new row is picked up by both commands() and register_bodies() without
// further edits, and the row order is the order of both.
const Entry ENTRIES[] = {
    {"renderer_geometry_cache_clear",
     [](shell::App& app, const Args& a, const CallContext&) -> BodyResult {
         renderer_settings::renderer_geometry_cache_clear(app, a.optional<std::string>("scope"));
         return ipc::reply_null();
     }},
    {"native_ifcx_metadata",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         // Stays empty when the argument is absent, which the callee can tell apart from a list
         // that was given but has no elements.
         std::optional<std::vector<IfcxLayer>> layers;
         if (const auto* list = a.find<Records>("layers")) {
             auto decoded = records<IfcxLayer>(*list, a.spec().name, "layers", read_layer);
             // Returning here means that one bad record stops the command before any native work
             // starts.
             if (!decoded) return std::unexpected(std::move(decoded.error()));
             layers = std::move(*decoded);
         }
         return json_reply(
             native_commands::native_ifcx_metadata(a.get<std::string>("path"), std::move(layers)));
     }},
    {"native_glb_metadata",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         return json_reply(native_glb::metadata(a.get<std::string>("path")));
     }},
    {"automation_screenshot",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         return json_reply(automation::automation_screenshot(a.optional<std::uint32_t>("maxSide")));
     }},
    {"read_ifc_bytes",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         return bytes_reply(native_files::read_ifc_bytes(a.get<std::string>("path")));
     }},
    {"native_entity_closure",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         return bytes_reply(native_model::native_entity_closure(
             a.get<std::string>("path"), a.get<U32s>("ids"), a.optional<bool>("geometry")));
     }},
    {"native_entity_text",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         return bytes_reply(
             native_model::native_entity_text(a.get<std::string>("path"), a.get<U32s>("ids")));
     }},
    {"get_native_store",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         return bytes_reply(native_store::get_native_store(a.get<std::string>("path")));
     }},
    {"export_ifc_merged_native",
     [](shell::App& app, const Args& a, const CallContext&) -> BodyResult {
         auto models = records<MergedInput>(a.get<Records>("models"), a.spec().name, "models",
                                            read_merged_input);
         if (!models) return std::unexpected(std::move(models.error()));
         // The values are matched to the fields by position, not by name. Several neighbours are
         // strings, such as the three merge settings, so a swapped pair would compile without
         // complaint; keep this order equal to the one in the struct.
         MergedIfcExport r{std::move(*models),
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
         return json_reply(export_native::export_ifc_merged_native(app, std::move(r)));
     }},
    {"export_ifc_native",
     [](shell::App& app, const Args& a, const CallContext&) -> BodyResult {
         // Filled by position as well, with path and filename side by side as strings. Here
         // "included" belongs to the single model, whereas the merged export carries one such list
         // in each of its models.
         IfcExport r{a.get<std::string>("path"),
                     a.get<std::string>("filename"),
                     a.get<U32s>("included"),
                     a.optional<std::string>("modelId"),
                     a.optional<bool>("applyNativeEdits"),
                     a.optional<std::string>("schema"),
                     a.get<std::string>("description"),
                     a.get<std::string>("author"),
                     a.get<std::string>("organization"),
                     a.get<std::string>("application")};
         return json_reply(export_native::export_ifc_native(app, std::move(r)));
     }},
    {"export_glb_native",
     [](shell::App& app, const Args& a, const CallContext&) -> BodyResult {
         // "isolated" may be absent, which is not the same as an empty list, while "hidden" is
         // read as a required list. The last two values are both booleans, so their order matters.
         GlbExport r{a.get<std::string>("path"),
                     a.get<std::string>("filename"),
                     a.optional<U32s>("isolated"),
                     a.get<U32s>("hidden"),
                     a.optional<std::string>("modelId"),
                     a.optional<bool>("applyNativeEdits"),
                     a.get<bool>("lit"),
                     a.get<bool>("emissive")};
         return json_reply(export_native::export_glb_native(app, std::move(r)));
     }},
    {"native_demesh",
     [](shell::App& app, const Args& a, const CallContext&) -> BodyResult {
         // These ids are signed 64-bit numbers, unlike the unsigned 32-bit ids that the entity
         // commands above take.
         return json_reply(
             native_demesh::native_demesh(app, a.get<I64s>("ids"), a.get<std::uint8_t>("level")));
     }},
    {"native_edit_apply",
     [](shell::App& app, const Args& a, const CallContext& c) -> BodyResult {
         // The web view's label comes from the call's context and not from an argument, so a page
         // cannot pass an edit off as coming from another view.
         return json_reply(native_edits::native_edit_apply(
             app, CallingWebView{c.caller.webview_label}, a.get<std::uint64_t>("revision"),
             json_arg(a, "snapshot")));
     }},
    {"native_delete_request",
     [](shell::App& app, const Args& a, const CallContext&) -> BodyResult {
         return null_reply(native_edits::native_delete_request(app, a.optional<I64s>("ids")));
     }},
    {"native_spike_camera_pose_set",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         // The command name and the function name differ here: pages use the one in the table, so
         // renaming the function does not change what they call.
         return null_reply(native_commands::native_renderer_camera_pose_set(json_arg(a, "pose")));
     }},
    {"native_bcf_apply",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         return null_reply(native_commands::native_bcf_apply(json_arg(a, "scene")));
     }},
    {"native_bcf_capture",
     [](shell::App&, const Args&, const CallContext&) -> BodyResult {
         return json_reply(native_renderer::api::bcf_capture());
     }},
    {"native_bcf_document_set",
     [](shell::App& app, const Args& a, const CallContext&) -> BodyResult {
         return null_reply(native_bcf::native_bcf_document_set(app, json_arg(a, "document")));
     }},
    {"native_bcf_document_get",
     [](shell::App& app, const Args&, const CallContext&) -> BodyResult {
         // No stored document is a success with a null reply, not an error; this is the one row
         // that uses optional_reply.
         return optional_reply(native_bcf::native_bcf_document_get(app));
     }},
    {"native_element_geometry",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         return bytes_reply(native_renderer::api::element_geometry(a.get<std::uint32_t>("model")));
     }},
    {"read_ifc_chunk",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         // offset and len have the same type, so exchanging them would still compile; the callee
         // takes the offset first.
         return bytes_reply(native_files::read_ifc_chunk(a.get<std::string>("path"),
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
     [](shell::App&, const Args& a, const CallContext& c) -> BodyResult {
         return json_reply(geometry_stream::get_geometry_streaming_from_path(
             CallingWindow{c.caller.window_label}, a.get<std::string>("path"),
             a.get<std::string>("cacheKey"), a.optional<bool>("preferPackedShards")));
     }},
    {"get_geometry",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         // The file's bytes travel inside the call itself here, where read_ifc_bytes and its
         // neighbours take a path.
         return json_reply(geometry::get_geometry(a.get<std::vector<std::uint8_t>>("buffer")));
     }},
    {"native_attribute_strings",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         // The decoded slots are a local value, so they can be moved into the query. A slot with
         // index -1 ends the call here, and the error names "slots" and the element.
         auto slots =
             records<AttributeSlot>(a.get<Records>("slots"), a.spec().name, "slots", read_slot);
         if (!slots) return std::unexpected(std::move(slots.error()));
         return bytes_reply(
             native_query::native_attribute_strings(a.get<std::string>("path"), std::move(*slots)));
     }},
    {"native_property_catalog",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         return bytes_reply(native_query::native_property_catalog(a.get<std::string>("path")));
     }},
    {"native_property_rows",
     [](shell::App&, const Args& a, const CallContext&) -> BodyResult {
         return bytes_reply(native_query::native_property_rows(a.get<std::string>("path"),
                                                               a.get<std::string>("name"),
                                                               a.optional<std::string>("set")));
     }},
};

// Taken from the table itself, so the array in names() has exactly one place per row.
constexpr std::size_t COUNT = std::size(ENTRIES);

const std::array<std::string_view, COUNT>& names() {
    // A function-local static is built once, on the first call, and the language makes that safe
    // when several threads arrive together. It lives until the program ends, which the span from
    // commands() depends on.
    static const auto list = [] {
        std::array<std::string_view, COUNT> out{};
        for (std::size_t i = 0; i < COUNT; ++i) out[i] = ENTRIES[i].name;
        return out;
    }();
    return list;
}

} // namespace

// The span owns nothing; it views the static array in names() and stays valid after the call.
std::span<const std::string_view> commands() {
    return names();
}

void register_bodies(ipc::Dispatcher& dispatcher, shell::App& app) {
    // Call this once per dispatcher, since each call goes through the whole table and registers
    // every row.
    for (const Entry& e : ENTRIES) {
        dispatcher.register_body(
            e.name,
            [run = e.run, app = &app](const Args& a, const CallContext& c) {
                return run(*app, a, c);
            },
            ipc::ArgErrors::wrapped);
    }
}

} // namespace quovix::async_bodies
