#include "windows/tool_window/popups.hpp"

#include "windows/native_panels/layout.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/panel_state/window_titles.hpp"
#include "system/shell/shell.hpp"
#include "windows/tool_window/top_level.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quovix::tool_window {

namespace {

using Json = nlohmann::json;

constexpr std::size_t MAX_POPUP_ID = 64;
constexpr shell::Size WINDOW_SIZE{480, 560};
constexpr shell::Size WINDOW_MIN_SIZE{340, 260};
constexpr std::string_view BARE_TITLE = "Quovix";

bool id_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

std::string popup_key(std::string_view id, std::string_view suffix) {
    std::string key = "popup.";
    key += id;
    key += suffix;
    return key;
}

// The document as stored, copied under the hub lock; none when the key is absent or an id set.
std::optional<Json> stored_document(shell::App& app, std::string_view id) {
    auto state = panel_state::shared_state(app);
    if (!state) return std::nullopt;
    const std::string key = popup_doc_key(id);
    return state->with_hub([&](panel_state::StateHub& hub) { return hub.value(key); });
}

Status open_surface(shell::App& app, std::string_view webview, std::string_view id,
                    const std::optional<native_panels::Anchor>& anchor) {
    const std::string label = popup_label(id);
    if (native_panels::is_open(label) && native_panels::is_ready(label))
        return native_panels::request_close(app, label);
    if (anchor)
        if (auto remembered = native_panels::remember(app, label, webview, *anchor); !remembered)
            return remembered;
    const std::optional<Json> document = stored_document(app, id);
    const PopupSize size = popup_surface_size(document ? &*document : nullptr);
    return native_panels::open(app, label, popup_page(id), size.width, size.height, true);
}

// Main loop: raises the popup's window or builds it, hidden until its page has its document.
Status open_window(shell::App& app, const std::string& id) {
    const std::string label = popup_label(id);
    if (auto existing = app.window(label)) return top_level::raise(*existing);
    const std::optional<Json> document = stored_document(app, id);

    auto made = app.create_window(
        top_level::window_config(label, popup_window_title(document ? &*document : nullptr),
                                 WINDOW_SIZE, WINDOW_MIN_SIZE, popup_page(id)));
    if (!made) return std::unexpected(std::move(made.error()));
    // However the window goes, by the popup's own close or by the user, the opening page learns
    // of it from the document turning null.
    return made->add_event_handler([&app, key = popup_doc_key(id)](const shell::WindowEvent& e) {
        if (e.kind == shell::WindowEvent::Kind::destroyed)
            panel_state::set_shared(app, key, nullptr);
        return false;
    });
}

// Main loop: destroys the popup's top-level window, if there is one (no close request).
Status destroy_window(shell::App& app, const std::string& label) {
    if (auto window = app.window(label)) return window->close();
    return {};
}

} // namespace

bool valid_popup_id(std::string_view id) {
    return !id.empty() && id.size() <= MAX_POPUP_ID && std::ranges::all_of(id, id_char);
}

std::string popup_label(std::string_view id) {
    return std::string(POPUP_LABEL_PREFIX) + std::string(id);
}

std::string popup_page(std::string_view id) {
    return "index.html?panel=popup&id=" + std::string(id);
}

std::string popup_doc_key(std::string_view id) {
    return popup_key(id, ".doc");
}

std::string popup_action_key(std::string_view id) {
    return popup_key(id, ".action");
}

std::string popup_key_prefix(std::string_view id) {
    return popup_key(id, ".");
}

PopupSize popup_surface_size(const Json* document) {
    if (!document || !document->is_object()) return {480, 560};
    auto kind = document->find("kind");
    if (kind == document->end() || !kind->is_string()) return {480, 560};
    const std::string& k = kind->get_ref<const std::string&>();
    if (k == "select") {
        auto options = document->find("options");
        const double n =
            options != document->end() && options->is_array() ? double(options->size()) : 0.0;
        return {320, std::clamp(34.0 * n + 80.0, 120.0, 520.0)};
    }
    if (k == "sort") return {340, 320};
    if (k == "multi") return {380, 520};
    if (k == "inspection") return {600, 560};
    return {480, 560};
}

std::string popup_window_title(const Json* document) {
    if (document && document->is_object()) {
        auto title = document->find("title");
        if (title != document->end() && title->is_string())
            return std::string(panel_state::TITLE_PREFIX) + title->get_ref<const std::string&>();
    }
    return std::string(BARE_TITLE);
}

Status native_popup_open(shell::App& app, std::string_view webview, std::string_view id,
                         const std::optional<native_panels::Anchor>& anchor) {
    if (!valid_popup_id(id)) return std::unexpected(std::string(INVALID_POPUP_ID));
    if (top_level::native_main_window_exists(app)) return open_surface(app, webview, id, anchor);
    // No anchor in this mode: the window is centred on the screen.
    return top_level::on_main(app, [&app, id = std::string(id)] { return open_window(app, id); });
}

Status native_popup_close(shell::App& app, std::string_view id) {
    if (!valid_popup_id(id)) return std::unexpected(std::string(INVALID_POPUP_ID));
    const std::string label = popup_label(id);
    if (top_level::native_main_window_exists(app))
        if (auto closed = native_panels::request_close(app, label); !closed) return closed;
    return top_level::on_main(app, [&app, label] { return destroy_window(app, label); });
}

Status native_popup_dispose(shell::App& app, std::string_view id) {
    if (!valid_popup_id(id)) return std::unexpected(std::string(INVALID_POPUP_ID));
    const std::string label = popup_label(id);
    if (top_level::native_main_window_exists(app)) native_panels::dispose(app, label);
    if (auto destroyed =
            top_level::on_main(app, [&app, label] { return destroy_window(app, label); });
        !destroyed)
        return destroyed;
    // Null first, so that every web view hears that the popup is gone; then the keys leave the
    // hub without a change record, and its snapshot no longer carries them.
    panel_state::set_shared(app, popup_doc_key(id), nullptr);
    panel_state::set_shared(app, popup_action_key(id), nullptr);
    if (auto state = panel_state::shared_state(app)) {
        const std::string prefix = popup_key_prefix(id);
        state->with_hub([&](panel_state::StateHub& hub) { hub.forget_popup(prefix); });
    }
    return {};
}

} // namespace quovix::tool_window
