/*
 * Reads walk settings from JSON, writes them back and answers what the body collides with.
 * `from_text` parses and hands over to `from_json`, which starts from the defaults, overwrites
 * them key by key and gives up the whole result on a wrong type. Neither of them clamps a number
 * or checks the mode's word: that waits for `sanitize`, which they do not call.
 */
#include "viewer/native_walk/settings.hpp"

#include "state/panel_state/model_placement.hpp"

#include <algorithm>
#include <cmath>

namespace quovix::native_walk {
namespace {

using Json = nlohmann::json;

// The finite test has to come before the clamp: NaN fails every comparison, so std::clamp would
// hand it back unchanged. Infinity takes the fallback too, not the nearer bound.
float sane(float value, float fallback, float low, float high) {
    if (!std::isfinite(value)) return fallback;
    return std::clamp(value, low, high);
}

// Bytes outside A to Z stay as they are, whatever the locale, so non-ASCII letters must match
// exactly.
char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string wrong_type(std::string_view key, std::string_view wanted) {
    return "walk settings \"" + std::string(key) + "\" must be " + std::string(wanted);
}

} // namespace

const std::vector<std::string>& default_pass_through_types() {
    static const std::vector<std::string> names{
        "IfcSpace",   "IfcOpeningElement",   "IfcOpeningStandardCase",    "IfcVoidingFeature",
        "IfcDoor",    "IfcDoorStandardCase", "IfcVirtualElement",         "IfcAnnotation",
        "IfcGrid",    "IfcSpatialZone",      "IfcExternalSpatialElement", "IfcAlignment",
        "IfcReferent"};
    return names;
}

void Settings::sanitize() {
    // The fallbacks come from the member initialisers, so a changed default needs no edit here. A
    // height of 2.5 becomes 2.1, a NaN height 1.75.
    const Settings d;
    speed = sane(speed, d.speed, 0.01f, 20.0f);
    if (mode != "walk") mode = "fly";
    person_height = sane(person_height, d.person_height, 1.3f, 2.1f);
    fly_size = sane(fly_size, d.fly_size, 0.6f, 2.0f);
    capsule_width = sane(capsule_width, d.capsule_width, 0.2f, 1.0f);
    fov_deg = sane(fov_deg, d.fov_deg, 45.0f, 110.0f);
}

bool Settings::colliding() const {
    return mode == "walk" || collision;
}

bool Settings::passes_through(std::string_view type_name) const {
    // The list may hold an empty string, since `from_json` accepts one; without this line it would
    // match a nameless element.
    if (type_name.empty()) return false;
    return std::ranges::any_of(pass_through_types, [&](const std::string& name) {
        // Whole names are compared: "IFCDOOR" matches "IfcDoor", but "IfcDoorStandardCase" needs
        // an entry of its own.
        return name.size() == type_name.size() &&
               std::ranges::equal(name, type_name,
                                  [](char a, char b) { return fold(a) == fold(b); });
    });
}

// The order of the assignments is the order of the keys in the output. Floats widen to double, so
// 0.3f is written as 0.30000001192092896 and narrows to the same float when read.
nlohmann::ordered_json Settings::serialize() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["active"] = active;
    out["speed"] = speed;
    out["mode"] = mode;
    out["collision"] = collision;
    out["personHeight"] = person_height;
    out["flySize"] = fly_size;
    out["capsuleWidth"] = capsule_width;
    out["fovDeg"] = fov_deg;
    out["passThroughTypes"] = pass_through_types;
    return out;
}

std::expected<Settings, std::string> Settings::from_json(const Json& value) {
    if (!value.is_object()) return std::unexpected(std::string("walk settings must be an object"));
    Settings s;
    std::string fault;
    const auto flag = [&](std::string_view key, bool& into) {
        const auto it = value.find(key);
        // The first fault sticks: later keys are skipped, so the message names the first bad key
        // in the order of the calls below, not in the order of the text.
        if (it == value.end() || !fault.empty()) return;
        if (!it->is_boolean())
            fault = wrong_type(key, "true or false");
        else
            into = it->get<bool>();
    };
    const auto number = [&](std::string_view key, float& into) {
        const auto it = value.find(key);
        if (it == value.end() || !fault.empty()) return;
        if (!it->is_number())
            fault = wrong_type(key, "a number");
        else
            into = static_cast<float>(it->get<double>());
    };
    flag("active", s.active);
    number("speed", s.speed);
    if (const auto it = value.find("mode"); it != value.end() && fault.empty()) {
        if (!it->is_string())
            fault = wrong_type("mode", "a string");
        else
            s.mode = it->get<std::string>();
    }
    flag("collision", s.collision);
    number("personHeight", s.person_height);
    number("flySize", s.fly_size);
    number("capsuleWidth", s.capsule_width);
    number("fovDeg", s.fov_deg);
    if (const auto it = value.find("passThroughTypes"); it != value.end() && fault.empty()) {
        if (!it->is_array()) {
            fault = wrong_type("passThroughTypes", "a list of strings");
        } else {
            // Collected apart so that the given list replaces the defaults instead of adding to
            // them; an empty array leaves nothing to pass through. After a bad entry the partial
            // list is still moved into `s`, but the fault then discards `s`.
            std::vector<std::string> names;
            for (const Json& name : *it) {
                if (!name.is_string()) {
                    fault = wrong_type("passThroughTypes", "a list of strings");
                    break;
                }
                names.push_back(name.get<std::string>());
            }
            s.pass_through_types = std::move(names);
        }
    }
    if (!fault.empty()) return std::unexpected(std::move(fault));
    return s;
}

std::expected<Settings, std::string> Settings::from_text(std::string_view text) {
    // Repeated keys have to be refused while parsing, because a parsed object holds one value per
    // key and `from_json` could no longer tell.
    auto parsed = panel_state::parse_json_unique_members(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return from_json(*parsed);
}

} // namespace quovix::native_walk
