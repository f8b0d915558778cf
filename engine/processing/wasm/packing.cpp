/*
 * Packs the engine's results into buffers for the page and reads the mesh pools the page sends
 * back. `pack_batch` goes over the meshes twice, first to count and to give out texture slots,
 * then to fill the records and pools; both passes must skip the same meshes or the header would
 * not fit what follows. `scan_shard` gathers the record columns that `pack_shard` writes out.
 * `read_mesh_pools` copies no pool but gives views into its input.
 */
#include "packing.hpp"

#include <algorithm>
#include <cmath>

#include "scan.hpp"
#include "tessik/core/parser/scanner.hpp"

namespace tessik::processing::page_engine {

// The page's class codes are the scan's first seven classes moved up by four.
static_assert(static_cast<int>(ScanClass::StyledItem) + 4 ==
              static_cast<int>(RecordClass::StyledItem));
static_assert(static_cast<int>(ScanClass::IndexedColourMap) + 4 ==
              static_cast<int>(RecordClass::ColourMap));
static_assert(static_cast<int>(ScanClass::MaterialDefinitionRepresentation) + 4 ==
              static_cast<int>(RecordClass::MaterialDefinition));
static_assert(static_cast<int>(ScanClass::RelAssociatesMaterial) + 4 ==
              static_cast<int>(RecordClass::MaterialRelation));
static_assert(static_cast<int>(ScanClass::RelVoidsElement) + 4 ==
              static_cast<int>(RecordClass::Voids));
static_assert(static_cast<int>(ScanClass::RelFillsElement) + 4 ==
              static_cast<int>(RecordClass::Fills));
static_assert(static_cast<int>(ScanClass::RelAggregates) + 4 ==
              static_cast<int>(RecordClass::Aggregates));

RecordClass record_class(std::string_view keyword) {
    const ScanClass c = scan_class::classify(keyword);
    // The test relies on the order of ScanClass: StyledItem is 0 and becomes 4, RelAggregates is 6
    // and becomes 10, and whatever sorts after it is Other. Moving one of these seven classes
    // breaks an assertion above.
    if (c > ScanClass::RelAggregates) return RecordClass::Other;
    return static_cast<RecordClass>(static_cast<std::uint8_t>(c) + 4);
}

namespace {

// The engine's row-order, Z-up object-to-world matrix M turned into the page's frame: the offset
// taken off the translation, then A·M·A⁻¹ for the axis turn A (x, y, z) → (x, z, −y), written in
// column order. The simplifier's Y-up reading undoes exactly this turn.
void append_page_placement(const std::array<double, 16>& m, const std::array<double, 3>& offset,
                           std::vector<double>& out) {
    // A as a signed permutation: row r of A picks axis from[r] with sign sign[r].
    constexpr int from[3] = {0, 2, 1};
    // The inverse of a signed permutation is its transpose, so an entry of A·M·A⁻¹ is one entry of
    // M with two signs and needs no matrix product: page[1][2] is 1 · −1 · m[4 · 2 + 1], that is
    // −m[9].
    constexpr double sign[3] = {1.0, 1.0, -1.0};
    double page[4][4] = {};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            page[r][c] = sign[r] * sign[c] * m[4 * static_cast<std::size_t>(from[r]) +
                                               static_cast<std::size_t>(from[c])];
        const std::size_t a = static_cast<std::size_t>(from[r]);
        // The offset is Z-up like M, so it is taken off on the source axis before the sign
        // applies: the third row gives −(m[7] − offset[1]), which matches how `pack_batch` turns a
        // vertex's y.
        page[r][3] = sign[r] * (m[4 * a + 3] - offset[a]);
    }
    page[3][3] = 1.0;
    // Columns are the outer loop, which puts the translation in values 12 to 14 of the sixteen.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) out.push_back(page[r][c]);
}

} // namespace

