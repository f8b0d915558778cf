// The per-frame residency pass: the detail level of every chunk and instanced group, the choice
// of flat batches and instanced groups that keep GPU buffers within the byte budget, evicting
// those that lose their place and reloading wanted ones from the spill file; and the admission
// test, the resident total, the two eviction routines and the forced synchronous pass.
//
// Entries are numbered for one pass: the batches in list order (index i), then the instanced
// groups in list order (index batch count + j). D is an entry's distance from the eye to its
// bounding sphere, T the world length the far-level pixel size covers at that distance. Byte
// sums saturate.
#include "viewer/native_renderer/residency/residency_pass.hpp"

#include "base/logging/logging.hpp"
#include "viewer/native_renderer/frame/culling.hpp"
#include "viewer/native_renderer/env.hpp"
#include "viewer/native_renderer/frame/frame_work.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_residency/native_residency.hpp"
#include "viewer/native_residency/spill.hpp"
#include "viewer/native_residency/stats.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <tuple>

namespace quovix::native_renderer {

namespace residency_pass {
namespace {

// The whole text as a decimal f32 ("inf" and "nan" included, one optional sign); a value beyond
// f32 reads as an infinity or as 0, as a float parser would round it.
std::optional<float> parse_f32(std::string_view text) {
    // from_chars takes no leading plus, so one is cut off here. A second sign behind it is
    // refused, because "+-1" would otherwise read as -1.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
    }
    // Reached by an empty text and by a lone "+".
    if (text.empty()) return std::nullopt;
    const char* const first = text.data();
    const char* const last = first + text.size();
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(first, last, value);
    // Characters left over refuse the whole text: "1.5px" gives nothing rather than 1.5.
    if (end != last) return std::nullopt;
    if (ec == std::errc{}) return value;
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    // On a range error from_chars leaves its target as it was, so the digits are read again with a
    // wider range and then narrowed.
    double wide = 0.0;
    const auto [wide_end, wide_ec] = std::from_chars(first, last, wide);
    if (wide_end != last) return std::nullopt;
    if (wide_ec == std::errc{}) return static_cast<float>(wide);
    // Beyond a double as well: a negative exponent underflows, anything else overflows.
    const bool negative = text.front() == '-';
    // Only the sign of the exponent tells the two cases apart here: "1e-400" gives 0, "1e400"
    // infinity and "-1e400" minus infinity.
    const std::size_t e = text.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
    const float magnitude = tiny ? 0.0f : std::numeric_limits<float>::infinity();
    return negative ? -magnitude : magnitude;
}

} // namespace

// A missing, unreadable or non-finite text counts as one pixel; the rest is clamped, so "40" gives
// 16 and "-3" gives 0. At 0 the size limit is 0 at every distance, and only levels with a
// threshold of 0 or less pass it.
float parse_far_lod_pixels(std::optional<std::string_view> text) {
    const std::optional<float> value = text ? parse_f32(*text) : std::nullopt;
    const float px = value && std::isfinite(*value) ? *value : 1.0f;
    return std::clamp(px, 0.0f, 16.0f);
}

// The fallback of 0.6 is for a missing or unreadable text only. NaN and negative values read as 0,
// while an infinity is kept and makes the bound in margin_near infinite.
float parse_residency_margin(std::optional<std::string_view> text) {
    const std::optional<float> value = text ? parse_f32(*text) : std::nullopt;
    if (!value) return 0.6f;
    return std::isnan(*value) || *value < 0.0f ? 0.0f : *value;
}

// Gathers what the distance, margin and level tests share, once per pass. size_scale is the world
// length of far_lod_px pixels at distance 1 in perspective: with a 90 degree field of view, 1000
// pixels of height and one pixel asked for, k is 1000 and size_scale 0.002, so at distance 50 the
// limit is 0.1.
Projection projection(const camera::Camera& camera, float aspect, std::uint32_t viewport_height,
                      float far_lod_px) {
    Projection p;
    p.orthographic = camera.orthographic;
    p.view_proj = camera.view_projection(aspect);
    p.eye = camera.eye();
    const float t = std::tan(camera.fov_y * 0.5f);
    // The lower bounds on distance, aspect and height keep the divisions below away from zero, for
    // instance while the viewport has no height.
    const float d = std::fmax(camera.distance, 0.001f);
    p.p11 = 1.0f / t;
    p.p00 = p.p11 / std::fmax(aspect, 0.01f);
    float k = float(std::max<std::uint32_t>(viewport_height, 1)) * (1.0f / t);
    // Without perspective, size on screen depends on the camera distance and not on the entry's
    // own, so that distance goes into the scales once and size_limit then ignores its d.
    if (p.orthographic) {
        p.p00 /= d;
        p.p11 /= d;
        k /= d;
    }
    p.size_scale = far_lod_px * 2.0f / k;
    return p;
}

// Measured to the sphere's surface. With the eye inside the sphere the difference is negative and
// becomes 0, which makes the entry the nearest possible and gives it the smallest limit in
// perspective.
float sphere_distance(const Projection& p, const Vec3& centre, float radius) {
    const float dx = centre[0] - p.eye[0];
    const float dy = centre[1] - p.eye[1];
    const float dz = centre[2] - p.eye[2];
    return std::fmax(std::sqrt(dx * dx + dy * dy + dz * dz) - radius, 0.0f);
}

// Under perspective the length that covers the same pixels grows linearly with distance; in an
// orthographic view it is the same everywhere.
float size_limit(const Projection& p, float d) {
    return p.orthographic ? p.size_scale : d * p.size_scale;
}

// Tests the sphere against the view widened sideways by the margin. Depth is not computed, so the
// near and far planes play no part. With a margin of 0.6 the bound is 1.6: a centre projected to x
// = 2.0 still counts when its scaled radius is 0.4 or more.
bool margin_near(const Projection& p, const Vec3& c, float r, float margin) {
    const Mat4& m = p.view_proj;
    const float x = m[0] * c[0] + m[4] * c[1] + m[8] * c[2] + m[12];
    const float y = m[1] * c[0] + m[5] * c[1] + m[9] * c[2] + m[13];
    const float w = m[3] * c[0] + m[7] * c[1] + m[11] * c[2] + m[15];
    // The eye inside (or just behind) the sphere: the division below would mean nothing.
    if (!p.orthographic && w <= r) return w >= -r;
    // The radius is brought to the same normalised units as the centre: under perspective it
    // shrinks with w, in an orthographic view the scales already hold the camera distance.
    const float scale = p.orthographic ? 1.0f : w;
    const float bound = 1.0f + margin;
    return std::fabs(x / w) - HYSTERESIS * r * p.p00 / scale <= bound &&
           std::fabs(y / w) - HYSTERESIS * r * p.p11 / scale <= bound;
}

// Picks the last level whose threshold is within the limit, or level 0 when none is. With
// thresholds 0, 0.1 and 0.5 and a limit of 0.3 that is level 1.
std::size_t wanted_level(std::span<const float> thresholds, std::optional<std::size_t> previous,
                         float limit) {
    std::size_t choice = 0;
    for (std::size_t i = 0; i < thresholds.size(); ++i)
        if (thresholds[i] <= limit) choice = i;
    // Only a step to a lower level is held back. In the example above a previous level 2 stays
    // while 0.5 is at most HYSTERESIS times 0.3, so a camera hovering at a boundary does not flip
    // the level each frame. A previous index beyond the list is ignored.
    if (previous && *previous < thresholds.size() && choice < *previous &&
        thresholds[*previous] <= HYSTERESIS * limit)
        choice = *previous;
    return choice;
}

std::size_t drawn_level(const std::vector<bool>& has_geometry, std::size_t choice) {
    for (std::size_t j = choice; j < has_geometry.size(); ++j)
        if (has_geometry[j]) return j;
    for (std::size_t j = std::min(choice, has_geometry.size()); j-- > 0;)
        if (has_geometry[j]) return j;
    return choice;
}

// The same rule as wanted_level, except that an empty result is possible and means that no far
// level is due yet. The hysteresis therefore also holds back the step from the first far level to
// none.
std::optional<std::size_t> far_level_choice(std::span<const float> thresholds,
                                            std::optional<std::size_t> previous, float limit) {
    std::optional<std::size_t> choice;
    for (std::size_t i = 0; i < thresholds.size(); ++i)
        if (thresholds[i] <= limit) choice = i;
    // An index kept from a longer list says nothing about this one, so the plain choice stands.
    if (!previous || *previous >= thresholds.size()) return choice;
    if (choice && *choice >= *previous) return choice;
    if (thresholds[*previous] <= HYSTERESIS * limit) return previous;
    return choice;
}

} // namespace residency_pass

