// What the renderer tells the pages and the self-checks: the entity command's event, a notice
// for what the user sent and the renderer could not take, and the report of its tools.
#include "base/runtime/runtime.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/shell.hpp"
#include "viewer/native_renderer/frame/camera_uniform.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quovix::native_renderer {

namespace {

constexpr std::string_view ENTITIES_EVENT = "native-renderer-entities";

std::uint64_t words_with(std::span<const std::uint32_t> words, std::uint32_t bit) {
    return static_cast<std::uint64_t>(
        std::ranges::count_if(words, [bit](std::uint32_t w) { return (w & bit) != 0; }));
}

} // namespace

void NativeRenderer::emit_entities(std::string_view action) {
    if (!app_) return;
    const auto words = entity_state_.words();
    const nlohmann::json payload{{"action", action},
                                 {"coloured", words_with(words, COLOR_BIT)},
                                 {"hidden", words_with(words, HIDDEN_BIT)}};
    shell::App* app = app_;
    runtime::post_main([app, text = payload.dump()] {
        for (const std::string& label : app->webview_labels())
            if (auto view = app->webview(label)) view->emit(ENTITIES_EVENT, text);
    });
}

void NativeRenderer::post_notice(const std::string& text) {
    if (app_) panel_state::post_notice_text(*app_, text);
}

SharedJson NativeRenderer::inspect_tools() const {
    // nlohmann's objects keep their keys sorted: the theme and the section plane are set first
    // because they are what every caller reads, not for an order in the text.
    nlohmann::json report = nlohmann::json::object();
    report["dark"] = fields_.dark_theme;
    nlohmann::json plane = nullptr;
    if (const auto& axis = section_.axis_plane)
        plane = nlohmann::json::array({axis->axis, axis->fraction, axis->flip});
    else if (const auto& oriented = section_.oriented_plane)
        plane = nlohmann::json::array(
            {nlohmann::json::array({oriented->normal[0], oriented->normal[1], oriented->normal[2]}),
             oriented->fraction, oriented->flip});
    report["plane"] = std::move(plane);
    report["tool"] = tools_.mode();
    report["walk"] = walk_.active;
    report["walkSpeed"] = walk_.speed;
    report["clipMargin"] = section_.selection_box ? nlohmann::json(section_.selection_box->margin)
                                                  : nlohmann::json(nullptr);
    report["capVertices"] = caps_vertex_count_;
    report["capComplete"] = !section_.caps() || caps_vertex_count_ > 0;
    report["measurePoints"] = measure_.points.size();
    report["measurements"] = measure_.drawings.size();
    report["markupItems"] = markup_.document.items.size();
    // The point style in effect, after the point set's own clamping, so a caller sees what is
    // drawn rather than what was asked for.
    const native_points::StyleSettings& points = points_.set().style();
    report["pointSize"] = points.point_size;
    report["pointMode"] = points.mode;
    const auto words = entity_state_.words();
    report["deleted"] = words_with(words, DELETED_BIT);
    report["replaced"] = words_with(words, REPLACED_BIT);
    report["demeshGroups"] = demesh_groups_.size();
    report["demeshOverlaySlots"] = demesh_pairs_.size();
    std::uint64_t ready = 0;
    for (const auto& [id, info] : models_) ready += info.complete ? 1 : 0;
    report["readyModels"] = ready;
    report["pendingLoads"] = PENDING_JOBS.load();
    return std::make_shared<const nlohmann::json>(std::move(report));
}

} // namespace quovix::native_renderer
