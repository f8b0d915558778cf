/*
 * Turns the JSON meshes sent by the page into shared, constant mesh records, kept in one
 * mutex-guarded map keyed by express id. The two registered commands are the JSON way in: one
 * parses and stores, the other erases, and both end by sending a render command that carries no
 * meshes. The renderer then fetches the current set itself through desired_meshes, so the map has
 * to be changed before the command goes out. Reading problems travel back as message strings in
 * std::expected.
 */
#include "viewer/native_renderer/scene/context_meshes.hpp"

#include "base/logging/logging.hpp"
#include "bridge/ipc/dispatcher.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

namespace quovix::native_renderer::context {
namespace {

using Json = nlohmann::json;
constexpr std::string_view LOG_TARGET = "native_renderer::context";

struct Desired {
    std::mutex mutex;
    // Ordered by express id, which gives desired_meshes its ascending order without a sort.
    std::map<std::uint32_t, MeshPtr> meshes;
};

// A function-local static is built on the first call, and the language makes that safe when
// several threads arrive at once.
Desired& desired() {
    static Desired d;
    return d;
}

// The kind a JSON value is called by in the reader's messages.
std::string kind_of(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + v.dump() + "`";
    // No backticks here: dump() already puts the text in double quotes, giving for example string
    // "abc".
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Reached by a discarded value, which is what a failed parse yields, and by binary values.
    default: return "value";
    }
}

std::unexpected<std::string> wrong_type(const Json& v, std::string_view expected) {
    return std::unexpected("invalid type: " + kind_of(v) + ", expected " + std::string(expected));
}

std::expected<std::uint32_t, std::string> read_u32(const Json& v) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= UINT32_MAX)
        return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    // Covers non-negative values held as signed integers; is_number_integer is true for both
    // integer kinds, so the sign has to be tested.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= UINT32_MAX)
        return static_cast<std::uint32_t>(v.get<std::int64_t>());
    if (v.is_number_integer())
        return std::unexpected("invalid value: integer `" + v.dump() + "`, expected u32");
    return wrong_type(v, "u32");
}

std::expected<float, std::string> read_f32(const Json& v) {
    // Integers pass too, so a coordinate written as 3 reads as 3.0f.
    if (!v.is_number()) return wrong_type(v, "f32");
    return v.get<float>();
}

// Reads the elements in order and gives up at the first error, dropping what was read so far. The
// message does not say which element failed. An empty array gives an empty list.
template <class T, class Read>
std::expected<std::vector<T>, std::string> read_list(const Json& v, Read read) {
    if (!v.is_array()) return wrong_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const Json& item : v) {
        auto value = read(item);
        if (!value) return std::unexpected(std::move(value.error()));
        out.push_back(*value);
    }
    return out;
}

std::expected<ContextMeshInput, std::string> read_input(const Json& v) {
    if (!v.is_object()) return wrong_type(v, "struct ContextMeshInput");
    // The members in the order the reader meets them; the first problem is the answer.
    const auto field = [&](const char* name, auto read) {
        using Read = decltype(read(v));
        auto it = v.find(name);
        // Wrapped in Read so that both returns of the lambda have the same type, which its deduced
        // return type requires.
        if (it == v.end()) return Read(std::unexpected("missing field `" + std::string(name) + "`"));
        return read(*it);
    };
    const auto floats = [](const Json& j) { return read_list<float>(j, read_f32); };
    ContextMeshInput out;
    auto id = field("expressId", read_u32);
    if (!id) return std::unexpected(std::move(id.error()));
    out.express_id = *id;
    auto positions = field("positions", floats);
    if (!positions) return std::unexpected(std::move(positions.error()));
    out.positions = std::move(*positions);
    auto normals = field("normals", floats);
    if (!normals) return std::unexpected(std::move(normals.error()));
    out.normals = std::move(*normals);
    auto indices = field("indices", [](const Json& j) {
        return read_list<std::uint32_t>(j, read_u32);
    });
    if (!indices) return std::unexpected(std::move(indices.error()));
    out.indices = std::move(*indices);
    auto color = field("color", floats);
    if (!color) return std::unexpected(std::move(color.error()));
    // Checked before the copy because out.color holds exactly four floats and a longer list would
    // be written past its end. Three entries give "invalid length 3, expected an array of length
    // 4".
    if (color->size() != 4)
        return std::unexpected("invalid length " + std::to_string(color->size()) +
                               ", expected an array of length 4");
    std::copy(color->begin(), color->end(), out.color.begin());
    return out;
}