namespace {

using residency_pass::LOG_TARGET;
using SpillRef = native_residency::SpillRef;

// The test is made before the addition, since max - b cannot wrap while a + b can. A wrapped sum
// would look tiny and pass a budget test.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::span<const std::byte> bytes_of(std::span<const std::uint8_t> s) {
    return std::as_bytes(s);
}

gpu::IndexFormat gpu_format(native_residency::IndexFormat f) {
    return f == native_residency::IndexFormat::uint32 ? gpu::IndexFormat::uint32
                                                      : gpu::IndexFormat::uint16;
}

void release_decode(gpu::Device& d, std::optional<gpu::PositionTable>& decode) {
    // An entry without a decode is left alone, and the reset at the end makes a second call do
    // nothing.
    if (!decode) return;
    d.destroy(decode->bind_group);
    d.destroy(decode->buffer);
    decode.reset();
}

// The handle is cleared as well as destroyed, because an empty handle is how the rest of the pass
// recognises a batch that holds no buffers.
void release(gpu::Device& d, gpu::Buffer& buffer) {
    if (buffer) d.destroy(buffer);
    buffer = {};
}

// The position decode a reloaded entry binds: from the record's table, and (as at upload) an
// encoded layout binds one even when its table is empty. The layout follows the record's table.
std::optional<gpu::PositionTable> rebuilt_decode(gpu::Device& d, VertexLayout& layout,
                                                 std::span<const std::uint8_t> table,
                                                 const SpillRef& ref) {
    // An empty table leaves the entry's layout as it was; only a record with a table decides
    // between the two encoded layouts.
    if (!table.empty())
        layout = ref.dictionary_positions ? VertexLayout::dictionary : VertexLayout::compact;
    if (table.empty() && layout == VertexLayout::full) return std::nullopt;
    // The bytes are copied into floats instead of being viewed as floats, since a section of the
    // record need not be aligned for them.
    std::vector<float> values(table.size() / sizeof(float));
    if (!values.empty()) std::memcpy(values.data(), table.data(), values.size() * sizeof(float));
    return gpu::position_decode_raw(d, values, static_cast<std::uint8_t>(layout));
}

