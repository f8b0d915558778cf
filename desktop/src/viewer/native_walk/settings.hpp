// The user's walk and fly navigation settings as the hub's "walk" key carries them: whether the
// mode is on, walking (gravity, stairs, jumps) or flying, the speed, the body's size, the field
// of view, and the element kinds the body may pass through. Reading takes every key as optional
// (missing keys keep their defaults, unknown keys are ignored) and refuses a wrongly typed value
// or, from text, a key given twice; a value that does not read is not applied by anyone, so the
// settings in force stay. Out-of-range numbers are never refused: `sanitize` clamps them.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_walk {

// The pass-through type names of new settings, in their order.
const std::vector<std::string>& default_pass_through_types();

struct Settings {
    bool active = false;
    float speed = 0.3f; // 0.3 is the normal speed
    std::string mode = "fly";
    bool collision = false; // while flying; walking always collides
    float person_height = 1.75f;
    float fly_size = 0.7f;
    float capsule_width = 0.6f;
    float fov_deg = 75.0f;
    std::vector<std::string> pass_through_types = default_pass_through_types();
    bool operator==(const Settings&) const = default;

    // The ranges in key order: a non-finite number takes its default, others are clamped; a
    // mode other than exactly "walk" becomes "fly".
    void sanitize();
    // Walking, or flying with collisions.
    bool colliding() const;
    // The IFC type name is one of the pass-through names under ASCII case folding; an empty name
    // never is.
    bool passes_through(std::string_view type_name) const;
    // All nine keys in their order, floats as JSON numbers.
    nlohmann::ordered_json serialize() const;

    static std::expected<Settings, std::string> from_json(const nlohmann::json& value);
    // From JSON text, refusing a key given twice anywhere in it.
    static std::expected<Settings, std::string> from_text(std::string_view text);
};

} // namespace quovix::native_walk
