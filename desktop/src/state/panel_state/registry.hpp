// The model registry: the models open in the federation, kept in the hub under its lock and
// mirrored to every web view as "models". Each model owns a range of one global element-id
// space (global id = the model's offset + the element's express id), reserved when it is
// registered and never handed to another model of the same scene generation; a clear starts a
// new generation, so configuration that arrives late for a replaced federation is refused.
//
// The operations below take and release the hub lock themselves, then hand their changes on:
// registration and the open-batch marker emit them to the web views only, removal, clearing and
// load failures broadcast them (forwarded to the renderer, then emitted). The hub-side halves,
// for callers that hold the lock already, are StateHub's registry members (hub.hpp).
#pragma once

#include "state/panel_state/shared_state.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::panel_state {

// Registration keeps every registered range within global ids 0 ... ID_SPACE_END; each model
// reserves ID_RESERVE ids more than its highest express id, for layers added later.
inline constexpr std::int64_t ID_SPACE_END = 2000000000;
inline constexpr std::int64_t ID_RESERVE = 1000000;
// A tag is cut to this many characters.
inline constexpr std::size_t TAG_MAX_CHARS = 24;

inline constexpr std::string_view ID_SPACE_EXHAUSTED =
    "model id space exhausted: unload some models first";
inline constexpr std::string_view MODEL_REPLACED = "The model was replaced or removed";
inline constexpr std::string_view RESERVE_EXCEEDED = "Layer entities exceed the model id reserve";
inline constexpr std::string_view NO_HUB = "the shared state is not available";

// JSON forms. The hub stores objects with their members in name order; record_text writes a
// record with its members in the registry's own order, for replies.
Json layer_json(const IfcxLayer& layer);
Json layers_json(std::span<const IfcxLayer> layers);
Json record_json(const ModelRecord& record);
Json models_json(std::span<const ModelRecord> records);
std::string record_text(const ModelRecord& record);

// A user tag as the registry keeps it: runs of white space made one space, none at either end,
// cut to its first TAG_MAX_CHARS characters.
std::string normalize_tag(std::string_view tag);

// Registers a model file before its load. The record's id is "m" + its model index.
std::expected<ModelRecord, std::string>
register_federation_model(SharedState& state, std::string_view path, std::string_view name,
                          double file_size_mb, std::int64_t max_express_id, bool hidden_on_load);
std::expected<ModelRecord, std::string>
register_federation_model(shell::App& app, std::string_view path, std::string_view name,
                          double file_size_mb, std::int64_t max_express_id, bool hidden_on_load);
// An id that is not registered changes nothing.
void remove_federation_model(SharedState& state, std::string_view id);
void remove_federation_model(shell::App& app, std::string_view id);
// Every model out, and every key that names elements of the old scene reset.
void clear_federation_models(SharedState& state);
void clear_federation_models(shell::App& app);
// A model failed to load: the latest record of `path` goes, and `message` is posted as an error
// notice (also when no record has that path).
void report_load_failure(SharedState& state, std::string_view path, std::string_view message);
void report_load_failure(shell::App& app, std::string_view path, std::string_view message);

// The marker of one running open request: "models.opening" is true from the start of the first
// of several overlapping requests to the end of the last. Ending happens once, at end() or when
// the marker is dropped, on error and while unwinding too.
class ModelOpenBatch {
public:
    explicit ModelOpenBatch(shell::App& app);
    explicit ModelOpenBatch(std::shared_ptr<SharedState> state);
    ~ModelOpenBatch() { end(); }
    ModelOpenBatch(ModelOpenBatch&& other) noexcept : state_(std::move(other.state_)) {}
    ModelOpenBatch& operator=(ModelOpenBatch&& other) noexcept;
    ModelOpenBatch(const ModelOpenBatch&) = delete;
    ModelOpenBatch& operator=(const ModelOpenBatch&) = delete;

    void end();
    // Counts one request in (begin) or out, and emits the change of "models.opening", if any.
    static void update(shell::App& app, bool begin);
    static void update(SharedState& state, bool begin);

private:
    std::shared_ptr<SharedState> state_; // null once ended, or without a hub
};

// models_register, models_remove and models_clear, on the hub registered with manage().
void register_registry_commands(ipc::Dispatcher& dispatcher);

} // namespace quovix::panel_state
