/*
 * Holds the fixed table of hub keys and answers lookups in it. A lookup first folds a concrete
 * popup key onto its pattern row, then runs a binary search over the name-ordered table, so a row
 * out of order can make keys unfindable. The keys used by web pages alone sit in a separate list
 * that the lookup does not consult. Everything here is constant data, so there is no state to set
 * up and no order of calls to respect.
 */
#include "state/panel_state/key_catalogue.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace quovix::panel_state {

namespace {

// Short aliases so that a table row fits on one line; they stay inside the unnamed namespace.
constexpr EntryKind V = EntryKind::value;
constexpr EntryKind I = EntryKind::ids;
constexpr WebViewUse M = WebViewUse::mirror;
constexpr WebViewUse W = WebViewUse::write;
constexpr WebViewUse N = WebViewUse::none;
constexpr WebViewUse MW = WebViewUse::mirror_write;

// Name order, which find_key's binary search relies on (a test checks it).
constexpr std::array CATALOGUE{
    KeyInfo{"bcf.document", V, false, M},
    KeyInfo{"camera.projection", V, true, M},
    KeyInfo{"clash.clip", V, true, M},
    KeyInfo{"clash.ghostExcept", V, true, M},
    KeyInfo{"colors.bcf", V, true, M},
    KeyInfo{"colors.clash", V, true, M},
    KeyInfo{"colors.colorize", V, true, M},
    KeyInfo{"colors.ids", V, true, M},
    KeyInfo{"dock.left", V, false, M},
    KeyInfo{"dock.right", V, false, M},
    KeyInfo{"export.window.request", V, false, M},
    KeyInfo{"export.window.status", V, false, M},
    KeyInfo{"federation.setupFile", V, false, M},
    KeyInfo{"filter.groups", V, true, M},
    KeyInfo{"filter.result", V, false, M},
    KeyInfo{"focus.ids", I, true, M},
    KeyInfo{"hidden.defaultIds", I, false, M},
    KeyInfo{"hidden.ids", I, true, M},
    KeyInfo{"hover", V, true, M},
    KeyInfo{"ids.verdicts", V, false, M},
    KeyInfo{"input.mouse", V, true, MW},
    KeyInfo{"loadProgress", V, false, M},
    KeyInfo{"locale", V, false, M},
    KeyInfo{"markup", V, true, M},
    KeyInfo{"models", V, false, M},
    KeyInfo{"models.opening", V, false, M},
    KeyInfo{"native.appearance", V, true, M},
    KeyInfo{"native.detail", V, false, M},
    KeyInfo{"native.edits", V, true, M},
    KeyInfo{"native.grids.controls", V, true, M},
    KeyInfo{"native.measureType", V, false, M},
    KeyInfo{"native.navMode", V, false, M},
    KeyInfo{"native.pointCheck", V, false, M},
    KeyInfo{"native.pointStyle", V, true, M},
    KeyInfo{"native.scans", V, false, M},
    KeyInfo{"native.surfaces", V, false, N},
    KeyInfo{"native.toolWindows", V, false, M},
    KeyInfo{"native.tools", V, false, M},
    KeyInfo{"notice", V, false, M},
    KeyInfo{"popup.<id>.action", V, false, M},
    KeyInfo{"popup.<id>.doc", V, false, M},
    KeyInfo{"precise", V, true, M},
    KeyInfo{"renderer", V, false, M},
    KeyInfo{"renderer.memoryAdvice", V, false, M},
    KeyInfo{"renderer.memoryAdviceHeight", V, false, W},
    KeyInfo{"renderer.models", V, false, M},
    KeyInfo{"renderer.residency", V, false, M},
    KeyInfo{"renderer.settings", V, false, M},
    KeyInfo{"rendererRecovery", V, false, M},
    KeyInfo{"selection", V, true, M},
    KeyInfo{"settings.section", V, false, M},
    KeyInfo{"tables.config", V, false, M},
    KeyInfo{"tables.window.mode", V, false, M},
    KeyInfo{"telemetry", V, false, M},
    KeyInfo{"theme", V, true, M},
    KeyInfo{"transparent.ids", I, true, M},
    KeyInfo{"update.surface.busy", V, false, W},
    KeyInfo{"walk", V, true, M},
    KeyInfo{"walk.availableTypes", V, false, M},
    KeyInfo{"window", V, false, M},
};

// None of these names has a row in CATALOGUE, so find_key returns null for them. The array size is
// spelled out: removing a name without lowering the 7 would leave an empty view at the end.
constexpr std::array<std::string_view, 7> WEB_ONLY{
    "dock.order",          "dock.plugins",         "filter.library",  "input.hotkeys",
    "marketplace.request", "native.grids.catalog", "native.savedCuts"};

// "popup.<id>.doc" and "popup.<id>.action" with a non-empty id.
std::string_view popup_pattern(std::string_view key) {
    // The result is one of two string literals or an empty view, so it does not depend on the
    // lifetime of `key`.
    constexpr std::string_view prefix = "popup.";
    if (!key.starts_with(prefix)) return {};
    for (std::string_view suffix : {std::string_view(".doc"), std::string_view(".action")}) {
        // The strict comparison demands at least one character of id: "popup.a.doc" has 11
        // characters against 6 + 4 and matches, while "popup..doc" has 10 and does not. It also
        // stops the prefix and suffix from sharing a dot, as they would in "popup.doc".
        if (key.size() > prefix.size() + suffix.size() && key.ends_with(suffix))
            return suffix == ".doc" ? "popup.<id>.doc" : "popup.<id>.action";
    }
    return {};
}

} // namespace

std::span<const KeyInfo> key_catalogue() {
    return CATALOGUE;
}

// lower_bound yields the first row not less than the key, which need not be equal to it:
// "dock.middle" lands on "dock.right". The equality test turns such a near miss into null, and the
// end check must come before the dereference.
const KeyInfo* find_key(std::string_view key) {
    if (std::string_view pattern = popup_pattern(key); !pattern.empty()) key = pattern;
    auto it = std::ranges::lower_bound(CATALOGUE, key, {}, &KeyInfo::key);
    return it != CATALOGUE.end() && it->key == key ? &*it : nullptr;
}

std::span<const std::string_view> web_only_keys() {
    return WEB_ONLY;
}

// The closing dot ends the id, so the prefix for popup "1" does not also match "popup.12.doc".
std::string popup_key_prefix(std::string_view popup_id) {
    return "popup." + std::string(popup_id) + ".";
}

} // namespace quovix::panel_state
