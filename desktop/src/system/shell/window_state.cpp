/*
 * Keeps window geometry in a map by label and moves it to and from a JSON file. load() replaces
 * the map with the file's usable entries and save() writes the whole map, so a save without a load
 * first drops what the file held. Entries enter the map only through put(), which holds the rules
 * for labels and sizes. fit_to_work_area() stands apart: neither load() nor get() calls it, so
 * geometry comes back as stored.
 */
#include "system/shell/window_state.hpp"
#include "base/user_dirs/user_dirs.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace quovix::shell {

namespace fs = std::filesystem;

std::string window_state_default_path() {
    const fs::path base = user_dirs::config_home().value_or(fs::temp_directory_path());
    return (base / "quovix-desktop" / "window-state.json").string();
}

// Each axis is fitted alone. On an area starting at 0 and 1920 wide, a window at x 1800 and 800
// wide moves to x 1120; one 3000 wide shrinks to 1920 and lands at x 0.
WindowState fit_to_work_area(WindowState saved, const WorkArea& area) {
    if (area.width <= 0 || area.height <= 0) return saved;
    auto fit = [](int& place, int& size, int start, int room) {
        // The size goes first because the last allowed place depends on it. With size at most
        // room, last is never below start, which std::clamp requires.
        size = std::clamp(size, 1, room);
        // 64-bit: a place near the int limit plus a size must not wrap.
        const long long last = static_cast<long long>(start) + room - size;
        place = static_cast<int>(std::clamp<long long>(place, start, last));
    };
    fit(saved.x, saved.width, area.x, area.width);
    fit(saved.y, saved.height, area.y, area.height);
    return saved;
}

WindowStateFile::WindowStateFile(std::string path, std::vector<std::string> excluded)
    : path_(std::move(path)), excluded_(std::move(excluded)) {}

bool WindowStateFile::excluded(std::string_view label) const {
    // An entry of just "*" leaves an empty prefix and so excludes every label.
    return std::ranges::any_of(excluded_, [label](std::string_view entry) {
        // "name-*" stands for every label that begins with "name-".
        if (entry.ends_with('*')) return label.starts_with(entry.substr(0, entry.size() - 1));
        return entry == label;
    });
}

void WindowStateFile::load() {
    states_.clear();
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    // Without exceptions a syntax error yields a discarded value, which the is_object() test turns
    // away.
    auto doc = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return;
    for (const auto& [label, entry] : doc.items()) {
        if (!entry.is_object()) continue;
        auto number = [&](const char* key) -> std::optional<int> {
            auto it = entry.find(key);
            if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
            auto value = it->get<long long>();
            // A number out of range counts as missing: a bad width or height drops the entry, a
            // bad x or y becomes 0.
            if (value < -1'000'000 || value > 1'000'000) return std::nullopt;
            return static_cast<int>(value);
        };
        auto w = number("width"), h = number("height"), x = number("x"), y = number("y");
        if (!w || !h || *w <= 0 || *h <= 0) continue;
        WindowState state{*w, *h, x.value_or(0), y.value_or(0), false};
        if (auto it = entry.find("maximised"); it != entry.end() && it->is_boolean())
            state.maximised = it->get<bool>();
        // put() also drops labels that are excluded now but were stored earlier, so the next save
        // removes them from the file.
        put(label, state);
    }
}

std::expected<void, std::string> WindowStateFile::save() const {
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [label, s] : states_)
        doc[label] = {{"width", s.width},
                      {"height", s.height},
                      {"x", s.x},
                      {"y", s.y},
                      {"maximised", s.maximised}};
    std::error_code ec;
    fs::path target(path_);
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected("cannot create " + target.parent_path().string());
    // Written beside the file and renamed over it, so a crash mid-write keeps the old state.
    fs::path temp = target;
    temp += ".tmp";
    {
        // The block closes the stream, and so flushes it, before the rename below.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << doc.dump(2) << '\n';
        if (!out) return std::unexpected("cannot write " + temp.string());
    }
    fs::rename(temp, target, ec);
    if (ec) return std::unexpected("cannot replace " + target.string() + ": " + ec.message());
    return {};
}

std::optional<WindowState> WindowStateFile::get(std::string_view label) const {
    if (excluded(label)) return std::nullopt;
    auto it = states_.find(label);
    if (it == states_.end()) return std::nullopt;
    return it->second;
}

void WindowStateFile::put(std::string_view label, const WindowState& state) {
    if (excluded(label) || state.width <= 0 || state.height <= 0) return;
    states_.insert_or_assign(std::string(label), state);
}

} // namespace quovix::shell