// Gives a batch its buffers back from one spill record. The record is cut into sections before
// anything is released, so a false result leaves the batch as it was.
bool rebuild_batch(gpu::Device& d, NativeGpuBatch& b, std::span<const std::uint8_t> record,
                   const SpillRef& ref) {
    const std::optional<native_residency::RecordSections> s =
        native_residency::cut_record(record, ref);
    if (!s) return false;
    // Every old handle goes first. Without that, a list that is empty in the record would keep the
    // batch's former index buffer beside a count of 0.
    release(d, b.vertex_buffer);
    release_decode(d, b.position_decode);
    for (gpu::Buffer& i : b.indices) release(d, i);
    b.position_decode = rebuilt_decode(d, b.layout, s->positions, ref);
    b.vertex_buffer = d.create_buffer_init("native residency vertices", gpu::BufferUsage::vertex,
                                           bytes_of(s->vertices));
    const std::span<const std::uint8_t> lists[3] = {s->opaque_indices, s->blended_indices,
                                                    s->edge_indices};
    constexpr std::string_view LABELS[3] = {"native residency opaque", "native residency blended",
                                            "native residency edges"};
    const std::uint32_t counts[3] = {ref.opaque_index_count, ref.blended_index_count,
                                     ref.edge_index_count};
    for (std::size_t k = 0; k < 3; ++k) {
        // The count is set for an empty list too, so that it always agrees with the record; the
        // buffer then stays empty.
        b.index_counts[k] = counts[k];
        if (lists[k].empty()) continue;
        b.indices[k] = d.create_buffer_init(std::string(LABELS[k]), gpu::BufferUsage::index,
                                            bytes_of(lists[k]));
    }
    b.index_format = gpu_format(ref.index_format);
    return true;
}

// The counterpart of rebuild_batch for an instanced group, with the same order: cut, release,
// create. The far levels are not in the record and are not touched.
bool rebuild_group(gpu::Device& d, InstancedGpuGroup& g, std::span<const std::uint8_t> record,
                   const SpillRef& ref) {
    const std::optional<native_residency::RecordSections> s =
        native_residency::cut_record(record, ref);
    if (!s) return false;
    for (gpu::Buffer* b : {&g.template_vertices, &g.template_indices, &g.template_edges,
                           &g.opaque_instances, &g.blended_instances})
        release(d, *b);
    release_decode(d, g.position_decode);
    g.position_decode = rebuilt_decode(d, g.layout, s->positions, ref);
    g.template_vertices = d.create_buffer_init("native residency vertices",
                                               gpu::BufferUsage::vertex, bytes_of(s->vertices));
    // The template's triangles are drawn for every occurrence, so the buffer exists even empty.
    g.template_indices = d.create_buffer_init("native residency template indices",
                                              gpu::BufferUsage::index, bytes_of(s->opaque_indices));
    // Each count is zeroed first and set only together with its buffer, so a nonzero count goes
    // with a buffer made from this record.
    g.edge_count = 0;
    if (!s->edge_indices.empty()) {
        g.template_edges = d.create_buffer_init("native residency template edges",
                                                gpu::BufferUsage::index, bytes_of(s->edge_indices));
        g.edge_count = ref.edge_index_count;
    }
    g.opaque_count = 0;
    if (ref.opaque_instance_count != 0) {
        g.opaque_instances =
            d.create_buffer_init("native residency opaque instances", gpu::BufferUsage::vertex,
                                 bytes_of(s->opaque_instances));
        g.opaque_count = ref.opaque_instance_count;
    }
    g.blended_count = 0;
    if (!s->blended_instances.empty()) {
        g.blended_instances =
            d.create_buffer_init("native residency blended instances", gpu::BufferUsage::vertex,
                                 bytes_of(s->blended_instances));
        g.blended_count = ref.blended_instance_count;
    }
    g.index_format = gpu_format(ref.index_format);
    return true;
}

// A distance as an ascending integer key: the bits of a non-negative float order as the values
// do. NaN never orders, so a sphere without a distance sorts last.
std::uint32_t distance_key(float d) {
    if (std::isnan(d)) d = std::numeric_limits<float>::infinity();
    // The bits of -0 have the sign bit set and would sort behind every positive distance. For the
    // rest the order holds: 1.0 gives 0x3F800000, 2.0 gives 0x40000000 and infinity 0x7F800000.
    if (!(d > 0.0f)) return 0; // -0 too
    std::uint32_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// Indices by ascending key, ties by index: one flat array sorts faster than comparisons that
// look their fields up.
std::vector<std::size_t> ranked(std::vector<std::pair<std::uint64_t, std::uint32_t>>& keyed) {
    // Pairs compare by key and then by index, which settles ties the same way on each run. The
    // caller's vector is itself reordered.
    std::ranges::sort(keyed);
    std::vector<std::size_t> out;
    out.reserve(keyed.size());
    for (const auto& [key, i] : keyed) out.push_back(i);
    return out;
}

} // namespace

