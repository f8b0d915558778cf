// The hub keys native code reads or writes, i.e. what native code and the web pages agree on.
// The hub takes any key; this table records per key its kind of entry, whether a change is
// forwarded to the renderer, and how web views use it.
#pragma once

#include "state/panel_state/hub.hpp"

#include <span>
#include <string_view>

namespace quovix::panel_state {

enum class WebViewUse {
    mirror,       // every web view keeps a live copy and writes back what it edits
    write,        // web views only write it
    none,         // no web view uses it
    mirror_write, // mirrored, and written by web views as their own setting
};

struct KeyInfo {
    std::string_view key;
    EntryKind kind;
    bool forwarded; // the renderer forwarding acts on a change of it
    WebViewUse web;
};

// Every catalogued key, in name order.
std::span<const KeyInfo> key_catalogue();
// The entry of `key`; popup keys ("popup.<id>.doc", "popup.<id>.action") match their pattern.
const KeyInfo* find_key(std::string_view key);

// Keys only web views use; the hub relays them like any other.
std::span<const std::string_view> web_only_keys();

// "popup.<id>." for a popup's keys, which StateHub::forget_popup drops when it is disposed.
std::string popup_key_prefix(std::string_view popup_id);

// Native keys and origins named in more than one place.
inline constexpr std::string_view NOTICE_KEY = "notice";
inline constexpr std::string_view MODELS_KEY = "models";
inline constexpr std::string_view SELECTION_KEY = "selection";
inline constexpr std::string_view BCF_STORAGE_ORIGIN = "native-bcf-storage";
inline constexpr std::string_view BCF_ORIGIN = "native-bcf";

} // namespace quovix::panel_state