namespace {

// Whether a mesh's texture can go to the page: decoded pixels of the size it names and two
// finite coordinates for every vertex. A texture only named by its address cannot be drawn there.
bool drawable_texture(const MeshData& m) {
    if (!m.texture || !m.texture->image || !m.tex_coords) return false;
    const MeshTextureData& t = *m.texture;
    if (t.width == 0 || t.height == 0) return false;
    // Widened to 64 bits before multiplying: 32768 × 32768 × 4 is 2³², which would wrap to 0 in 32
    // bits. `pack_batch` relies on this match when it copies the image row by row.
    if (std::uint64_t{t.width} * t.height * 4 != t.image->size()) return false;
    if (m.tex_coords->size() != 2 * (m.positions.size() / 3)) return false;
    return std::ranges::all_of(*m.tex_coords, [](float v) { return std::isfinite(v); });
}

} // namespace

std::vector<std::uint8_t> pack_batch(std::span<const MeshData> meshes, const PageFrame& frame,
                                     std::string_view diagnostics_json) {
    std::size_t count = 0, vertices = 0, indices = 0, names = 0, placed = 0;
    // The batch's textures by id, in first-use order; each mesh's slot in that list (or none).
    std::vector<const MeshTextureData*> textures;
    // Slots count from 1 so that 0 can mean no texture, both here and in the record.
    std::vector<std::uint32_t> texture_slot(meshes.size(), 0);
    std::size_t uv_pairs = 0, pixel_bytes = 0;
    for (std::size_t k = 0; k < meshes.size(); ++k) {
        const MeshData& m = meshes[k];
        // The second pass repeats this test word for word; `count` sizes the record table, so the
        // two must change together.
        if (m.positions.size() < 3) continue;
        ++count;
        if (m.transform) ++placed;
        vertices += m.positions.size() / 3;
        indices += m.indices.size();
        names += m.ifc_type_name.size();
        if (!drawable_texture(m)) continue;
        const auto same = std::ranges::find_if(textures, [&](const MeshTextureData* t) {
            return t->texture_id == m.texture->texture_id;
        });
        // With no match this is the list's length, which is the place the new texture takes below.
        std::size_t at = static_cast<std::size_t>(same - textures.begin());
        if (same == textures.end()) {
            // Beyond the budget a texture stays behind and its meshes keep their flat colour.
            if (pixel_bytes + m.texture->image->size() > BATCH_PIXEL_BUDGET) continue;
            // Reached just for a texture new to the batch, so meshes that share one pay for its
            // pixels once. A texture refused above does not end the search: a smaller one later on
            // may still fit.
            pixel_bytes += m.texture->image->size();
            // The pointer leads into the caller's meshes, and the first mesh to bring an id
            // supplies the size, settings and pixels for all that share it.
            textures.push_back(&*m.texture);
        }
        texture_slot[k] = static_cast<std::uint32_t>(at + 1);
        uv_pairs += m.positions.size() / 3;
    }
    PackWriter w;
    const std::size_t header = w.words(BATCH_HEADER_WORDS);
    w.set<std::uint32_t>(header, BATCH_MAGIC);
    w.set<std::uint32_t>(header + 4, BATCH_LAYOUT_VERSION);
    w.set<std::uint32_t>(header + 8, static_cast<std::uint32_t>(count));
    w.set<std::uint32_t>(header + 12, static_cast<std::uint32_t>(vertices));
    w.set<std::uint32_t>(header + 16, static_cast<std::uint32_t>(indices));
    w.set<std::uint32_t>(header + 20, static_cast<std::uint32_t>(names));
    w.set<std::uint32_t>(header + 24, static_cast<std::uint32_t>(diagnostics_json.size()));
    w.set<std::uint32_t>(header + 28, static_cast<std::uint32_t>(placed));
    w.set<std::uint32_t>(header + 32, static_cast<std::uint32_t>(uv_pairs));
    w.set<std::uint32_t>(header + 36, static_cast<std::uint32_t>(textures.size()));
    w.set<std::uint32_t>(header + 40, static_cast<std::uint32_t>(pixel_bytes));
    // `set` checks no bounds, so the second pass may write at most `count` records here. The slots
    // start as zeros, which is what leaves the placement and texture fields at "none" for meshes
    // without them.
    const std::size_t table = w.words(BATCH_RECORD_WORDS * count);

    const auto [sx, sy, sz] = frame.rtc_offset;
    // Both lists start as zeros; a mesh whose normals do not match its positions is simply not
    // written below and keeps them.
    std::vector<float> positions(3 * vertices), normals(3 * vertices), uvs;
    uvs.reserve(2 * uv_pairs);
    std::vector<std::uint32_t> all_indices;
    all_indices.reserve(indices);
    std::string all_names;
    all_names.reserve(names);
    std::vector<double> placements;
    placements.reserve(16 * placed);
    std::size_t record = 0, vertex = 0;
    for (std::size_t k = 0; k < meshes.size(); ++k) {
        const MeshData& m = meshes[k];
        if (m.positions.size() < 3) continue;
        const std::size_t n = m.positions.size() / 3;
        const auto [ox, oy, oz] = m.origin;
        float* p = positions.data() + 3 * vertex;
        for (std::size_t i = 0; i < n; ++i) {
            // Origin and offset are combined in double and narrowed to float last. Floats near
            // 500000 lie 0.03125 apart, so a world x of 500000.01 would lose its 0.01 if it were
            // narrowed before the offset 500000 came off.
            const double wx = ox + static_cast<double>(m.positions[3 * i]);
            const double wy = oy + static_cast<double>(m.positions[3 * i + 1]);
            const double wz = oz + static_cast<double>(m.positions[3 * i + 2]);
            // The turn (x, y, z) → (x, z, −y): with no offset, the point (1, 2, 3) becomes (1, 3,
            // −2).
            p[3 * i] = static_cast<float>(wx - sx);
            p[3 * i + 1] = static_cast<float>(wz - sz);
            p[3 * i + 2] = static_cast<float>(-(wy - sy));
        }
        if (m.normals.size() == m.positions.size()) {
            float* q = normals.data() + 3 * vertex;
            // Normals are directions, so they take the turn but neither origin nor offset.
            for (std::size_t i = 0; i < n; ++i) {
                q[3 * i] = m.normals[3 * i];
                q[3 * i + 1] = m.normals[3 * i + 2];
                q[3 * i + 2] = -m.normals[3 * i + 1];
            }
        }
        // A record is 64 bytes, and `record` counts packed meshes rather than `k`, so a skipped
        // mesh leaves no gap: record 2 lies at `table` + 128.
        const std::size_t at = table + 4 * BATCH_RECORD_WORDS * record;
        w.set<std::uint32_t>(at, m.express_id);
        w.set<std::uint32_t>(at + 4, m.kind);
        w.set<std::uint32_t>(at + 8, static_cast<std::uint32_t>(vertex));
        w.set<std::uint32_t>(at + 12, static_cast<std::uint32_t>(n));
        // The pool's length before this mesh is added is its first index, and the name offset
        // below works the same way. The appends at the end of the loop must therefore stay after
        // these lines.
        w.set<std::uint32_t>(at + 16, static_cast<std::uint32_t>(all_indices.size()));
        w.set<std::uint32_t>(at + 20, static_cast<std::uint32_t>(m.indices.size()));
        w.set<std::uint32_t>(at + 24, static_cast<std::uint32_t>(all_names.size()));
        w.set<std::uint32_t>(at + 28, static_cast<std::uint32_t>(m.ifc_type_name.size()));
        for (std::size_t c = 0; c < 4; ++c) w.set<float>(at + 32 + 4 * c, m.color[c]);
        if (m.transform) {
            append_page_placement(*m.transform, frame.rtc_offset, placements);
            // Read after the append, so the first placed mesh has 16 / 16 = 1, the one-based slot,
            // and 0 stays free for "none".
            w.set<std::uint32_t>(at + 48, static_cast<std::uint32_t>(placements.size() / 16));
        }
        if (texture_slot[k] != 0) {
            w.set<std::uint32_t>(at + 52, texture_slot[k]);
            // Here the start is wanted from 0, so it is read before the insert: after a textured
            // mesh of 4 vertices the next one starts at pair 4.
            w.set<std::uint32_t>(at + 56, static_cast<std::uint32_t>(uvs.size() / 2));
            // The meshes' coordinates already count v down from the image's top row.
            uvs.insert(uvs.end(), m.tex_coords->begin(), m.tex_coords->end());
        }
        all_indices.insert(all_indices.end(), m.indices.begin(), m.indices.end());
        all_names += m.ifc_type_name;
        vertex += n;
        ++record;
    }
    // The header holds counts but no pool offsets, so a reader finds the pools by this order and
    // by the alignment `put` applies. Reordering them changes the layout.
    w.put(std::span<const float>(positions));
    w.put(std::span<const float>(normals));
    w.put(std::span<const std::uint32_t>(all_indices));
    w.put_text(all_names);
    w.put_text(diagnostics_json);
    w.put(std::span<const double>(placements));
    w.put(std::span<const float>(uvs));
    // An offset rather than a pointer, so it stays good while the pixels appended below make the
    // buffer grow.
    const std::size_t texture_table = w.words(BATCH_TEXTURE_WORDS * textures.size());
    // The pixels, each image's rows from the top of the picture down, one image after another.
    w.align(4);
    std::size_t written = 0;
    for (std::size_t k = 0; k < textures.size(); ++k) {
        const MeshTextureData& t = *textures[k];
        const std::size_t at = texture_table + 4 * BATCH_TEXTURE_WORDS * k;
        std::uint32_t flags = 0;
        // Two independent bits: a texture that repeats both ways has flags 3.
        if (t.settings[0] != 0) flags |= 1;
        if (t.settings[1] != 0) flags |= 2;
        w.set<std::uint32_t>(at, t.texture_id);
        w.set<std::uint32_t>(at + 4, t.width);
        w.set<std::uint32_t>(at + 8, t.height);
        w.set<std::uint32_t>(at + 12, flags);
        // Counted from the start of the pixel pool, not of the buffer: after a 2 × 2 image of 16
        // bytes the next one has offset 16.
        w.set<std::uint32_t>(at + 16, static_cast<std::uint32_t>(written));
        w.set<std::uint32_t>(at + 20, static_cast<std::uint32_t>(t.image->size()));
        written += t.image->size();
        const std::uint8_t* src = t.image->data();
        const std::size_t row = 4 * std::size_t{t.width};
        if (!t.rows_bottom_up) {
            w.append(std::span(src, t.image->size()));
            continue;
        }
        // Copies the last stored row first. For width 3 and height 2 a row is 12 bytes, so bytes
        // 12 to 23 go out before 0 to 11. The test comes before the decrement, so row 0 is copied
        // and the unsigned counter still ends the loop.
        for (std::size_t r = t.height; r-- > 0;) w.append(std::span(src + r * row, row));
    }
    return w.take();
}

