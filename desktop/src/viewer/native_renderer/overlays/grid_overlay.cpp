/*
 * Turns grid buckets sent as JSON into line vertices and labels for drawing. On the way in, the
 * command body parses and validates the buckets, checks the model against the hub and sends the
 * result on as a shared immutable object. On the drawing side, refresh compares a key of the
 * current inputs with the one last built for and calls build only on a difference or a dirty flag.
 * The caller owns the overlay state and the flag. Both sides meet in drawn, which compares the
 * path and revision sent with the grids against the model held now.
 */
#include "viewer/native_renderer/overlays/grid_overlay.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "base/logging/logging.hpp"
#include "state/panel_state/hub.hpp"
#include "state/panel_state/model_placement.hpp"
#include "state/panel_state/shared_state.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace quovix::native_renderer::native_grids {

namespace {

constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::grid_overlay";

// Every broken rule gives this same text, so the sender learns that the call was refused but not
// which rule it broke.
std::unexpected<std::string> invalid() {
    return std::unexpected(std::string(INVALID_GRID_OVERLAY));
}

// The comparison subtracts from the maximum instead of adding first, so the test itself cannot
// wrap. A wrapped total could come out small and slip under the limits in validate.
std::size_t add_saturating(std::size_t a, std::size_t b) {
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    return a > max - b ? max : a + b;
}

// The IEEE rounding of a double to f32 (beyond the range: infinite), without relying on the
// conversion, whose overflow C++ leaves undefined.
float to_f32(double v) {
    // A NaN fails the comparison below and goes through the cast as a NaN, so callers still have
    // to test the result with finite.
    constexpr float inf = std::numeric_limits<float>::infinity();
    if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max()))
        return v > 0 ? inf : -inf;
    return static_cast<float>(v);
}

bool finite(const Point& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Needed besides the f64 overload: a coordinate such as 1e39 is finite when validated but infinite
// once to_f32 has narrowed it.
bool finite(const std::array<float, 3>& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Takes exactly three numbers, integers included. A shorter or longer array is refused rather than
// padded or cut.
std::optional<Point> point_from_json(const nlohmann::json& v) {
    if (!v.is_array() || v.size() != 3) return std::nullopt;
    Point p{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!v[i].is_number()) return std::nullopt;
        p[i] = v[i].get<double>();
    }
    return p;
}

// The pointer refers into the given object, so it is good only while that object lives unchanged.
// Null means that the key is absent; a JSON null comes back as a value and is left to the caller's
// type check.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Checks the shape only; sizes, pairing and duplicate keys are left to validate. One bad point or
// label refuses the whole bucket, and keys beyond the four read here are ignored.
std::optional<Bucket> bucket_from_json(const nlohmann::json& v) {
    if (!v.is_object()) return std::nullopt;
    const auto* key = member(v, "key");
    const auto* label = member(v, "label");
    const auto* lines = member(v, "lines");
    const auto* labels = member(v, "labels");
    if (!key || !key->is_string() || !label || !label->is_string() || !lines ||
        !lines->is_array() || !labels || !labels->is_array())
        return std::nullopt;
    Bucket b;
    b.key = key->get<std::string>();
    b.label = label->get<std::string>();
    b.lines.reserve(lines->size());
    for (const auto& p : *lines) {
        auto point = point_from_json(p);
        if (!point) return std::nullopt;
        b.lines.push_back(*point);
    }
    b.labels.reserve(labels->size());
    for (const auto& l : *labels) {
        if (!l.is_object()) return std::nullopt;
        const auto* content = member(l, "content");
        const auto* pos = member(l, "pos");
        if (!content || !content->is_string() || !pos) return std::nullopt;
        auto at = point_from_json(*pos);
        if (!at) return std::nullopt;
        b.labels.push_back({content->get<std::string>(), *at});
    }
    return b;
}

// The translation shows the change of layout: the x offset in row 0, column 3 moves from index 3
// to index 12, where local_position reads it.
Matrix column_major(const std::array<double, 16>& row_major) {
    Matrix m{};
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) m[col * 4 + row] = row_major[row * 4 + col];
    return m;
}

