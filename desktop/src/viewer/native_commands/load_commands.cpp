/*
 * Turns page requests to open, add, remove or hide models into calls of the load pipeline, and the
 * results into replies. A request arrives at a body registered on the dispatcher, which decodes
 * the arguments and calls the wrapper of the same name. The wrapper does the work and the body
 * shapes the reply: null, JSON text or the error string. Wrappers that take a path put it through
 * refused() before the pipeline sees it, while those that take a model number pass it straight on.
 */
#include "viewer/native_commands/load_commands.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "viewer/native_renderer/load/entry.hpp"
#include "viewer/native_renderer/load/federation_open.hpp"
#include "viewer/native_renderer/load/federation_batch.hpp"

#include <nlohmann/json.hpp>

namespace quovix::native_commands {
namespace {

namespace load = native_renderer::load;
using ipc::Args;
using ipc::BodyResult;
using ipc::CallContext;

// Gives the refusal text for a path the registry does not allow and nothing for an allowed one, so
// a value here means stop. Callers move the text out as their own error.
std::optional<std::string> refused(const std::string& path) {
    if (PathRegistry::global().allows(path)) return std::nullopt;
    return path_not_allowed(path);
}

BodyResult null_reply(Done done) {
    if (!done) return std::unexpected(std::move(done.error()));
    return ipc::reply_null();
}

// A path that is not UTF-8 is shown with replacement characters rather than failing the reply.
std::string json_text(const nlohmann::json& value) {
    // An indent of -1 keeps the text on one line. The last argument matters, because the default
    // handler throws on invalid UTF-8.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

Done native_spike_open_ifc(const std::string& path, std::optional<std::uint32_t> model) {
    if (auto refusal = refused(path)) return std::unexpected(std::move(*refusal));
    return load::open_ifc(path, model);
}

Done native_spike_add_ifc(const std::string& path, std::optional<std::uint32_t> model) {
    if (auto refusal = refused(path)) return std::unexpected(std::move(*refusal));
    return load::add_ifc(path, model);
}

// Has two ways to fail, the registry's refusal and the pipeline's own error, and both leave as
// plain text; the record is turned into JSON once the open has succeeded.
std::expected<nlohmann::json, std::string> native_spike_open_federation(const std::string& path) {
    if (auto refusal = refused(path)) return std::unexpected(std::move(*refusal));
    auto opened = load::open_federation_batch(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return load::to_json(*opened);
}

Done native_spike_remove_model(std::uint32_t model) {
    return load::remove_model(model);
}

Done native_spike_model_visible(std::uint32_t model, bool visible) {
    return load::model_visible(model, visible);
}

std::string native_detail_get() {
    return load::current_detail();
}

void register_load_commands(ipc::Dispatcher& d) {
    // The model number may be absent here and in the add command; the pipeline then gets an empty
    // optional, which is not the same as model 0.
    d.register_body("native_spike_open_ifc", [](const Args& a, const CallContext&) -> BodyResult {
        return null_reply(
            native_spike_open_ifc(a.get<std::string>("path"), a.optional<std::uint32_t>("model")));
    });
    d.register_body("native_spike_add_ifc", [](const Args& a, const CallContext&) -> BodyResult {
        return null_reply(
            native_spike_add_ifc(a.get<std::string>("path"), a.optional<std::uint32_t>("model")));
    });
    d.register_body("native_spike_open_federation",
                    [](const Args& a, const CallContext&) -> BodyResult {
                        auto opened = native_spike_open_federation(a.get<std::string>("path"));
                        if (!opened) return std::unexpected(std::move(opened.error()));
                        return ipc::Reply::json(json_text(*opened));
                    });
    d.register_body("native_spike_remove_model",
                    [](const Args& a, const CallContext&) -> BodyResult {
                        return null_reply(native_spike_remove_model(a.get<std::uint32_t>("model")));
                    });
    d.register_body("native_spike_model_visible",
                    [](const Args& a, const CallContext&) -> BodyResult {
                        return null_reply(native_spike_model_visible(a.get<std::uint32_t>("model"),
                                                                     a.get<bool>("visible")));
                    });
    d.register_body("native_detail_get", [](const Args&, const CallContext&) -> BodyResult {
        // The level name is made a JSON string before it is written, so that medium is replied
        // with its quotes; the bare word would not be valid JSON.
        return ipc::Reply::json(json_text(nlohmann::json(native_detail_get())));
    });
}

} // namespace quovix::native_commands
