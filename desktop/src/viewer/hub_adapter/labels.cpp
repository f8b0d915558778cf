/*
 * Carries label requests from the command dispatcher to the renderer: the registered handler turns
 * the arguments into LabelItems, native_labels_set places them with the hub's models, and one
 * set_labels call hands over the result. Items that cannot be placed are dropped and malformed
 * colours fall back to defaults, so neither turns into an error reply.
 */
#include "viewer/hub_adapter/labels.hpp"

#include "state/panel_state/forwarding.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "base/utf8/utf8.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "state/panel_state/shared_state.hpp"

#include <nlohmann/json.hpp>

#include <optional>

namespace quovix::panel_state {
namespace {

// The value of one digit, or -1 for another character; parse_label_color refuses the text on the
// negative sign.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::uint32_t parse_label_color(std::string_view text, std::uint32_t fallback) {
    const std::string_view t = utf8::trim(text);
    if (t.size() != 7 || t[0] != '#') return fallback;
    std::uint32_t value = 0;
    for (char c : t.substr(1)) {
        const int digit = hex_digit(c);
        if (digit < 0) return fallback;
        // Each digit moves the earlier ones up four bits, so "#1A2b3C" ends as 0x1A2B3C; the
        // length check above keeps the result within 24 bits.
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

std::string label_text(std::span<const std::string> lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

std::vector<native_renderer::LabelSpec> label_specs(std::span<const ModelRecord> models,
                                                    std::span<const LabelItem> items) {
    std::vector<native_renderer::LabelSpec> out;
    for (const auto& item : items) {
        if (item.lines.empty()) continue;
        const auto element = renderer_element(models, item.id);
        if (!element) continue;
        out.push_back({element->model, element->local, label_text(item.lines)});
    }
    return out;
}

void native_labels_set(SharedState* state, std::span<const LabelItem> items,
                       std::string_view text_color, std::string_view background_color,
                       bool background_enabled) {
    std::vector<ModelRecord> models;
    // The lambda returns the models by value, so the labels are built from a copy after with_hub
    // has returned. With no state the list stays empty and no item finds an element.
    if (state) models = state->with_hub([](StateHub& hub) { return hub.models(); });
    auto labels = label_specs(models, items);
    // No value means no background; the colour text is then not parsed at all.
    const std::optional<std::uint32_t> background =
        background_enabled
            ? std::optional(parse_label_color(background_color, DEFAULT_LABEL_BACKGROUND))
            : std::nullopt;
    native_renderer::api::set_labels(
        std::move(labels), parse_label_color(text_color, DEFAULT_LABEL_TEXT_COLOR), background);
}

void register_label_commands(ipc::Dispatcher& dispatcher) {
    dispatcher.register_body(
        "native_labels_set", [](const ipc::Args& a, const ipc::CallContext&) -> ipc::BodyResult {
            // The decoder has checked each item: an integer "id" and a list of string "lines".
            std::vector<LabelItem> items;
            for (const auto& record : a.get<std::vector<ipc::JsonArg>>("items")) {
                const Json item = Json::parse(record.text);
                items.push_back({item.at("id").get<std::int64_t>(),
                                 item.at("lines").get<std::vector<std::string>>()});
            }
            // The local keeps its hold on the state until the call is over, as native_labels_set
            // receives only a raw pointer, which may be null.
            auto state = shared_state();
            native_labels_set(state.get(), items, a.get<std::string>("textColor"),
                              a.get<std::string>("backgroundColor"),
                              a.get<bool>("backgroundEnabled"));
            return ipc::reply_null();
        });
}

} // namespace quovix::panel_state