ShardScan scan_shard(std::string_view bytes, std::size_t start, std::size_t end) {
    ShardScan out;
    end = std::min(end, bytes.size());
    // The header's own '#'-free text is never a record; a range that starts inside it begins at
    // the DATA section, as a scan of the whole file would.
    const std::size_t data = core::parser::scanner_header::data_section_start(bytes);
    core::parser::EntityScanner scanner(bytes, std::max(start, data));
    scanner.stop_at(end);
    // The four columns grow together: entry i of each describes the same record, and `pack_shard`
    // writes one count for all of them.
    while (auto e = scanner.next_entity()) {
        out.ids.push_back(e->id);
        out.starts.push_back(static_cast<std::uint32_t>(e->start));
        out.lengths.push_back(static_cast<std::uint32_t>(e->end - e->start));
        out.classes.push_back(static_cast<std::uint8_t>(record_class(e->keyword)));
    }
    // A pause means the scan stopped at `end` with source left, so its position is handed on;
    // otherwise it ran out, and the length says that no record follows.
    out.handoff = static_cast<std::uint32_t>(scanner.paused() ? scanner.position() : bytes.size());
    for (const std::size_t s : scanner.oversized_starts().first())
        out.oversized_starts.push_back(static_cast<std::uint32_t>(s));
    // Just the first malformed start is kept. Without one the field stays −1, as 0 could be a real
    // offset.
    if (const auto first = scanner.malformed_starts().first(); !first.empty())
        out.malformed_start = static_cast<std::int32_t>(first[0]);
    return out;
}