// Moves the vectors out of the input, so no vertex data is copied; the caller must not use them
// afterwards.
MeshPtr mesh_of(ContextMeshInput&& input) {
    auto mesh = std::make_shared<tessik::processing::MeshData>();
    mesh->positions = std::move(input.positions);
    mesh->normals = std::move(input.normals);
    mesh->indices = std::move(input.indices);
    mesh->color = input.color;
    mesh->express_id = input.express_id;
    mesh->ifc_type_name = std::string(CONTEXT_TYPE);
    return mesh;
}

} // namespace

std::expected<std::vector<ContextMeshInput>, std::string> read_inputs(const Json& meshes) {
    return read_list<ContextMeshInput>(meshes, read_input);
}

Status add_context_meshes(std::vector<ContextMeshInput> meshes) {
    {
        // The inner block ends the lock before the command is sent; desired_meshes takes the same
        // mutex on the renderer's side.
        Desired& d = desired();
        std::lock_guard lock(d.mutex);
        for (ContextMeshInput& input : meshes) {
            if (input.express_id > MAX_EXPRESS_ID)
                return std::unexpected("Context mesh expressId " +
                                       std::to_string(input.express_id) + " exceeds 2^24 limit");
            // Taken before the input is moved from in the next statement.
            const std::uint32_t id = input.express_id;
            d.meshes[id] = mesh_of(std::move(input));
        }
    }
    // Also sent for an empty list, which still causes a reconcile.
    return api::send_render(command::ContextMeshes{});
}

Status remove_context_meshes(std::span<const std::uint32_t> ids) {
    {
        Desired& d = desired();
        std::lock_guard lock(d.mutex);
        for (std::uint32_t id : ids) d.meshes.erase(id);
    }
    return api::send_render(command::ContextMeshes{});
}

std::vector<MeshPtr> desired_meshes() {
    Desired& d = desired();
    std::lock_guard lock(d.mutex);
    std::vector<MeshPtr> out;
    out.reserve(d.meshes.size());
    for (const auto& [id, mesh] : d.meshes) out.push_back(mesh);
    return out;
}

// Sends no command, unlike add and remove, so what is already drawn is not touched from here.
void clear_desired() {
    Desired& d = desired();
    std::lock_guard lock(d.mutex);
    d.meshes.clear();
}

void register_commands(ipc::Dispatcher& dispatcher) {
    dispatcher.register_body(
        "native_context_meshes_add",
        [](const ipc::Args& a, const ipc::CallContext&) -> ipc::BodyResult {
            // The payload is megabytes of JSON numbers: its size and reading time are logged so a
            // slow map can be told apart from a slow renderer.
            const auto started = std::chrono::steady_clock::now();
            const std::string& text = a.get<ipc::JsonArg>("meshes").text;
            // With exceptions switched off, malformed text becomes a discarded value, which
            // read_inputs then rejects with "invalid type: value, expected a sequence".
            const Json meshes = Json::parse(text, nullptr, false);
            auto inputs = read_inputs(meshes);
            if (!inputs) return std::unexpected(std::move(inputs.error()));
            std::size_t triangles = 0;
            for (const ContextMeshInput& m : *inputs) triangles += m.indices.size() / 3;
            // Counted before the list is moved into add_context_meshes.
            const std::size_t count = inputs->size();
            if (auto added = add_context_meshes(std::move(*inputs)); !added)
                return std::unexpected(std::move(added.error()));
            // Covers parsing, reading, storing and sending the command; the renderer logs the time
            // of its own batch separately.
            const double ms = std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - started)
                                  .count();
            char line[160];
            std::snprintf(line, sizeof line,
                          "native context meshes add: %zu meshes, %zu triangles, %zu bytes, read "
                          "in %.1f ms",
                          count, triangles, text.size(), ms);
            logging::info(LOG_TARGET, line);
            return ipc::reply_null();
        });
    dispatcher.register_body(
        "native_context_meshes_remove",
        [](const ipc::Args& a, const ipc::CallContext&) -> ipc::BodyResult {
            const auto ids = a.get<std::vector<std::uint32_t>>("ids");
            if (auto removed = remove_context_meshes(ids); !removed)
                return std::unexpected(std::move(removed.error()));
            return ipc::reply_null();
        });
}

} // namespace quovix::native_renderer::context