// The first point becomes both corners, so no made-up starting box, such as one at zero, can widen
// the result.
void extend(std::optional<Bounds>& b, const std::array<float, 3>& p) {
    if (!b) {
        b = Bounds{p, p};
        return;
    }
    for (int i = 0; i < 3; ++i) {
        b->min[i] = std::min(b->min[i], p[i]);
        b->max[i] = std::max(b->max[i], p[i]);
    }
}

// The revision must match as well as the path: after a reload under the same path, grids made for
// the earlier revision stay hidden until they are sent again or carried over with the new
// revision. A null state means that the model is unknown and gives false.
bool drawn(const ModelGrids& grids, const ModelState* state) {
    return state && state->held && state->visible && state->held->path == grids.path &&
           state->held->revision == grids.revision;
}

} // namespace

std::expected<std::vector<Bucket>, std::string> buckets_from_json(const nlohmann::json& list) {
    if (!list.is_array()) return invalid();
    std::vector<Bucket> buckets;
    buckets.reserve(list.size());
    for (const auto& v : list) {
        auto b = bucket_from_json(v);
        if (!b) return invalid();
        buckets.push_back(std::move(*b));
    }
    if (auto checked = validate(buckets); !checked) return std::unexpected(checked.error());
    return buckets;
}

Status validate(std::span<const Bucket> buckets) {
    // The views point into the buckets' own strings, which must not change while this loop runs.
    std::set<std::string_view> keys;
    std::size_t points = 0;
    std::size_t labels = 0;
    for (const Bucket& b : buckets) {
        // The totals grow before the checks, so the bucket that crosses a limit is itself refused:
        // exactly 1,000,000 points pass, and two more fail.
        points = add_saturating(points, b.lines.size());
        labels = add_saturating(labels, b.labels.size());
        if (b.key.size() > MAX_KEY_BYTES || b.label.size() > MAX_KEY_BYTES) return invalid();
        if (!keys.insert(b.key).second) return invalid();
        // build reads the points as pairs, so an odd count would leave an end point without a
        // partner.
        if (b.lines.size() % 2 != 0) return invalid();
        if (points > MAX_LINE_POINTS || labels > MAX_LABELS) return invalid();
        if (!std::ranges::all_of(b.lines, [](const Point& p) { return finite(p); }))
            return invalid();
        for (const Label& l : b.labels)
            if (l.content.size() > MAX_CONTENT_BYTES || !finite(l.pos)) return invalid();
    }
    return {};
}

// The origin is subtracted while the values are still f64, which keeps detail far from zero. With
// x = 500000.01 and an origin of 500000 the result is about 0.01, whereas f32 values near 500000
// are 0.03125 apart and would lose it.
std::array<float, 3> local_position(const Point& p, const Matrix& m, const Point& origin) {
    std::array<float, 3> out{};
    for (int row = 0; row < 3; ++row)
        out[row] = to_f32(m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row] -
                          origin[row]);
    return out;
}

Matrix placement_matrix_for(std::uint32_t renderer_model) {
    return column_major(panel_state::model_placement::for_renderer(renderer_model).matrix());
}

bool model_registered(std::span<const panel_state::ModelRecord> models, std::uint32_t model,
                      std::string_view path, std::uint64_t scene) {
    // The index is widened before 1 is added, so the largest 32-bit index would give 4294967296
    // instead of wrapping to 0.
    return std::ranges::any_of(models, [&](const panel_state::ModelRecord& r) {
        return static_cast<std::uint64_t>(r.model_index) + 1 == model && r.path == path &&
               r.scene == scene;
    });
}

Status
grids_set(GridsCall call,
          const std::function<bool(std::uint32_t, std::string_view, std::uint64_t)>& registered) {
    if (auto checked = validate(call.buckets); !checked) return checked;
    if (!registered(call.model, call.path, call.scene))
        return std::unexpected(std::string(GRID_MODEL_GONE));
    // The path is copied here because the command below needs it too, and moved only at that last
    // use. The grids are const from here on, so a later change of revision has to replace the
    // object, as carry_grids does.
    auto grids = std::make_shared<const ModelGrids>(ModelGrids{
        .path = call.path, .buckets = std::move(call.buckets), .revision = call.revision});
    return api::send_render(command::Grids{.model = call.model,
                                           .path = std::move(call.path),
                                           .revision = call.revision,
                                           .grids = std::move(grids)});
}