std::vector<std::uint8_t> pack_shard(const ShardScan& scan) {
    PackWriter w;
    const std::size_t header = w.words(8);
    w.set<std::uint32_t>(header, SHARD_MAGIC);
    w.set<std::uint32_t>(header + 4, LAYOUT_VERSION);
    w.set<std::uint32_t>(header + 8, static_cast<std::uint32_t>(scan.ids.size()));
    w.set<std::uint32_t>(header + 12, static_cast<std::uint32_t>(scan.oversized_starts.size()));
    w.set<std::uint32_t>(header + 16, scan.handoff);
    // Written as signed: the same bits read as u32 would show "none" as 4294967295.
    w.set<std::int32_t>(header + 20, scan.malformed_start);
    w.put(std::span<const std::uint32_t>(scan.ids));
    w.put(std::span<const std::uint32_t>(scan.starts));
    w.put(std::span<const std::uint32_t>(scan.lengths));
    w.put(std::span<const std::uint32_t>(scan.oversized_starts));
    // The byte column goes last so that the u32 columns need no padding. With 3 records and 1
    // oversized start they begin at 32, 44, 56 and 68, the classes at 72, and `take` pads the end
    // from 75 to 80.
    w.put(std::span<const std::uint8_t>(scan.classes));
    return w.take();
}

