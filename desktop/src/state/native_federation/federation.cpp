/*
 * Turns the text of a setup file into an ordered list of models to open, plus a message for each
 * model that names no file. Small helpers read single members and treat a wrong type like a
 * missing member, so most flaws fall back to a default. A broken layer stack or transform in a
 * model with a path instead refuses the whole file. Models are gathered in file order and sorted
 * once at the end.
 */
#include "state/native_federation/federation.hpp"

#include "state/panel_state/registry.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace quovix::native_federation {
namespace {

using Json = nlohmann::json;

constexpr std::string_view CONTENT_KEY_PREFIX = "native:";

// Gives null for a non-object as well as for a missing name, so callers need no type check first.
// The pointer leads into the parsed document and is valid only while that lives unchanged.
const Json* member(const Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const Json& object, std::string_view name) {
    const Json* value = member(object, name);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// An empty string counts as absent, which lets the search for a path move on to its next source.
std::optional<std::string> non_empty_string(const Json& object, std::string_view name) {
    auto text = string_member(object, name);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// The path of a content key "native:" + path + ":" + byte length, or none. The length is a
// decimal unsigned 64-bit number with an optional "+"; it only proves the key is ours.
std::optional<std::string> content_key_path(const Json& model) {
    const auto key = string_member(model, "contentKey");
    if (!key || key->size() < CONTENT_KEY_PREFIX.size() || !key->starts_with(CONTENT_KEY_PREFIX))
        return std::nullopt;
    const std::string_view rest = std::string_view(*key).substr(CONTENT_KEY_PREFIX.size());
    // The last colon is the separator, because the path may hold colons itself:
    // "native:C:/a.ifc:120" gives "C:/a.ifc".
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view number = rest.substr(colon + 1);
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty() || !std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), length);
    // The digit check proves only the form; a length too large for 64 bits is rejected here.
    if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
    return std::string(rest.substr(0, colon));
}

std::expected<std::vector<panel_state::IfcxLayer>, std::string> read_layers(const Json& model) {
    std::vector<panel_state::IfcxLayer> layers;
    const Json* stack = member(model, "layers");
    // A missing or null stack means no layers, while another type that is not an array is an
    // error.
    if (!stack || stack->is_null()) return layers;
    if (!stack->is_array()) return std::unexpected(std::string(INVALID_LAYERS));
    for (std::size_t i = 0; i < stack->size(); ++i) {
        const Json& saved = (*stack)[i];
        auto name = string_member(saved, "name");
        if (!name) return std::unexpected(std::string(LAYER_NAME_MISSING));
        panel_state::IfcxLayer layer;
        // The fallback id uses the position in the stack, so a third layer without an id becomes
        // "saved-2".
        layer.id = string_member(saved, "id").value_or("saved-" + std::to_string(i));
        // The path may fall back to the name, so this must run before the name is moved out on the
        // next line.
        layer.path = string_member(saved, "path").value_or(*name);
        layer.name = std::move(*name);
        const Json* enabled = member(saved, "enabled");
        // A missing or non-boolean flag leaves the layer enabled.
        layer.enabled = enabled && enabled->is_boolean() ? enabled->get<bool>() : true;
        layers.push_back(std::move(layer));
    }
    return layers;
}

std::int64_t read_order(const Json& model, std::size_t index) {
    const Json* order = member(model, "order");
    // The parser stores non-negative integers as unsigned, so the signed branch below handles
    // negative orders. Fractions, other types and values above INT64_MAX fall through to the
    // model's position in the file.
    if (order && order->is_number_unsigned()) {
        const auto value = order->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(value);
    } else if (order && order->is_number_integer()) {
        return order->get<std::int64_t>();
    }
    return static_cast<std::int64_t>(index);
}

std::uint64_t read_size(const Json& model) {
    const Json* size = member(model, "sizeBytes");
    if (size && size->is_number_unsigned()) return size->get<std::uint64_t>();
    if (size && size->is_number_integer() && size->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(size->get<std::int64_t>());
    return 0;
}

} // namespace

std::expected<ParsedFederation, std::string> parse_federation(std::string_view text) {
    auto parsed = panel_state::parse_json_unique_members(text);
    if (!parsed) return std::unexpected(std::string(NOT_JSON) + parsed.error());
    const Json& root = *parsed;
    // A missing or non-string kind is an empty optional, which never equals the expected text, so
    // it is refused too.
    if (string_member(root, "kind") != SETUP_KIND) return std::unexpected(std::string(NOT_A_SETUP));
    // Any version, or none: the members read here have kept their meaning in every version.
    const Json* models = member(root, "models");
    if (!models || !models->is_array()) return std::unexpected(std::string(NO_MODELS));

    ParsedFederation out;
    for (std::size_t i = 0; i < models->size(); ++i) {
        const Json& saved = (*models)[i];
        FedModel model;
        model.name = string_member(saved, "name").value_or(std::string(UNNAMED));
        auto path = non_empty_string(saved, "path");
        model.relative_path = non_empty_string(saved, "relativePath");
        // An entry is added even when a layer has no relative path, so index i here matches index
        // i in model.layers.
        if (const Json* stack = member(saved, "layers"); stack && stack->is_array())
            for (const auto& layer : *stack)
                model.layer_relative_paths.push_back(non_empty_string(layer, "relativePath"));
        // The saved path wins, then the relative path, then the one inside the content key.
        if (!path) path = model.relative_path;
        if (!path) path = content_key_path(saved);
        if (!path) {
            // Skipping happens before layers and transform are read, so a model without a path
            // cannot fail the file through them.
            out.skipped.push_back(model.name + std::string(NO_CONTENT_KEY));
            continue;
        }
        model.path = std::move(*path);
        model.order = read_order(saved, i);
        model.size_bytes = read_size(saved);
        const Json* hidden = member(saved, "hidden");
        model.hidden = hidden && hidden->is_boolean() && hidden->get<bool>();
        model.tag = panel_state::normalize_tag(string_member(saved, "tag").value_or(""));
        auto layers = read_layers(saved);
        if (!layers) return std::unexpected(std::move(layers.error()));
        model.layers = std::move(*layers);
        if (const Json* transform = member(saved, "transform");
            transform && !transform->is_null()) {
            // A missing or null transform leaves placement unset. One that can be read must also
            // pass valid(), otherwise the whole file is refused.
            auto placement = panel_state::placement_from_json(*transform);
            if (!placement) return std::unexpected(std::move(placement.error()));
            if (!placement->valid()) return std::unexpected(std::string(INVALID_TRANSFORM));
            model.placement = *placement;
        }
        out.models.push_back(std::move(model));
    }
    // By order; equal orders keep their file order (the position breaks the tie).
    std::vector<std::pair<std::int64_t, std::size_t>> keys;
    // Pairs compare by order first and position second: orders 5, 1, 5 sort to (1,1), (5,0),
    // (5,2), so the models come out as 1, 0, 2.
    for (std::size_t i = 0; i < out.models.size(); ++i) keys.emplace_back(out.models[i].order, i);
    std::ranges::sort(keys);
    std::vector<FedModel> sorted;
    sorted.reserve(keys.size());
    // Each position occurs in exactly one key, so no model is moved from twice.
    for (const auto& key : keys) sorted.push_back(std::move(out.models[key.second]));
    out.models = std::move(sorted);
    return out;
}

} // namespace quovix::native_federation