void register_commands(ipc::Dispatcher& dispatcher) {
    dispatcher.register_body(
        "native_grids_set", [](const ipc::Args& a, const ipc::CallContext&) -> ipc::BodyResult {
            nlohmann::json list = nlohmann::json::array();
            for (const ipc::JsonArg& bucket : a.get<std::vector<ipc::JsonArg>>("buckets")) {
                // Exceptions are turned off for this parse: malformed text yields a discarded
                // value, which becomes an ordinary error reply.
                auto value = nlohmann::json::parse(bucket.text, nullptr, false);
                if (value.is_discarded()) return invalid();
                list.push_back(std::move(value));
            }
            auto buckets = buckets_from_json(list);
            if (!buckets) return std::unexpected(std::move(buckets.error()));
            GridsCall call{.model = a.get<std::uint32_t>("model"),
                           .path = a.get<std::string>("path"),
                           .scene = a.get<std::uint64_t>("scene"),
                           .revision = a.get<std::uint64_t>("revision"),
                           .buckets = std::move(*buckets)};
            const auto registered = [](std::uint32_t model, std::string_view path,
                                       std::uint64_t scene) {
                auto state = panel_state::shared_state();
                return state && state->with_hub([&](panel_state::StateHub& hub) {
                    return model_registered(hub.models(), model, path, scene);
                });
            };
            if (auto sent = grids_set(std::move(call), registered); !sent)
                return std::unexpected(std::move(sent.error()));
            return ipc::reply_null();
        });
}

// Has an entry for each model with grids, drawn or not, so a model that becomes held or visible
// changes the key and brings its lines back.
std::vector<SignatureEntry> signature(const GridMap& grids, const ModelStates& models) {
    std::vector<SignatureEntry> out;
    out.reserve(grids.size());
    for (const auto& [model, entry] : grids) {
        SignatureEntry e{.model = model};
        const auto it = models.find(model);
        const ModelState state = it == models.end() ? ModelState{} : it->second;
        if (state.held) {
            e.revision = state.held->revision;
            e.visible = state.visible;
        }
        // Comparing bits also keeps a NaN equal to itself; compared as doubles, it would make the
        // key differ on each call and force endless rebuilds.
        for (std::size_t i = 0; i < 16; ++i)
            e.placement_bits[i] = std::bit_cast<std::uint64_t>(state.placement[i]);
        out.push_back(e);
    }
    return out; // the map's order is the model id order
}

bool needs_rebuild(bool dirty, const std::optional<CacheKey>& last, const CacheKey& now) {
    return dirty || !last || *last != now;
}