// The environment is read at the first call and the value kept for the life of the process, so a
// later change of the variable has no effect.
float far_lod_pixels() {
    static const float value = [] {
        // The string is held in a local because the view handed to the parser points into it.
        const std::optional<std::string> text = env_text(residency_pass::FAR_LOD_PX_ENV);
        return residency_pass::parse_far_lod_pixels(text ? std::optional<std::string_view>(*text)
                                                         : std::nullopt);
    }();
    return value;
}

// Read once and kept, like far_lod_pixels.
float residency_margin() {
    static const float value = [] {
        const std::optional<std::string> text = env_text(residency_pass::MARGIN_ENV);
        return residency_pass::parse_residency_margin(text ? std::optional<std::string_view>(*text)
                                                           : std::nullopt);
    }();
    return value;
}

// A model counts as a point cloud when it carries scan information. These bytes are not part of
// resident_bytes, so whoever wants the full sum adds both.
std::uint64_t NativeRenderer::point_payload_bytes() const {
    std::uint64_t total = 0;
    for (const auto& [id, info] : models_)
        if (info.scan_info) total = add_sat(total, info.gpu_bytes);
    return total;
}

// The bytes that the pass cannot free: point clouds, coarse groups and the far levels of instanced
// groups. They are taken off the budget before any entry competes for it.
std::uint64_t NativeRenderer::pinned_bytes() const {
    std::uint64_t total = point_payload_bytes();
    for (const CoarseModelGroup& c : coarse_groups_) total = add_sat(total, c.payload_bytes);
    for (const InstancedGpuGroup& g : instanced_groups_)
        for (const InstancedLodLevel& level : g.far_levels) total = add_sat(total, level.bytes);
    return total;
}

// The sum is cached in resident_total_, so code that creates or frees counted buffers has to reset
// or adjust it. Far levels count even while their group's own buffers are gone, because
// evict_instances leaves them in place. Point clouds are left out.
std::uint64_t NativeRenderer::resident_bytes() {
    if (resident_total_) return *resident_total_;
    std::uint64_t total = 0;
    for (const NativeGpuBatch& b : batches_)
        if (b.vertex_buffer) total = add_sat(total, b.payload_bytes);
    for (const InstancedGpuGroup& g : instanced_groups_) {
        if (g.resident()) total = add_sat(total, g.payload_bytes);
        for (const InstancedLodLevel& level : g.far_levels) total = add_sat(total, level.bytes);
    }
    for (const CoarseModelGroup& c : coarse_groups_) total = add_sat(total, c.payload_bytes);
    resident_total_ = total;
    return total;
}

// A budget of 0 means no limit. Otherwise the new bytes must fit beside everything resident: with
// a budget of 1000, 700 resident and 200 in point clouds, 100 more are admitted and 101 are not.
bool NativeRenderer::admits_gpu(std::uint64_t bytes) {
    const std::uint64_t budget = native_residency::residency_budget_bytes();
    if (budget == 0) return true;
    return budget >= add_sat(add_sat(bytes, resident_bytes()), point_payload_bytes());
}

// The GPU layer keeps every object that submitted work still reads alive until that work is
// done, so an entry's buffers may go at once, whatever frames are in flight: no wait here.
void NativeRenderer::evict_flat(NativeGpuBatch& batch) {
    // The spill reference, payload size and index counts stay, since a later reload needs the
    // first two. resident_total_ is not adjusted here: the caller resets it after its last
    // eviction.
    gpu::Device& d = gpu_.device;
    release(d, batch.vertex_buffer);
    release_decode(d, batch.position_decode);
    for (gpu::Buffer& i : batch.indices) release(d, i);
}

void NativeRenderer::evict_instances(InstancedGpuGroup& group) {
    // Frees what rebuild_group can restore and leaves the far levels alone. As with evict_flat,
    // the caller resets resident_total_.
    gpu::Device& d = gpu_.device;
    release(d, group.template_vertices);
    release(d, group.template_indices);
    release_decode(d, group.position_decode);
    release(d, group.opaque_instances);
    release(d, group.blended_instances);
    release(d, group.template_edges);
}

// Makes room for a point cloud before it is uploaded. The needed bytes must not yet be part of
// point_payload_bytes, or they would count twice.
bool NativeRenderer::admit_points(std::uint32_t model_id, std::uint64_t needed) {
    const std::uint64_t budget = native_residency::residency_budget_bytes();
    if (budget == 0) return true;
    // Every point cloud, this one included, stays on the GPU for good.
    const std::uint64_t points_total = add_sat(needed, point_payload_bytes());
    // Evicting meshes cannot help when the point clouds alone exceed the budget, so the failure is
    // reported for the model and nothing is evicted.
    if (points_total > budget) {
        residency_failure(model_id, residency_pass::POINTS_OVER_BUDGET);
        return false;
    }
    // With a budget of 1000, 300 in point clouds, 200 needed and 600 resident, the sum is 1100 and
    // the evictions below run; with 500 resident it is exactly 1000 and they do not.
    if (add_sat(resident_bytes(), points_total) <= budget) return true;
    // Room: everything that can come back leaves, and the pass reloads what fits. An entry
    // without a spill record would lose its geometry for good, so it stays.
    for (NativeGpuBatch& b : batches_) {
        if (!b.vertex_buffer || !b.spill) continue;
        native_residency::note_eviction(b.payload_bytes);
        evict_flat(b);
    }
    for (InstancedGpuGroup& g : instanced_groups_) {
        if (!g.resident() || !g.spill) continue;
        native_residency::note_eviction(g.payload_bytes);
        evict_instances(g);
    }
    // The cached sum still counts the entries just evicted.
    resident_total_.reset();
    return true;
}

