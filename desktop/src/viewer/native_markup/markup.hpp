// The 3D markup the user draws over the model: the document every web view shares through the
// hub's "markup" key, the tool state that turns a press, drags and a release into its items,
// and what an item is to the drawing (its linear colour and its 3D line segments).
//
// Two frames meet here. The scene is Z up; the document stores points and normals Y up, as the
// web front end uses them: a scene point (x, y, z) is stored as {x, z, -y} and read back as
// (x, -z, y). `Markup::start` and `update` convert on the way in, `Item::segments` on the way
// out; nothing else converts.
//
// Plain data on the renderer thread: no GPU objects, no locks. A document that does not read
// leaves the one in force untouched.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quovix::native_markup {

using Vec3 = std::array<float, 3>;
using Rgba = std::array<float, 4>;
using Segment = std::pair<Vec3, Vec3>;

// The colour of new items and of every colour text that does not parse.
inline constexpr std::string_view DEFAULT_COLOR = "#e03131";
inline constexpr std::uint32_t DEFAULT_RGB = 0xE03131;

// A point or direction in the stored (Y-up) frame.
struct Point {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    bool operator==(const Point&) const = default;
};
Point stored(const Vec3& scene);
Vec3 scene(const Point& stored);

// One drawn markup.
struct Item {
    std::string id;
    std::string kind; // "pen", "line", "arrow", "rect", "ellipse", "cloud", "text"; else "line"
    std::string color_text; // the JSON "color": normally "#" and six hexadecimal digits
    std::string size;       // "s", "m", "l"; anything else behaves as "m"
    std::vector<Point> pts;
    Point normal; // the viewing direction when the item was started
    std::string text;
    float arc = 0.0f; // a cloud's bump radius in metres
    bool operator==(const Item&) const = default;

    // Linear RGBA, alpha 1; a colour text that does not parse gives #e03131.
    Rgba color() const;
    // The item tessellated into scene-frame segments (none for a text note).
    std::vector<Segment> segments() const;
};

// The whole markup state under the hub's "markup" key.
struct Document {
    bool enabled = false;
    std::optional<std::string> tool; // "select" or an item kind
    std::string color = std::string(DEFAULT_COLOR);
    std::string size = "m";
    std::vector<Item> items; // drawing order: later items lie on top
    std::optional<Item> draft;
    std::optional<std::string> selected_id;
    // The note being typed, written here when the text tool is pressed and never read back.
    nlohmann::ordered_json text_edit = nullptr;
    bool operator==(const Document&) const = default;

    // Every key optional (the default's value), unknown keys ignored; a wrongly typed value or
    // an item or point without a required key refuses the whole document.
    static std::expected<Document, std::string> from_json(const nlohmann::json& value);
    // From JSON text, refusing also a key given twice anywhere in it.
    static std::expected<Document, std::string> from_text(std::string_view text);
    // Every key in table order: enabled, tool, color, size, items, draft, selectedId, textEdit.
    nlohmann::ordered_json to_json() const;
};

// The colour text's linear RGBA (every leading "#" stripped, then hexadecimal digits with an
// optional "+"; no "0x" prefix, no three-digit shorthand).
Rgba parse_color(std::string_view text);

// A random version 4 UUID, 36 characters, lower case.
std::string new_item_id();

// The gesture's drawing plane: through `origin` with `normal`, spanned by `axis_u` and `axis_v`
// for the box-shaped kinds.
struct Drag {
    Vec3 origin{};
    Vec3 normal{};
    Vec3 axis_u{}; // the camera's side axis at the press, taken into the plane (unit)
    Vec3 axis_v{}; // normalize(axis_u x normal), zero when that cannot be normalised
    bool operator==(const Drag&) const = default;
};

// The tool state the renderer keeps (never serialised).
struct Markup {
    Document document;
    // The item the select tool drags, as it was when the drag began.
    std::optional<Item> moving;
    std::optional<Drag> drag;
    bool operator==(const Markup&) const = default;

    // The tool is active: "enabled" and a tool set.
    bool active() const { return document.enabled && document.tool.has_value(); }
    // Begins a gesture at scene `point` facing `normal`; `hit_id` is the item under the pointer,
    // `scale` the world length that sets a new cloud's bump radius (x 18).
    void start(const Vec3& point, const Vec3& normal, const Vec3& axis_u,
               const std::optional<std::string>& hit_id, float scale);
    // The pointer's point on the drawing plane: extends the draft or moves the selected item.
    void update(const Vec3& point);
    // Ends the gesture, keeping the draft when it moved away from its first point.
    void finish();
    // Abandons the gesture: no drag, no moving item, no draft.
    void cancel();
    // The document read from `value` replaces the current one wholesale; the gesture survives
    // only while the new document keeps the tool active. False (nothing changed) when it does
    // not read.
    bool apply(const nlohmann::json& value);
};

} // namespace quovix::native_markup
