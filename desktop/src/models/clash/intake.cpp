/*
 * Gathers a model's meshes or boxes into accumulators, in the viewer's Y-up frame less the origin
 * shift and with any placement applied. parse_model_input makes the description the rest works
 * from. The cache path walks the stored shards and places their vertices through VertexFrame; the
 * remesh path maps the model file, runs the engine and converts each mesh with to_viewer. Both end
 * in entries keyed by model index and express id, so several meshes of one element fall together.
 * A caller tries the cache first and remeshes when that answers false.
 */
#include "models/clash/intake.hpp"

#include "models/geometry_stream/disk_cache.hpp"
#include "models/geometry_stream/shard.hpp"
#include "models/geometry_stream/streaming.hpp"
#include "models/ifc_engine/run.hpp"

#include <tessik/processing/processor.hpp>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quovix::clash {
namespace {

namespace fs = std::filesystem;

// The cache path takes the shift off rounded to f32, while to_viewer subtracts it in f64.
std::array<float, 3> f32_shift(const ClashModelInput& m) {
    return {float(m.origin_shift[0]), float(m.origin_shift[1]), float(m.origin_shift[2])};
}

// The placement carried from the file's Z-up world into the Y-up frame less `shift`: with Y the
// axis swap (x, y, z) -> (x, z, -y) and u = v + shift the unshifted Y-up point, the placed point
// is Y (R Y^T u + t) - shift, so M = Y R Y^T and c = M shift + Y t - shift.
std::array<double, 12> shifted_affine(const panel_state::Placement& p,
                                      const std::array<double, 3>& shift) {
    constexpr double Y[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
    const auto r = p.rotation();
    double yr[3][3]{}, m[3][3]{};
    // rotation() is read row by row: entry 3k + j is row k, column j.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) yr[i][j] += Y[i][k] * r[std::size_t(3 * k + j)];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) m[i][j] += yr[i][k] * Y[j][k]; // times Y transposed
    // The offsets are scaled before the axis swap: tx = 500 at a scale of 0.001 moves the model by
    // 0.5.
    const double s = p.length_unit_scale;
    const double t[3] = {p.tx * s, p.ty * s, p.tz * s};
    std::array<double, 12> out{};
    for (int i = 0; i < 3; ++i) {
        // Without a turn M is the identity and the shift cancels out: shift (10, 0, 0) with a
        // scaled move of 2 along the file's y gives c = (0, 0, -2).
        double c = -shift[std::size_t(i)];
        for (int j = 0; j < 3; ++j) c += m[i][j] * shift[std::size_t(j)] + Y[i][j] * t[j];
        // Row i fills out[4i] to out[4i + 3] with the offset last, the layout VertexFrame::place
        // reads.
        for (int j = 0; j < 3; ++j) out[std::size_t(4 * i + j)] = m[i][j];
        out[std::size_t(4 * i + 3)] = c;
    }
    return out;
}

// A NaN coordinate fails both comparisons and leaves the box as it was.
void grow_box(std::array<float, 3>& lo, std::array<float, 3>& hi, const float p[3]) {
    for (int a = 0; a < 3; ++a) {
        if (lo[a] > p[a]) lo[a] = p[a];
        if (p[a] > hi[a]) hi[a] = p[a];
    }
}

// Reads the lowest byte first and tests no range, so the caller must know that four bytes are
// there.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// An empty file gives an empty vector, not nullopt; walk_cache turns it away by its size.
std::optional<std::vector<std::uint8_t>> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// One mesh record of a shard: its express id and its position and index slices.
struct ShardMesh {
    std::uint32_t express_id;
    // Both spans look into walk_cache's buffers, which the next shard refills, so `take` must copy
    // what it wants to keep.
    std::span<const float> positions;
    std::span<const std::uint32_t> indices;
};

// Walks every shard of the model's finished entry, handing each acceptable record to `take`.
// False when there is no finished entry or a shard is unreadable or malformed.
template <class Take>
bool walk_cache(shell::App& app, const ClashModelInput& model, Take&& take) {
    const auto shards = geometry_stream::cached_shards(app, model.path);
    if (!shards) return false;
    // Kept outside the loop so that the storage is reused from shard to shard.
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    for (std::uint32_t i = 0; i < shards->shard_count; ++i) {
        const auto bytes = read_whole(geometry_stream::shard_path(shards->directory, i));
        // The six header words read below take up these 24 bytes.
        if (!bytes || bytes->size() < 24) return false;
        const auto& b = *bytes;
        if (u32_at(b, 0) != geometry_stream::SHARD_MAGIC ||
            u32_at(b, 4) != geometry_stream::SHARD_VERSION)
            return false;
        const std::uint64_t m = u32_at(b, 8), g = u32_at(b, 12), h = u32_at(b, 16),
                            l = u32_at(b, 20);
        // The counts are widened to 64 bits so that these sums and products cannot wrap. The data
        // begins after 32 header bytes and 44 for each record: with two records, at byte 120.
        const std::uint64_t pool = 32 + 44 * m;
        if (b.size() < pool + 4 * (g + h + l)) return false;
        positions.resize(std::size_t(g));
        indices.resize(std::size_t(l));
        std::memcpy(positions.data(), b.data() + pool, std::size_t(4 * g));
        // The h words between positions and indices are stepped over. With m = 1, g = 9, h = 9 and
        // l = 3, pool is 76, the indices start at 148 and the shard needs at least 160 bytes.
        std::memcpy(indices.data(), b.data() + pool + 4 * (g + h), std::size_t(4 * l));
        for (std::uint64_t j = 0; j < m; ++j) {
            const std::size_t r = std::size_t(32 + 44 * j);
            const std::uint64_t id = u32_at(b, r), po = u32_at(b, r + 4), pc = u32_at(b, r + 8);
            const std::uint64_t io = u32_at(b, r + 20), ic = u32_at(b, r + 24);
            // A record whose slices leave the buffers is passed over alone, as is one that
            // `passes` turns down; neither makes the walk fail.
            if (po + pc > g || io + ic > l || !passes(model, std::uint32_t(id))) continue;
            take(ShardMesh{std::uint32_t(id), std::span(positions).subspan(po, pc),
                           std::span(indices).subspan(io, ic)});
        }
    }
    return true;
}

// The model file mapped read-only for one engine run.
class Mapped {
public:
    static std::expected<Mapped, std::string> open(const fs::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected("read error: " + std::system_category().message(errno));
        Mapped m;
        // m owns the descriptor from here on, so the error returns below close it through the
        // destructor, after the message has been built from errno.
        m.fd_ = fd;
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return std::unexpected("mmap error: " + std::system_category().message(errno));
        m.size_ = std::size_t(st.st_size);
        // mmap refuses a length of zero, so an empty file stays unmapped and bytes() gives an
        // empty view.
        if (m.size_ > 0) {
            void* p = ::mmap(nullptr, m.size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (p == MAP_FAILED)
                return std::unexpected("mmap error: " + std::system_category().message(errno));
            m.data_ = p;
        }
        return m;
    }
    // The source is left without descriptor or mapping, so each is released once, by the last
    // owner.
    Mapped(Mapped&& o) noexcept
        : fd_(std::exchange(o.fd_, -1)), data_(std::exchange(o.data_, nullptr)),
          size_(std::exchange(o.size_, 0)) {}
    ~Mapped() {
        if (data_) ::munmap(data_, size_);
        if (fd_ >= 0) ::close(fd_);
    }
    // The view is valid only while the object holding the mapping lives.
    std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

private:
    Mapped() = default;
    int fd_ = -1;
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// Runs the engine over the file with the streaming settings, handing each batch's meshes on.
std::expected<void, std::string> remesh(const ClashModelInput& model,
                                        const ifc_engine::run::BatchRoutine& batch) {
    // This local keeps the mapping alive until the engine run below has returned.
    auto file = Mapped::open(model.path);
    if (!file) return std::unexpected(file.error());
    tessik::processing::ProcessingRequest request;
    request.first_batch_size = geometry_stream::FIRST_BATCH_JOBS;
    request.batch_size = geometry_stream::BATCH_JOBS;
    request.tessellation_quality = geometry_stream::native_detail();
    request.product_budgets.time_ms = tessik::processing::ProductBudgets::DESKTOP_TIME_MS;
    ifc_engine::run::Sink sink(batch);
    (void)tessik::processing::process(file->bytes(), request, sink);
    return {};
}

// Z up to the viewer's Y up, less the shift and placed, in f64 rounded to f32.
void to_viewer(const tessik::processing::MeshData& mesh, const ClashModelInput& model,
               std::vector<float>& out) {
    out.clear();
    // Room for whole triples only: 10 floats reserve 9, and the loop below ignores the odd one
    // too.
    out.reserve(mesh.positions.size() / 3 * 3);
    const auto& o = mesh.origin;
    const auto& s = model.origin_shift;
    // Shifted here in f64; the frame then only places.
    VertexFrame frame;
    if (model.placement) frame.affine = shifted_affine(*model.placement, s);
    for (std::size_t k = 0; k + 2 < mesh.positions.size(); k += 3) {
        const double x = mesh.positions[k], y = mesh.positions[k + 1], z = mesh.positions[k + 2];
        // The mesh origin is added in file axes, the shift taken off in viewer axes. Point (1, 2,
        // 3) with origin (100, 0, 0) and shift (100, 0, 0) becomes (1, 3, -2); large offsets
        // cancel in f64 before place rounds to f32.
        const double v[3] = {x + o[0] - s[0], z + o[2] - s[1], -(y + o[1]) - s[2]};
        float p[3];
        frame.place(v, p);
        out.insert(out.end(), p, p + 3);
    }
}

} // namespace

// Meant for cached vertices, which are already Y-up. The affine expects points with the shift
// already off and has that shift worked into its offset, so both must come from the same model.
VertexFrame VertexFrame::of(const ClashModelInput& model) {
    VertexFrame f(f32_shift(model));
    if (model.placement) f.affine = shifted_affine(*model.placement, model.origin_shift);
    return f;
}

// Works in f64 and rounds once, at the end. The shift comes off first, and without an affine that
// is all that happens.
void VertexFrame::place(const double in[3], float out[3]) const {
    const double v[3] = {in[0] - shift[0], in[1] - shift[1], in[2] - shift[2]};
    if (!affine) {
        for (int a = 0; a < 3; ++a) out[a] = float(v[a]);
        return;
    }
    const auto& m = *affine;
    for (std::size_t a = 0; a < 3; ++a)
        out[a] = float(m[4 * a] * v[0] + m[4 * a + 1] * v[1] + m[4 * a + 2] * v[2] + m[4 * a + 3]);
}

std::expected<ClashModelInput, std::string> parse_model_input(std::string_view json_text) {
    // Parsing is told not to throw: malformed text gives a discarded value, which is no object and
    // so ends in the same error.
    const auto j = nlohmann::json::parse(json_text, nullptr, false);
    if (!j.is_object()) return std::unexpected("a model must be an object");
    ClashModelInput m;
    const auto path = j.find("path");
    if (path == j.end() || !path->is_string()) return std::unexpected("a model needs a `path`");
    m.path = path->get<std::string>();
    // A missing shift and a null one both leave the default; a present one must be exactly three
    // numbers.
    if (const auto s = j.find("originShift"); s != j.end() && !s->is_null()) {
        if (!s->is_array() || s->size() != 3) return std::unexpected("bad `originShift`");
        for (std::size_t a = 0; a < 3; ++a) {
            if (!(*s)[a].is_number()) return std::unexpected("bad `originShift`");
            m.origin_shift[a] = (*s)[a].get<double>();
        }
    }
    if (const auto inc = j.find("include"); inc != j.end() && !inc->is_null()) {
        if (!inc->is_array()) return std::unexpected("bad `include`");
        // Set even for an empty array, so that an empty list stays distinct from none at all.
        m.include.emplace();
        for (const auto& v : *inc) {
            // Negative numbers and fractions fail the unsigned test. 4294967295 is accepted,
            // 4294967296 is not, and one bad id refuses the whole model.
            if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xffffffffu)
                return std::unexpected("bad `include`");
            m.include->insert(v.get<std::uint32_t>());
        }
    }
    if (const auto pl = j.find("placement"); pl != j.end() && !pl->is_null()) {
        auto placed = panel_state::placement_from_json(*pl);
        if (!placed) return std::unexpected("bad `placement`: " + placed.error());
        if (!placed->valid()) return std::unexpected("bad `placement`");
        // An unmoved model takes the plain path, bit for bit as before.
        if (*placed != panel_state::Placement{.length_unit_scale = placed->length_unit_scale})
            m.placement = *placed;
    }
    return m;
}

void ElementGeom::push_mesh(std::span<const float> pos, std::span<const std::uint32_t> idx,
                            const VertexFrame& frame) {
    // Taken before the append, so that the new indices point at the new vertices: with 4 vertices
    // held, an incoming index 0 becomes 4.
    const auto base = std::uint32_t(positions.size() / 3);
    for (std::size_t k = 0; k + 2 < pos.size(); k += 3) {
        const double in[3] = {pos[k], pos[k + 1], pos[k + 2]};
        float p[3];
        frame.place(in, p);
        grow_box(min, max, p);
        positions.insert(positions.end(), p, p + 3);
    }
    for (auto i : idx) indices.push_back(i + base);
}

// Leaves has_geometry alone; the callers set it when they know that the mesh had vertices.
void ElementBounds::grow(std::span<const float> pos, const VertexFrame& frame) {
    for (std::size_t k = 0; k + 2 < pos.size(); k += 3) {
        const double in[3] = {pos[k], pos[k + 1], pos[k + 2]};
        float p[3];
        frame.place(in, p);
        grow_box(min, max, p);
    }
}

template <>
void Accumulated<ElementGeom>::join(Accumulated&& other) {
    for (std::size_t i = 0; i < other.elements.size(); ++i) {
        auto& from = other.elements[i];
        auto& to = entry(other.keys[i].first, other.keys[i].second);
        // An element with nothing in it yet takes over buffers and box by move. Only an element
        // present on both sides pays for the copy below.
        if (to.positions.empty() && to.indices.empty()) {
            to = std::move(from);
            continue;
        }
        // With 3 vertices already held, an index 2 from the other side becomes 5.
        const auto base = std::uint32_t(to.positions.size() / 3);
        to.positions.insert(to.positions.end(), from.positions.begin(), from.positions.end());
        for (auto x : from.indices) to.indices.push_back(x + base);
        for (int a = 0; a < 3; ++a) {
            if (to.min[a] > from.min[a]) to.min[a] = from.min[a];
            if (from.max[a] > to.max[a]) to.max[a] = from.max[a];
        }
    }
}

template <>
void Accumulated<ElementBounds>::join(Accumulated&& other) {
    for (std::size_t i = 0; i < other.elements.size(); ++i) {
        const auto& from = other.elements[i];
        auto& to = entry(other.keys[i].first, other.keys[i].second);
        // The outer bound wins on each axis: 0 to 2 joined with 1 to 5 gives 0 to 5.
        for (int a = 0; a < 3; ++a) {
            if (to.min[a] > from.min[a]) to.min[a] = from.min[a];
            if (from.max[a] > to.max[a]) to.max[a] = from.max[a];
        }
        // A vertex on either side is enough for the element to count as having a box.
        to.has_geometry = to.has_geometry || from.has_geometry;
    }
}

bool ingest_from_cache(shell::App& app, const ClashModelInput& model, std::uint32_t model_index,
                       Accumulator& acc) {
    const VertexFrame frame = VertexFrame::of(model);
    // Gathered apart so that a bad shard late in the set leaves nothing of this model behind.
    Accumulator apart;
    const bool whole = walk_cache(app, model, [&](const ShardMesh& m) {
        apart.entry(model_index, m.express_id).push_mesh(m.positions, m.indices, frame);
    });
    if (!whole) return false;
    acc.join(std::move(apart));
    return true;
}

bool bounds_from_cache(shell::App& app, const ClashModelInput& model, std::uint32_t model_index,
                       BoundsAccumulator& acc) {
    const VertexFrame frame = VertexFrame::of(model);
    // Kept apart for the same reason as in ingest_from_cache: acc stays untouched when the walk
    // fails, and the remesh can then fill it.
    BoundsAccumulator apart;
    const bool whole = walk_cache(app, model, [&](const ShardMesh& m) {
        auto& e = apart.entry(model_index, m.express_id);
        e.grow(m.positions, frame);
        if (!m.positions.empty()) e.has_geometry = true;
    });
    if (!whole) return false;
    acc.join(std::move(apart));
    return true;
}

std::expected<void, std::string> ingest_by_remesh(const ClashModelInput& model,
                                                  std::uint32_t model_index, Accumulator& acc) {
    // Reused for each mesh; to_viewer clears it first, and push_mesh copies out of it.
    std::vector<float> scratch;
    return remesh(model, [&](std::span<const tessik::processing::MeshData> meshes, std::size_t,
                             std::size_t) {
        for (const auto& mesh : meshes) {
            // Skipped before entry is called, so a mesh without positions or indices leaves no
            // empty element behind.
            if (mesh.positions.empty() || mesh.indices.empty() || !passes(model, mesh.express_id))
                continue;
            to_viewer(mesh, model, scratch);
            // scratch is already shifted and placed, hence the default frame; the model's own
            // would apply both a second time.
            acc.entry(model_index, mesh.express_id).push_mesh(scratch, mesh.indices, VertexFrame{});
        }
    });
}

std::expected<void, std::string>
bounds_by_remesh(const ClashModelInput& model, std::uint32_t model_index, BoundsAccumulator& acc) {
    std::vector<float> scratch;
    return remesh(
        model, [&](std::span<const tessik::processing::MeshData> meshes, std::size_t, std::size_t) {
            for (const auto& mesh : meshes) {
                // Indices are not asked for here, since a box needs vertices only. A mesh without
                // triangles therefore counts for bounds but not for ingest_by_remesh.
                if (mesh.positions.empty() || !passes(model, mesh.express_id)) continue;
                to_viewer(mesh, model, scratch);
                auto& e = acc.entry(model_index, mesh.express_id);
                e.grow(scratch, VertexFrame{});
                // Fewer than three floats make no vertex, so the box did not grow and the flag
                // stays as it was.
                if (scratch.size() >= 3) e.has_geometry = true;
            }
        });
}

} // namespace quovix::clash