// The frame's residency stage: the detail levels, and what is evicted and reloaded, before
// anything culls; then the GPU pass profile of the frame starts.
void NativeRenderer::update_frame_residency(frame::FrameWork& f) {
    mark_phase(f, "pre_residency");
    update_residency(f.profile ? &*f.profile : nullptr, f.aspect);
    begin_gpu_profile();
}

// Works on two arrays indexed by entry number: items, a snapshot of each entry taken in step 4,
// and selected, the decision. Steps 6 to 8 only add to selected, first by need, then by recent
// use, then by free room. Steps 9 to 11 bring the buffers in line with it, evicting before
// reloading so that freed bytes can be used in the same pass. Time and byte limits may leave work
// over, which later passes pick up. A synchronous pass skips the warm and keep steps and has no
// time limits.
void NativeRenderer::update_residency(profile::FrameProfile* profile, float aspect) {
    namespace rp = residency_pass;
    namespace nres = native_residency;
    const auto mark = [&](std::string_view step) {
        if (profile) profile->mark(step, now());
    };
    const std::uint64_t budget = nres::residency_budget_bytes();
    const bool synchronous = residency_synchronous_;
    const std::size_t batch_count = batches_.size();
    const std::size_t n = batch_count + instanced_groups_.size();
    // Returns a reference to the entry's own record, so that read_failed can clear it through this
    // lambda.
    const auto spill_of = [&](std::size_t i) -> std::optional<SpillRef>& {
        return i < batch_count ? batches_[i].spill : instanced_groups_[i - batch_count].spill;
    };
    // Asks for the state at this moment. items[i].resident is the state before eviction and
    // reload, and the two differ after step 10.
    const auto resident_now = [&](std::size_t i) {
        return i < batch_count ? bool(batches_[i].vertex_buffer)
                               : instanced_groups_[i - batch_count].resident();
    };

    // 1. Projection figures.
    const std::uint32_t viewport_height = layout_.viewport_height();
    const rp::Projection proj = rp::projection(camera_, aspect, viewport_height, far_lod_pixels());
    const auto limit_at = [&](const Vec3& c, float r) {
        return rp::size_limit(proj, rp::sphere_distance(proj, c, r));
    };

    // 2. Detail levels of flat batches: runs of consecutive batches of one chunk (a batch
    // without a packet id is a chunk of its own).
    std::vector<float> thresholds;
    std::vector<bool> has_geometry;
    for (std::size_t start = 0; start < batch_count;) {
        const std::uint64_t group = batches_[start].lod_group;
        std::size_t end = start + 1;
        // Group 0 is not joined with its neighbours. Ids 7, 7, 7, 0, 0, 9 make runs of three, one,
        // one and one.
        if (group != 0)
            while (end < batch_count && batches_[end].lod_group == group) ++end;
        // A batch alone in its run has no levels to choose from, and its two level flags are left
        // as they are.
        if (end - start >= 2) {
            thresholds.clear();
            has_geometry.clear();
            std::optional<std::size_t> previous;
            for (std::size_t j = start; j < end; ++j) {
                const NativeGpuBatch& b = batches_[j];
                thresholds.push_back(b.lod_threshold);
                // A level drawn by its coarse group can be shown without a buffer of its own, so
                // it counts as having geometry.
                has_geometry.push_back(b.vertex_buffer || b.coarse_covered);
                // The level wanted in the last pass, read before the loop below overwrites the
                // flags, feeds the hysteresis.
                if (!previous && b.lod_wanted) previous = j - start;
            }
            const NativeGpuBatch& first = batches_[start];
            const std::size_t choice =
                rp::wanted_level(thresholds, previous, limit_at(first.centre, first.radius));
            const std::size_t drawn = rp::drawn_level(has_geometry, choice);
            for (std::size_t j = start; j < end; ++j) {
                // Wanted and drawn can be different batches: until the wanted level's buffers
                // arrive, another level of the chunk is shown in its place. The wanted one is then
                // hidden but still competes for the budget in step 6.
                batches_[j].lod_wanted = j - start == choice;
                batches_[j].lod_hidden = j - start != drawn;
            }
        }
        start = end;
    }

    // 3. Far levels of instanced groups.
    for (InstancedGpuGroup& g : instanced_groups_) {
        // A group without its own buffers forgets its far level, so once it is back the choice
        // starts without hysteresis.
        if (g.far_levels.empty() || !g.resident()) {
            g.far_level.reset();
            continue;
        }
        thresholds.clear();
        for (const InstancedLodLevel& level : g.far_levels) thresholds.push_back(level.threshold);
        g.far_level = rp::far_level_choice(thresholds, g.far_level, limit_at(g.centre, g.radius));
    }
    mark("res_lod");

    // 4. Entries.
    const float margin = residency_margin();
    const auto culled = [&](const Vec3& c, float r) {
        return culling::sphere_culled(c, r, proj.view_proj, true, proj.orthographic, proj.p11,
                                      float(viewport_height), 0.0f);
    };
    std::vector<nres::Item> items(n);
    std::vector<std::uint32_t> distance(n); // as keys: only their order counts
    for (std::size_t i = 0; i < batch_count; ++i) {
        NativeGpuBatch& b = batches_[i];
        nres::Item& item = items[i];
        item.bytes = b.payload_bytes;
        item.resident = bool(b.vertex_buffer);
        distance[i] = distance_key(rp::sphere_distance(proj, b.centre, b.radius));
        // A level that is neither drawn nor wanted is not tested against the view and keeps the
        // item's initial flags.
        if (!(b.lod_hidden && !b.lod_wanted)) {
            item.visible = !culled(b.centre, b.radius);
            // Visible implies near, whatever the margin test would say.
            item.near = item.visible || rp::margin_near(proj, b.centre, b.radius, margin);
        }
        b.visible = item.visible;
        b.near = item.near;
    }
    for (std::size_t j = 0; j < instanced_groups_.size(); ++j) {
        const InstancedGpuGroup& g = instanced_groups_[j];
        nres::Item& item = items[batch_count + j];
        item.bytes = g.payload_bytes;
        item.resident = g.resident();
        item.visible = !culled(g.centre, g.radius);
        item.near = rp::margin_near(proj, g.centre, g.radius, margin);
        distance[batch_count + j] = distance_key(rp::sphere_distance(proj, g.centre, g.radius));
    }
    mark("res_items");

    // 5. Pinned bytes.
    const std::uint64_t pinned = pinned_bytes();

    // 6. Selection: levels not drawn and entries that can never hold buffers compete for nothing.
    std::vector<bool> selected(n);
    if (budget > 0) {
        // The flags are cleared in a copy, because step 9 orders by the visibility in items.
        std::vector<nres::Item> candidates = items;
        for (std::size_t i = 0; i < n; ++i) {
            // An entry with neither buffers nor a spill record cannot be brought back, and
            // choosing it would take budget from one that can.
            const bool unloadable = !resident_now(i) && !spill_of(i);
            const bool undrawn =
                i < batch_count && batches_[i].lod_hidden && !batches_[i].lod_wanted;
            if (unloadable || undrawn) candidates[i].visible = candidates[i].near = false;
        }
        selected = nres::select(candidates, budget, pinned);
    } else {
        // Without a budget whatever is resident stays selected, so this pass evicts nothing and
        // only loads what is visible or near.
        for (std::size_t i = 0; i < n; ++i)
            selected[i] = items[i].visible || items[i].near || items[i].resident;
    }
    mark("res_select");

    // Summed anew at each call, because selected grows between the warm step and the keep step.
    const auto used_bytes = [&] {
        std::uint64_t used = pinned;
        for (std::size_t i = 0; i < n; ++i)
            if (selected[i]) used = add_sat(used, items[i].bytes);
        return used;
    };

    // 7. Warm detail: what was selected while resident in the last few seconds stays while a
    // share of the budget allows, so turning the camera back and forth does not reload it.
    std::uint64_t warm = 0;
    if (budget > 0 && !synchronous) {
        const auto at = now();
        // Stamps are keyed by the record's offset in the spill file and not by entry number, which
        // is valid for one pass only.
        for (std::size_t i = 0; i < n; ++i)
            if (selected[i] && items[i].resident && spill_of(i))
                recent_detail_[spill_of(i)->offset] = at;
        // Expired stamps go before the candidates are gathered, so a stamp found below is recent
        // enough.
        std::erase_if(recent_detail_, [&](const auto& stamp) {
            return std::chrono::duration_cast<std::chrono::seconds>(at - stamp.second).count() >=
                   rp::WARM_SECONDS;
        });
        std::vector<std::pair<std::size_t, std::chrono::steady_clock::time_point>> candidates;
        for (std::size_t i = 0; i < n; ++i) {
            if (!items[i].resident || selected[i] || !spill_of(i)) continue;
            const auto stamp = recent_detail_.find(spill_of(i)->offset);
            if (stamp != recent_detail_.end()) candidates.emplace_back(i, stamp->second);
        }
        // Latest stamp first, then the nearer entry, then the lower index. The stamps are swapped
        // between the two tuples, which turns their order around while the others stay ascending.
        std::ranges::sort(candidates, [&](const auto& a, const auto& b) {
            return std::tuple(b.second, distance[a.first], a.first) <
                   std::tuple(a.second, distance[b.first], b.first);
        });
        const std::uint64_t used = used_bytes();
        // The smallest of a quarter of the budget, the room still free and the fixed cap. With a
        // budget of 1000 and 900 used, the quarter is 250 but only 100 are free, so at most 100
        // are kept warm.
        std::uint64_t allowance =
            std::min({budget / 4, budget > used ? budget - used : 0, rp::WARM_MAX_BYTES});
        for (const auto& [i, stamp] : candidates) {
            // An entry too large for what is left is passed over, and a smaller one after it may
            // still fit.
            if (selected[i] || items[i].bytes > allowance) continue;
            selected[i] = true;
            allowance -= items[i].bytes;
            warm = add_sat(warm, items[i].bytes);
        }
    }
    // Stored outside the branch so that a pass without a warm step reports 0 and not an older
    // figure.
    nres::WARM_DETAIL_BYTES.store(warm, std::memory_order_relaxed);
    mark("res_warm");

    // 8. Keep what still fits, nearest first.
    if (budget > 0 && !synchronous) {
        // Unselected buffers are worth keeping while there is room, since freeing them gains
        // nothing and may cost a reload later.
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
        std::uint64_t total = 0;
        std::uint64_t smallest = std::numeric_limits<std::uint64_t>::max();
        for (std::size_t i = 0; i < n; ++i) {
            if (!items[i].resident || selected[i]) continue;
            keyed.emplace_back(distance[i], static_cast<std::uint32_t>(i));
            total = add_sat(total, items[i].bytes);
            smallest = std::min(smallest, items[i].bytes);
        }
        const std::uint64_t used = used_bytes();
        std::uint64_t remaining = budget > used ? budget - used : 0;
        // The order matters only when some but not all of them fit.
        if (total <= remaining) {
            // When even the smallest does not fit, neither branch runs and the sort is saved.
            for (const auto& [key, i] : keyed) selected[i] = true;
        } else if (smallest <= remaining) {
            // With 100 left and sizes 60, 50 and 30 from near to far, the 60 stays, the 50 is
            // passed over and the 30 stays.
            for (const std::size_t i : ranked(keyed)) {
                if (items[i].bytes > remaining) continue;
                selected[i] = true;
                remaining -= items[i].bytes;
            }
        }
    }

    // 9. Order (visible first, then nearest) and the reads wanted in that order. Only entries to
    // evict or to reload walk it, so a pass that has none leaves it empty.
    bool moves = false;
    // An entry without a spill record can be neither evicted nor reloaded, so it does not count as
    // a move.
    for (std::size_t i = 0; i < n && !moves; ++i)
        moves = selected[i] != items[i].resident && spill_of(i).has_value();
    std::vector<std::size_t> order;
    if (moves) {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
        // The distance key fills the low 32 bits and the bit above them marks an unseen entry, so
        // every visible entry sorts before every unseen one, however far away it is.
        for (std::size_t i = 0; i < n; ++i)
            if (selected[i] || items[i].resident)
                keyed.emplace_back((std::uint64_t{!items[i].visible} << 32) | distance[i],
                                   static_cast<std::uint32_t>(i));
        order = ranked(keyed);
    }
    std::vector<nres::Request> requests;
    // The offset, size and checksum given here are the same three that step 11 passes to take.
    for (const std::size_t i : order)
        if (selected[i] && !items[i].resident && spill_of(i))
            requests.push_back({spill_of(i)->offset, items[i].bytes, spill_of(i)->checksum});
    mark("res_order");
    if (reader_) reader_->prepare(requests);
    mark("res_prepare");

    // 10. Eviction, farthest and unseen first.
    const auto evict_start = now();
    std::uint64_t evicted = 0;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const std::size_t i = *it;
        if (selected[i]) continue;
        // At least one entry is evicted before the time limit counts, so a slow frame still makes
        // progress. Entries left over stay resident and are considered again in the next pass.
        if (!synchronous && evicted > 0 && now() - evict_start >= rp::EVICT_TIME) break;
        if (!items[i].resident || !spill_of(i)) continue;
        nres::note_eviction(items[i].bytes);
        if (i < batch_count)
            evict_flat(batches_[i]);
        else
            evict_instances(instanced_groups_[i - batch_count]);
        ++evicted;
    }
    // Must come before the reloads: admits_gpu would otherwise go by the sum from before the
    // evictions and turn away entries that now fit.
    resident_total_.reset();
    mark("res_evict");

    // 11. Reload, nearest visible first.
    const auto reload_start = now();
    // The byte allowance applies to a synchronous pass too; only the time limit is lifted there.
    std::uint64_t allowance = rp::RELOAD_BYTES;
    std::uint64_t reloaded = 0;
    // Without its record the entry is no longer requested or selected for loading, and the
    // statistics count it as unavailable, so one bad record is not retried every frame.
    const auto read_failed = [&](std::size_t i) {
        nres::note_read_failure();
        spill_of(i).reset();
    };
    for (const std::size_t i : order) {
        if (!synchronous && reloaded > 0 && now() - reload_start >= rp::RELOAD_TIME) break;
        if (allowance == 0) break;
        if (!selected[i] || items[i].resident || !spill_of(i)) continue;
        const std::uint64_t bytes = items[i].bytes;
        // An entry larger than the whole allowance is let through only as the first reload of a
        // pass; otherwise it could not load at all. It then uses up the allowance and ends the
        // loop.
        if (bytes > allowance && allowance != rp::RELOAD_BYTES) continue;
        // The pass goes on after a refusal, since a smaller entry further along may still fit.
        if (!admits_gpu(bytes)) continue;
        const SpillRef ref = *spill_of(i);
        std::optional<nres::Bytes> record;
        if (synchronous) {
            record = nres::spill_read(ref.offset, bytes);
            if (!record) {
                logging::error(LOG_TARGET, "native residency backing read failed");
                read_failed(i);
                continue;
            }
            const std::span<const std::uint8_t> whole(*record);
            // The checksum function takes a list of parts, and here the whole record is the only
            // one.
            if (nres::checksum(std::span(&whole, 1)) != ref.checksum) {
                logging::error(LOG_TARGET, "native residency corrupt spill record at " +
                                               std::to_string(ref.offset));
                read_failed(i);
                continue;
            }
        } else {
            if (!reader_) break;
            std::optional<std::optional<nres::Bytes>> taken =
                reader_->take({ref.offset, bytes, ref.checksum});
            // The outer optional is empty while the read is under way, and the entry is tried
            // again in a later pass. An empty inner one means that the read or its checksum
            // failed.
            if (!taken) continue; // still being read
            if (!*taken) {
                logging::error(LOG_TARGET, "native residency backing read/checksum failed at " +
                                               std::to_string(ref.offset));
                read_failed(i);
                continue;
            }
            record = std::move(*taken);
        }
        // A record whose sections claim more bytes than it holds is as unusable as a bad read.
        const bool rebuilt =
            i < batch_count
                ? rebuild_batch(gpu_.device, batches_[i], *record, ref)
                : rebuild_group(gpu_.device, instanced_groups_[i - batch_count], *record, ref);
        if (!rebuilt) {
            logging::error(LOG_TARGET, "native residency spill record at " +
                                           std::to_string(ref.offset) +
                                           " does not hold its sections");
            read_failed(i);
            continue;
        }
        // Step 10 cleared the cached sum and admits_gpu filled it again, so each reload is added
        // for the next admission test to see.
        if (resident_total_) *resident_total_ = add_sat(*resident_total_, bytes);
        nres::note_reload(bytes);
        ++reloaded;
        // Taking at most what is left keeps an oversized first entry from wrapping the unsigned
        // allowance round to a huge value.
        allowance -= std::min(allowance, bytes);
    }
    const auto reload_end = now();
    if (profile) profile->mark("res_reload", reload_end);
    nres::note_reload_step(reloaded, reload_end - reload_start);
    // The detail levels were chosen before these buffers came back, so another frame is asked for
    // to choose again with them in place.
    if (reloaded > 0) fields_.redraw_requested = true;

    // 13. Statistics.
    bool pending = false;
    // Uses the state after the reloads. Only entries that can still arrive count, which leaves out
    // those without a record.
    for (std::size_t i = 0; i < n && !pending; ++i)
        pending = selected[i] && !resident_now(i) && spill_of(i).has_value();
    residency_pending_ = pending;
    nres::PassFigures figures;
    figures.read_buffered = reader_ ? reader_->buffered_bytes() : 0;
    for (const NativeGpuBatch& b : batches_) {
        // A far level's placeholder never holds buffers: its coarse group draws it.
        if (!b.lod_wanted || b.vertex_buffer || b.coarse_covered) continue;
        ++figures.nonresident;
        if (!b.spill) ++figures.unavailable;
    }
    for (const InstancedGpuGroup& g : instanced_groups_) {
        if (g.resident()) continue;
        ++figures.nonresident;
        if (!g.spill) ++figures.unavailable;
    }
    // The point clouds are added here because resident_bytes leaves them out.
    figures.resident_payload = add_sat(resident_bytes(), point_payload_bytes());
    nres::publish_pass(figures);
    mark("res_stats");
}

