/*
 * Reads the shared markup document from JSON and writes it back, turns a pointer gesture into an
 * item, and tessellates items into line segments. The read helpers return a value or an error
 * text, and the first error ends the read, so `from_json` does not hand out a half-filled
 * document. A gesture runs `start`, then `update` per pointer move, then `finish` or `cancel`; in
 * between, `drag` holds the plane and either `document.draft` or `moving` holds the item at work.
 * Points change frame in `stored` and `scene`, apart from the select move, which converts its
 * offset in place.
 */
#include "viewer/native_markup/markup.hpp"

#include "state/panel_state/model_placement.hpp"

#include <uuid/uuid.h>

#include <charconv>
#include <cmath>
#include <numbers>

namespace quovix::native_markup {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// ---- small vector algebra in the scene frame ----

Vec3 add(const Vec3& a, const Vec3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
Vec3 sub(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 mul(const Vec3& a, float k) {
    return {a[0] * k, a[1] * k, a[2] * k};
}
float dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float length(const Vec3& a) {
    return std::sqrt(dot(a, a));
}
// Unit length, or zero when the inverse length is not finite.
Vec3 normalize(const Vec3& a) {
    // A zero vector gives an infinite inverse and so comes back as zero instead of NaN; `start`
    // tests for that result, and the arrow and cloud code let it collapse their offsets.
    const float inv = 1.0f / length(a);
    if (!std::isfinite(inv)) return {0, 0, 0};
    return mul(a, inv);
}
Vec3 lerp(const Vec3& a, const Vec3& b, float t) {
    return add(a, mul(sub(b, a), t));
}
float distance(const Point& a, const Point& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// ---- reading ----

std::string wrong(std::string_view what, std::string_view wanted) {
    return "markup " + std::string(what) + " must be " + std::string(wanted);
}

std::expected<float, std::string> read_number(const Json& v, std::string_view what) {
    if (!v.is_number()) return std::unexpected(wrong(what, "a number"));
    return v.get<float>();
}

std::expected<std::string, std::string> read_string(const Json& v, std::string_view what) {
    if (!v.is_string()) return std::unexpected(wrong(what, "a string"));
    return v.get<std::string>();
}

std::expected<Point, std::string> read_point(const Json& v, std::string_view what) {
    if (!v.is_object()) return std::unexpected(wrong(what, "an object with x, y and z"));
    Point p;
    float* slots[] = {&p.x, &p.y, &p.z};
    const char* keys[] = {"x", "y", "z"};
    // The key is joined to `what`, so a text in x of an item point reads "markup item point.x must
    // be a number".
    for (int i = 0; i < 3; ++i) {
        const auto it = v.find(keys[i]);
        if (it == v.end())
            return std::unexpected("markup " + std::string(what) + " lacks \"" + keys[i] + "\"");
        auto n = read_number(*it, std::string(what) + "." + keys[i]);
        if (!n) return std::unexpected(n.error());
        *slots[i] = *n;
    }
    return p;
}

std::expected<Item, std::string> read_item(const Json& v) {
    if (!v.is_object()) return std::unexpected(wrong("item", "an object"));
    Item item;
    // Gives a pointer into `v`, or null when the key is absent. The caller decides what absence
    // means: an error for the first six keys, the default for "text" and "arc".
    const auto required = [&](const char* key) -> const Json* {
        const auto it = v.find(key);
        return it == v.end() ? nullptr : &*it;
    };
    std::string* strings[] = {&item.id, &item.kind, &item.color_text, &item.size};
    const char* string_keys[] = {"id", "kind", "color", "size"};
    for (int i = 0; i < 4; ++i) {
        const Json* field = required(string_keys[i]);
        if (!field)
            return std::unexpected(std::string("markup item lacks \"") + string_keys[i] + "\"");
        auto s = read_string(*field, std::string("item ") + string_keys[i]);
        if (!s) return std::unexpected(s.error());
        *strings[i] = std::move(*s);
    }
    const Json* pts = required("pts");
    if (!pts) return std::unexpected("markup item lacks \"pts\"");
    if (!pts->is_array()) return std::unexpected(wrong("item pts", "a list of points"));
    item.pts.reserve(pts->size());
    for (const Json& p : *pts) {
        auto point = read_point(p, "item point");
        if (!point) return std::unexpected(point.error());
        item.pts.push_back(*point);
    }
    const Json* normal = required("normal");
    if (!normal) return std::unexpected("markup item lacks \"normal\"");
    auto n = read_point(*normal, "item normal");
    if (!n) return std::unexpected(n.error());
    item.normal = *n;
    // Absence is allowed here, but a null is not: it reaches `read_string` and refuses the item,
    // unlike a null "tool" or "selectedId".
    if (const Json* text = required("text")) {
        auto s = read_string(*text, "item text");
        if (!s) return std::unexpected(s.error());
        item.text = std::move(*s);
    }
    if (const Json* arc = required("arc")) {
        auto a = read_number(*arc, "item arc");
        if (!a) return std::unexpected(a.error());
        item.arc = *a;
    }
    return item;
}

// A string or null; null and absence both give none.
std::expected<std::optional<std::string>, std::string> read_optional_string(const Json& v,
                                                                            std::string_view what) {
    if (v.is_null()) return std::optional<std::string>{};
    auto s = read_string(v, what);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>{std::move(*s)};
}

// ---- writing ----

Ordered write_point(const Point& p) {
    Ordered o = Ordered::object();
    o["x"] = p.x;
    o["y"] = p.y;
    o["z"] = p.z;
    return o;
}

Ordered write_item(const Item& item) {
    Ordered o = Ordered::object();
    // The ordered JSON type keeps insertion order, so these lines fix the key order of the output.
    // "text" and "arc" are written for every kind, as "" and 0 when the item read had neither.
    o["id"] = item.id;
    o["kind"] = item.kind;
    o["color"] = item.color_text;
    o["size"] = item.size;
    Ordered pts = Ordered::array();
    for (const Point& p : item.pts) pts.push_back(write_point(p));
    o["pts"] = std::move(pts);
    o["normal"] = write_point(item.normal);
    o["text"] = item.text;
    o["arc"] = item.arc;
    return o;
}

Ordered optional_text(const std::optional<std::string>& s) {
    return s ? Ordered(*s) : Ordered(nullptr);
}

// ---- tessellation ----

// The polyline's segments; a closed one returns to its first point when it has more than two.
void polyline(const std::vector<Vec3>& p, bool closed, std::vector<Segment>& out) {
    for (std::size_t i = 0; i + 1 < p.size(); ++i) out.emplace_back(p[i], p[i + 1]);
    // Two points already have their one segment; closing them would draw it a second time,
    // backwards. A box draft that has just been pressed is in this state.
    if (closed && p.size() > 2) out.emplace_back(p.back(), p.front());
}

Vec3 centre_of(const std::vector<Vec3>& p) {
    Vec3 c{};
    for (const Vec3& q : p) c = add(c, q);
    return mul(c, 1.0f / float(p.size()));
}

std::vector<Vec3> ellipse_points(const std::vector<Vec3>& p) {
    const Vec3 c = centre_of(p);
    // Needs the corner order that `update` writes: p[1] and p[3] are the neighbours of p[0], so
    // half of each side is a semi-axis. For a 4 by 2 box these are 2 and 1 long, and the curve
    // touches the middle of each side.
    const Vec3 a = mul(sub(p[1], p[0]), 0.5f);
    const Vec3 b = mul(sub(p[3], p[0]), 0.5f);
    std::vector<Vec3> out;
    out.reserve(72);
    for (int i = 0; i < 72; ++i) {
        // Steps of 5 degrees. The last point is at 355, and the caller's closed polyline adds the
        // segment back to 0.
        const float t = float(i) * 2.0f * std::numbers::pi_v<float> / 72.0f;
        out.push_back(add(c, add(mul(a, std::cos(t)), mul(b, std::sin(t)))));
    }
    return out;
}

// Half circles along each edge, bulging away from the centre, as one closed loop.
std::vector<Vec3> cloud_points(const std::vector<Vec3>& p, float arc) {
    const Vec3 c = centre_of(p);
    // The floor keeps a zero or negative arc, such as the default of an item read without one,
    // from dividing by zero or giving a negative bump count.
    const float r = std::max(arc, 0.01f);
    std::vector<Vec3> out;
    for (std::size_t g = 0; g < 4; ++g) {
        const Vec3& from = p[g];
        const Vec3& to = p[(g + 1) % 4];
        const Vec3 edge = sub(to, from);
        const float len = length(edge);
        const float ratio = len / r;
        // NaN would pass through the clamp below, and converting it to int is undefined, so such
        // an edge is left out.
        if (std::isnan(ratio)) continue;
        // A whole number of bumps has to fill the edge, so their span is adjusted to fit: a 1 m
        // edge with arc 0.3 gives 3.33, hence 3 bumps of 0.333 m. The upper limit bounds the work
        // for a long edge with a tiny arc.
        const int k = int(std::clamp(std::round(ratio), 1.0f, 128.0f));
        const Vec3 e = normalize(edge);
        for (int i = 0; i < k; ++i) {
            const Vec3 a = lerp(from, to, float(i) / float(k));
            const Vec3 b = lerp(from, to, float(i + 1) / float(k));
            const Vec3 m = mul(add(a, b), 0.5f);
            const Vec3 u = mul(sub(b, a), 0.5f);
            const Vec3 out_dir = sub(m, c);
            // The direction from the centre to the chord's middle, less its part along the edge,
            // leaves the outward perpendicular within the box's plane. When the box has collapsed
            // to a line this is zero, and the bump lies flat on its edge.
            const Vec3 w = normalize(sub(out_dir, mul(e, dot(out_dir, e))));
            const Vec3 v = mul(w, length(u));
            // Runs from `a` (t = 0) to just short of `b`. The end at t = pi is the first point of
            // the next bump, or of the next edge, so adding it here would make zero-length
            // segments.
            for (int j = 0; j < 8; ++j) {
                const float t = float(j) * std::numbers::pi_v<float> / 8.0f;
                out.push_back(add(sub(m, mul(u, std::cos(t))), mul(v, std::sin(t))));
            }
        }
    }
    return out;
}

} // namespace

// This and `scene` are inverse quarter turns about x: scene (1, 2, 3) is stored as (1, 3, -2) and
// comes back as (1, 2, 3). Lengths are unchanged, so distances may be measured in either frame.
Point stored(const Vec3& s) {
    return {s[0], s[2], -s[1]};
}

Vec3 scene(const Point& p) {
    return {p.x, -p.z, p.y};
}

Rgba parse_color(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    // `from_chars` does not accept a plus sign, so it is taken off first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint32_t rgb = DEFAULT_RGB;
    std::uint32_t parsed = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, parsed, 16);
    // The whole text must be consumed and fit in 32 bits, otherwise the default stays. "#fff" does
    // parse, as 0x000FFF: red 0, green 0x0F, blue 0xFF.
    if (!text.empty() && ec == std::errc{} && ptr == end) rgb = parsed;
    const auto linear = [](std::uint32_t byte) {
        const double v = double(byte & 0xFF) / 255.0;
        // The sRGB decoding curve. Byte 0xE0 is 0.878 as a fraction and about 0.745 in linear
        // light. The mask above drops the higher channels that are still present after the shifts.
        return float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    };
    return {linear(rgb >> 16), linear(rgb >> 8), linear(rgb), 1.0f};
}

std::string new_item_id() {
    uuid_t raw;
    uuid_generate_random(raw);
    // 36 characters and the terminating zero that `uuid_unparse_lower` writes.
    char text[37];
    uuid_unparse_lower(raw, text);
    return std::string(text, 36);
}

Rgba Item::color() const {
    return parse_color(color_text);
}

std::vector<Segment> Item::segments() const {
    std::vector<Segment> out;
    if (kind == "text") return out;
    std::vector<Vec3> p;
    p.reserve(pts.size());
    for (const Point& q : pts) p.push_back(scene(q));
    // The tessellators index four corners, so the count is checked first. A box kind with another
    // number of points falls through to the plain polyline below, as does a kind this code does
    // not know.
    if (kind == "ellipse" && p.size() == 4) {
        polyline(ellipse_points(p), true, out);
    } else if (kind == "cloud" && p.size() == 4) {
        polyline(cloud_points(p, arc), true, out);
    } else {
        polyline(p, kind == "rect" || kind == "ellipse" || kind == "cloud", out);
    }
    if (kind == "arrow" && pts.size() == 2) {
        const Vec3 d = sub(p[1], p[0]);
        // Each barb ends h back along the shaft and h / 2 to the side: a 1 m arrow gets barbs
        // ending 0.2 m behind the tip and 0.1 m off the shaft. The cross product with the normal
        // keeps them in the drawing plane; for a shaft along the normal it is zero, and both barbs
        // lie on the shaft.
        const float h = 0.2f * length(d);
        const Vec3 f = normalize(d);
        const Vec3 s = normalize(cross(d, scene(normal)));
        const Vec3 back = sub(p[1], mul(f, h));
        out.emplace_back(p[1], add(back, mul(s, h / 2)));
        out.emplace_back(p[1], sub(back, mul(s, h / 2)));
    }
    return out;
}

std::expected<Document, std::string> Document::from_json(const Json& v) {
    if (!v.is_object()) return std::unexpected(wrong("document", "an object"));
    // Filled locally and returned at the end, so an error at a late key discards what was read
    // before it.
    Document d;
    if (auto it = v.find("enabled"); it != v.end()) {
        if (!it->is_boolean()) return std::unexpected(wrong("\"enabled\"", "true or false"));
        d.enabled = it->get<bool>();
    }
    if (auto it = v.find("tool"); it != v.end()) {
        auto tool = read_optional_string(*it, "\"tool\"");
        if (!tool) return std::unexpected(tool.error());
        d.tool = std::move(*tool);
    }
    if (auto it = v.find("color"); it != v.end()) {
        auto s = read_string(*it, "\"color\"");
        if (!s) return std::unexpected(s.error());
        d.color = std::move(*s);
    }
    if (auto it = v.find("size"); it != v.end()) {
        auto s = read_string(*it, "\"size\"");
        if (!s) return std::unexpected(s.error());
        d.size = std::move(*s);
    }
    if (auto it = v.find("items"); it != v.end()) {
        if (!it->is_array()) return std::unexpected(wrong("\"items\"", "a list of items"));
        d.items.reserve(it->size());
        for (const Json& entry : *it) {
            auto item = read_item(entry);
            if (!item) return std::unexpected(item.error());
            d.items.push_back(std::move(*item));
        }
    }
    // A null draft means none, which is also how `to_json` writes it, so the written form reads
    // back.
    if (auto it = v.find("draft"); it != v.end() && !it->is_null()) {
        auto item = read_item(*it);
        if (!item) return std::unexpected(item.error());
        d.draft = std::move(*item);
    }
    if (auto it = v.find("selectedId"); it != v.end()) {
        auto id = read_optional_string(*it, "\"selectedId\"");
        if (!id) return std::unexpected(id.error());
        d.selected_id = std::move(*id);
    }
    // Taken over as it is, without a type check; the conversion is needed because the member is
    // ordered JSON and the input is not.
    if (auto it = v.find("textEdit"); it != v.end()) d.text_edit = Ordered(*it);
    return d;
}

std::expected<Document, std::string> Document::from_text(std::string_view text) {
    auto parsed = panel_state::parse_json_unique_members(text);
    if (!parsed) return std::unexpected(parsed.error());
    return from_json(*parsed);
}

Ordered Document::to_json() const {
    Ordered o = Ordered::object();
    o["enabled"] = enabled;
    o["tool"] = optional_text(tool);
    o["color"] = color;
    o["size"] = size;
    Ordered list = Ordered::array();
    for (const Item& item : items) list.push_back(write_item(item));
    o["items"] = std::move(list);
    o["draft"] = draft ? write_item(*draft) : Ordered(nullptr);
    o["selectedId"] = optional_text(selected_id);
    o["textEdit"] = text_edit;
    return o;
}

void Markup::start(const Vec3& point, const Vec3& normal, const Vec3& axis_u,
                   const std::optional<std::string>& hit_id, float scale) {
    // Drops what an unfinished gesture left behind, so a stale draft or moving item cannot take
    // part in the new one.
    cancel();
    // The side axis is taken into the drawing plane first: the normal runs from the eye to the
    // press point, so away from the view's centre the camera's side axis leaves the plane, and
    // the box-shaped kinds would put two corners off it and the far corner away from the
    // pointer. At the view's centre (side axis already in the plane) nothing changes.
    Vec3 side = normalize(sub(axis_u, mul(normal, dot(axis_u, normal))));
    // Zero means the side axis runs along the normal and has no direction within the plane; the
    // axis as given is then used.
    if (side == Vec3{0, 0, 0}) side = axis_u;
    drag = Drag{point, normal, side, normalize(cross(side, normal))};
    const std::string_view tool = document.tool ? std::string_view(*document.tool) : "";
    if (tool == "select") {
        // A press on empty space passes none and so clears the selection.
        document.selected_id = hit_id;
        if (hit_id)
            for (const Item& item : document.items)
                if (item.id == *hit_id) {
                    // A copy, not a reference: `update` works from these original points, and
                    // `apply` may replace the item list during the drag.
                    moving = item;
                    break;
                }
        return;
    }
    document.selected_id.reset();
    if (tool == "text") {
        Ordered edit = Ordered::object();
        // A null item id goes with a new note. The note is typed elsewhere, so no drag stays open
        // and later calls of `update` do nothing.
        edit["itemId"] = nullptr;
        edit["anchor"] = write_point(stored(point));
        edit["normal"] = write_point(stored(normal));
        edit["value"] = "";
        document.text_edit = std::move(edit);
        drag.reset();
        return;
    }
    Item item;
    item.id = new_item_id();
    item.kind = std::string(tool);
    item.color_text = document.color;
    item.size = document.size;
    // Two equal points make a valid zero-length draft. If the pointer does not move, `finish`
    // finds no point away from the first and drops it, so a plain click adds no item.
    item.pts = {stored(point), stored(point)};
    item.normal = stored(normal);
    // `scale` sets the bump size at the time of the press, so a later zoom does not change it: a
    // scale of 0.005 gives 0.09.
    item.arc = scale * 18.0f;
    document.draft = std::move(item);
}

void Markup::update(const Vec3& point) {
    if (!drag) return;
    if (moving) {
        for (Item& item : document.items) {
            // Looked up by id on each move, because the list may have been replaced since the
            // press. If the item is gone, nothing moves.
            if (item.id != moving->id) continue;
            const Vec3 d = sub(point, drag->origin);
            // Starts again from the points at the press and adds the whole offset, so repeated
            // updates do not accumulate rounding errors.
            item.pts = moving->pts;
            for (Point& p : item.pts) {
                // The scene offset in the stored frame, as `stored` would turn it: an offset of
                // (1, 2, 3) adds 1 to x, 3 to y and takes 2 from z.
                p.x += d[0];
                p.y += d[2];
                p.z -= d[1];
            }
            return;
        }
        return;
    }
    if (!document.draft) return;
    Item& draft = *document.draft;
    if (draft.kind == "pen") {
        const Point next = stored(point);
        // Points within 2 mm of the last one are skipped, which keeps a slow stroke from piling up
        // points. The gap is measured to the last kept point, so slow movement still adds one in
        // time.
        if (draft.pts.empty() || distance(next, draft.pts.back()) > 0.002f)
            draft.pts.push_back(next);
    } else if (draft.kind == "rect" || draft.kind == "cloud" || draft.kind == "ellipse") {
        const Vec3& a = drag->origin;
        const Vec3& u = drag->axis_u;
        const Vec3& v = drag->axis_v;
        // The pointer's offset along the two plane axes; either may be negative, which puts the
        // box on the other side of the press point. The corners go round the box in order, as the
        // ellipse and cloud code requires.
        const float c = dot(sub(point, a), u);
        const float d = dot(sub(point, a), v);
        draft.pts = {stored(a), stored(add(a, mul(u, c))),
                     stored(add(add(a, mul(u, c)), mul(v, d))), stored(add(a, mul(v, d)))};
    } else {
        draft.pts = {stored(drag->origin), stored(point)};
    }
}

void Markup::finish() {
    // Takes the draft out of the document whether or not it is kept. A select drag has no draft,
    // and its item was already moved in place by `update`.
    std::optional<Item> draft = std::exchange(document.draft, std::nullopt);
    if (draft && draft->pts.size() >= 2) {
        const Point& first = draft->pts.front();
        // One point more than 1 mm from the first is enough, so a pen stroke that returns to its
        // start is kept.
        for (const Point& p : draft->pts)
            if (distance(p, first) > 0.001f) {
                document.items.push_back(std::move(*draft));
                break;
            }
    }
    drag.reset();
    moving.reset();
}

void Markup::cancel() {
    drag.reset();
    moving.reset();
    document.draft.reset();
}

bool Markup::apply(const Json& value) {
    // Read in full before anything is assigned, so a failure leaves both the document and the
    // gesture as they were.
    auto next = Document::from_json(value);
    if (!next) return false;
    document = std::move(*next);
    if (!active()) cancel();
    return true;
}

} // namespace quovix::native_markup