Overlay build(const BuildInputs& in) {
    Overlay out;
    // The visible keys are tested here but are not part of the cache key, so a change of selection
    // reaches the overlay only through the dirty flag. Returning the empty overlay is also what
    // clears lines shown before.
    if (!in.origin || !in.grids || !in.models || !in.visible_keys || in.visible_keys->empty())
        return out;
    const Point& origin = *in.origin;
    // With 24-byte vertices, a limit of 130 bytes holds 5 vertices, which the division and
    // multiplication by 2 bring down to 4, or two segments.
    const auto color = in.dark ? DARK_LINE_COLOR : LIGHT_LINE_COLOR;
    // Whole segments only, so that a pair never straddles the limit.
    const std::uint64_t cap = in.max_buffer_size / sizeof(vertex::SceneVertex) / 2 * 2;
    // A first pass counts the points so that the vector is allocated once. The count may be too
    // high, since segments that turn out not finite are still in it, and the cap keeps the
    // reservation within what one buffer can take.
    std::uint64_t wanted = 0;
    for (const auto& [model, grids] : *in.grids) {
        const auto it = in.models->find(model);
        if (!grids || !drawn(*grids, it == in.models->end() ? nullptr : &it->second)) continue;
        for (const Bucket& b : grids->buckets)
            if (in.visible_keys->contains(b.key)) wanted += b.lines.size();
    }
    out.vertices.reserve(static_cast<std::size_t>(std::min(wanted, cap)));
    for (const auto& [model, grids] : *in.grids) {
        if (!grids) continue;
        const auto it = in.models->find(model);
        if (!drawn(*grids, it == in.models->end() ? nullptr : &it->second)) continue;
        // Reading through the iterator is valid here because drawn has already refused a model
        // without a state.
        const Matrix& placement = it->second.placement;
        for (const Bucket& b : grids->buckets) {
            if (!in.visible_keys->contains(b.key)) continue;
            for (std::size_t k = 0; k + 1 < b.lines.size(); k += 2) {
                const auto p = local_position(b.lines[k], placement, origin);
                const auto q = local_position(b.lines[k + 1], placement, origin);
                // Comes before the limit check, so a segment that could not be drawn anyway is not
                // counted as dropped. One bad end removes both.
                if (!finite(p) || !finite(q)) continue;
                // The loop goes on after the limit is reached, so that the warning gives the full
                // number and the labels of these buckets are still added.
                if (out.vertices.size() + 2 > cap) {
                    out.dropped_vertices += 2;
                    continue;
                }
                for (const auto& at : {p, q}) {
                    out.vertices.push_back(
                        {.position = at, .color = color, .normal = {}, .slot = LINE_SLOT});
                    // Only vertices that were kept widen the bounds; labels and dropped segments
                    // do not move the camera's scene bounds.
                    extend(out.bounds, at);
                }
            }
            for (const Label& l : b.labels) {
                const auto at = local_position(l.pos, placement, origin);
                if (finite(at)) out.labels.push_back({.text = l.content, .at = at});
            }
        }
    }
    if (out.dropped_vertices > 0)
        logging::warn(LOG_TARGET, "native grid overlay: " + std::to_string(out.dropped_vertices) +
                                      " line vertices beyond the " + std::to_string(cap) +
                                      "-vertex buffer limit were dropped");
    return out;
}

// A false return leaves the overlay and the flag untouched. On a rebuild the key is stored even
// when the result is empty, so an empty overlay is not built again on each call.
bool refresh(OverlayState& state, bool& dirty, const BuildInputs& in) {
    CacheKey key{.origin = in.origin, .dark = in.dark, .signature = {}};
    if (in.grids && in.models) key.signature = signature(*in.grids, *in.models);
    if (!needs_rebuild(dirty, state.last, key)) return false;
    dirty = false;
    state.last = std::move(key);
    state.overlay = build(in);
    return true;
}

// Works per axis: models from 0 to 10 and grids from -2 to 8 in x give -2 to 10. With neither
// present the result is empty.
std::optional<Bounds> scene_bounds_with_grids(const std::optional<Bounds>& models,
                                              const std::optional<Bounds>& grids) {
    if (!grids) return models;
    if (!models) return grids;
    Bounds u = *models;
    for (int i = 0; i < 3; ++i) {
        u.min[i] = std::min(u.min[i], grids->min[i]);
        u.max[i] = std::max(u.max[i], grids->max[i]);
    }
    return u;
}

// The vertex count is read from the overlay's vector, which the renderer empties after the upload;
// update_grid_overlay therefore overwrites that entry with its own count. The label positions are
// relative to the federation origin, not in the model's coordinates.
nlohmann::json report(const Overlay& overlay, std::size_t models, std::size_t selected) {
    nlohmann::json positions = nlohmann::json::array();
    for (const frame::GridLabel& l : overlay.labels)
        positions.push_back({l.at[0], l.at[1], l.at[2]});
    return {{"models", models},
            {"vertices", overlay.vertices.size()},
            {"labels", overlay.labels.size()},
            {"selected", selected},
            {"positions", std::move(positions)}};
}

} // namespace quovix::native_renderer::native_grids