std::optional<MeshPools> read_mesh_pools(std::span<const std::uint8_t> input) {
    PackReader r(input);
    const auto header = r.take<std::uint32_t>(8);
    if (!header || (*header)[0] != SIMPLIFY_INPUT_MAGIC || (*header)[1] != LAYOUT_VERSION)
        return std::nullopt;
    MeshPools p;
    p.meshes = (*header)[2];
    const std::size_t m = p.meshes, v = (*header)[3], i = (*header)[4], req = (*header)[5];
    // Each take moves the reader on, so the order of these calls is the input's layout. The header
    // fills 32 bytes and the scalars 32 more, which puts the positions at 64.
    const auto scalars = r.take<double>(4);
    const auto pos = r.take<float>(3 * v);
    const auto nor = r.take<float>(3 * v);
    const auto idx = r.take<std::uint32_t>(i);
    const auto vc = r.take<std::uint32_t>(m);
    const auto ic = r.take<std::uint32_t>(m);
    const auto rgba = r.take<float>(4 * m);
    // The reader skips padding before doubles: an odd index count leaves it 4 bytes short of a
    // multiple of 8 here, so the sender must have padded likewise.
    const auto org = r.take<double>(3 * m);
    const auto ids = r.take<std::uint32_t>(m);
    const auto cls = r.take<std::uint32_t>(m);
    const auto mat = r.take<double>(16 * m);
    const auto has = r.take<std::uint32_t>(m);
    const auto lvl = r.take<std::uint32_t>(m);
    const auto want = r.take<std::uint32_t>(req);
    // A failed take leaves the reader where it was, and a smaller one after it may succeed, so the
    // last result alone proves nothing and all are tested before use.
    if (!scalars || !pos || !nor || !idx || !vc || !ic || !rgba || !org || !ids || !cls || !mat ||
        !has || !lvl || !want)
        return std::nullopt;
    p.unit_scale = (*scalars)[0];
    p.extra = {(*scalars)[1], (*scalars)[2], (*scalars)[3]};
    // These are views, so the input buffer must outlive the pools returned.
    p.positions = *pos, p.normals = *nor, p.indices = *idx, p.vertex_counts = *vc;
    p.index_counts = *ic, p.colors = *rgba, p.origins = *org, p.ids = *ids, p.classes = *cls;
    p.matrices = *mat, p.has_matrix = *has, p.levels = *lvl, p.requested = *want;
    // The counts must describe the pools exactly, or a mesh would read another's vertices.
    std::uint64_t vertices = 0, indices = 0;
    for (std::size_t k = 0; k < m; ++k)
        vertices += p.vertex_counts[k], indices += p.index_counts[k];
    // The sums are 64-bit so that they cannot wrap into a false match: two counts of 2³¹ would add
    // up to 0 in 32 bits. Counts of 3 and 5 need a vertex total of exactly 8.
    if (vertices != v || indices != i) return std::nullopt;
    return p;
}


} // namespace tessik::processing::page_engine