// Forces a full round trip of the flat batches that have indices in the spill file: evict them,
// run one synchronous pass, and check that each is back. Instanced groups are not evicted here,
// though the pass may still move them. Returns how many batches were checked.
std::expected<std::uint64_t, std::string> NativeRenderer::residency_step() {
    std::vector<std::size_t> spilled;
    for (std::size_t i = 0; i < batches_.size(); ++i) {
        const std::optional<SpillRef>& s = batches_[i].spill;
        // The first count is widened so that the sum of three 32-bit counts cannot wrap to 0.
        if (s &&
            std::uint64_t{s->opaque_index_count} + s->blended_index_count + s->edge_index_count > 0)
            spilled.push_back(i);
    }
    if (spilled.empty()) return std::unexpected(std::string(residency_pass::NO_INDEX_BATCHES));
    for (const std::size_t i : spilled) {
        NativeGpuBatch& b = batches_[i];
        // A batch that was already out needs no eviction but stays in the list, so it too must be
        // resident at the end.
        if (!b.vertex_buffer) continue;
        native_residency::note_eviction(b.payload_bytes);
        evict_flat(b);
    }
    resident_total_.reset();
    // Raised only around this one call, so that the passes of ordinary frames keep their time
    // limits and background reads.
    residency_synchronous_ = true;
    const float aspect = float(layout_.viewport_width) /
                         float(std::max<std::uint32_t>(layout_.viewport_height(), 1));
    update_residency(nullptr, aspect);
    residency_synchronous_ = false;
    // Looks at the buffers themselves, so a batch fails the step whether its read failed, the
    // budget refused it or the pass did not select it.
    for (const std::size_t i : spilled)
        if (!batches_[i].vertex_buffer)
            return std::unexpected(std::string(residency_pass::INDEX_BATCHES_NOT_RELOADED));
    return spilled.size();
}

} // namespace quovix::native_renderer
