/*
 * Turns packed mesh pools into a packed reply of simplified elements, in three passes. The first
 * gathers, for each requested id, the meshes that qualify and simplifies them together, so that an
 * id ends up either among the elements or among the skipped ones with a reason. The second totals
 * the sizes for the header. The third joins the elements' arrays into shared columns and records
 * where each element's slice starts. Malformed input fails the whole call, while an element that
 * cannot be simplified only costs its own entry.
 */
#include <algorithm>
#include <cmath>

#include "packing.hpp"
#include "simplify_session.hpp"

namespace tessik::processing::page_engine {
namespace {

// One simplified element waiting to be packed; largest is the position in the input pools of its
// mesh with the most indices, not an id.
struct Element {
    std::uint32_t id = 0, level = 1, largest = 0;
    SimplifiedElement result;
};

} // namespace

std::expected<std::vector<std::uint8_t>, std::string>
simplify_pools(std::span<const std::uint8_t> input) {
    const std::optional<MeshPools> pools = read_mesh_pools(input);
    if (!pools) return std::unexpected(std::string("malformed simplification pools"));
    const MeshPools& p = *pools;
    // Running sums of the counts before each mesh: vertex counts 4, 3, 5 give starts 0, 4, 7.
    // Vertex starts count whole vertices, index starts count single indices.
    std::vector<std::size_t> first_vertex(p.meshes), first_index(p.meshes);
    for (std::size_t k = 1; k < p.meshes; ++k) {
        first_vertex[k] = first_vertex[k - 1] + p.vertex_counts[k - 1];
        first_index[k] = first_index[k - 1] + p.index_counts[k - 1];
    }

    std::vector<Element> elements;
    std::vector<std::pair<std::uint32_t, std::string>> skipped;
    std::vector<std::uint32_t> seen;
    for (const std::uint32_t id : p.requested) {
        // A repeated id is handled once, at its first place in the request, so the reply holds no
        // duplicates.
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        seen.push_back(id);
        std::vector<SimplifyPart> parts;
        std::optional<std::uint32_t> largest;
        std::uint32_t level = 1;
        for (std::size_t k = 0; k < p.meshes; ++k) {
            if (p.ids[k] != id || p.classes[k] != 0 || p.index_counts[k] < 3) continue;
            // The first qualifying mesh sets the level for the whole element, limited to 1 to 5;
            // levels on its later meshes are ignored.
            if (!largest) level = std::clamp<std::uint32_t>(p.levels[k], 1, 5);
            // The strict comparison keeps the earlier mesh on a tie.
            if (!largest || p.index_counts[k] > p.index_counts[*largest]) largest = k;
            SimplifyPart part;
            // Three components per vertex: a mesh starting at vertex 4 with 3 vertices takes
            // values 12 to 20. The indices below are copied without adding the mesh's start.
            const std::size_t v0 = 3 * first_vertex[k], vn = 3 * p.vertex_counts[k];
            part.positions.assign(p.positions.begin() + v0, p.positions.begin() + v0 + vn);
            part.normals.assign(p.normals.begin() + v0, p.normals.begin() + v0 + vn);
            part.indices.assign(p.indices.begin() + first_index[k],
                                p.indices.begin() + first_index[k] + p.index_counts[k]);
            part.origin = {p.origins[3 * k], p.origins[3 * k + 1], p.origins[3 * k + 2]};
            if (p.has_matrix[k]) {
                // Column order in, row order for the engine.
                std::array<double, 16> row{};
                // Transposes the matrix: the translation at input places 12, 13 and 14 lands at 3,
                // 7 and 11.
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c) row[4 * r + c] = p.matrices[16 * k + 4 * c + r];
                part.placement = row;
            }
            parts.push_back(std::move(part));
        }
        // Mesh position 0 is valid, so an empty optional, not a zero, tells that no mesh
        // qualified.
        if (!largest) {
            skipped.emplace_back(id, "no-records");
            continue;
        }
        auto result = simplify_session::simplify_element(parts, static_cast<std::uint8_t>(level),
                                                         p.extra, true, p.unit_scale);
        if (!result) {
            skipped.emplace_back(id, std::string(simplify_failure_text(result.error())));
            continue;
        }
        elements.push_back({id, level, *largest, std::move(*result)});
    }

    std::size_t rv = 0, ri = 0, lv = 0, li = 0, text = 0;
    for (const Element& e : elements) {
        rv += e.result.render_positions.size() / 3, ri += e.result.render_indices.size();
        lv += e.result.local_positions.size() / 3, li += e.result.local_indices.size();
    }
    for (const auto& s : skipped) text += s.second.size();

    PackWriter w;
    const std::size_t header = w.words(12);
    const std::uint32_t fields[9] = {SIMPLIFY_MAGIC,
                                     LAYOUT_VERSION,
                                     static_cast<std::uint32_t>(elements.size()),
                                     static_cast<std::uint32_t>(skipped.size()),
                                     static_cast<std::uint32_t>(rv),
                                     static_cast<std::uint32_t>(ri),
                                     static_cast<std::uint32_t>(lv),
                                     static_cast<std::uint32_t>(li),
                                     static_cast<std::uint32_t>(text)};
    for (std::size_t f = 0; f < 9; ++f) w.set<std::uint32_t>(header + 4 * f, fields[f]);
    // Reserves 16 words, or 64 bytes, per element ahead of the columns; the loop fills 14 of them
    // by byte offset once the starts are known.
    const std::size_t table = w.words(16 * elements.size());
    std::vector<double> origins, local_positions;
    std::vector<float> render_positions, render_normals;
    std::vector<std::uint32_t> render_indices, local_indices;
    for (std::size_t k = 0; k < elements.size(); ++k) {
        const Element& e = elements[k];
        const SimplifiedElement& s = e.result;
        // Normals that do not match the positions would be read as another element's.
        std::vector<float> normals = s.render_normals;
        // Pads with zeros or cuts, so that a vertex has its normal at the same offset as its
        // position.
        normals.resize(s.render_positions.size(), 0.0f);
        // Must be built before the inserts below, because the column sizes at this point are the
        // element's starts. After a first element with 8 render vertices and 36 indices, the
        // second records starts 8 and 36.
        const std::uint32_t record[14] = {
            e.id,
            e.level,
            static_cast<std::uint32_t>(render_positions.size() / 3),
            static_cast<std::uint32_t>(s.render_positions.size() / 3),
            static_cast<std::uint32_t>(render_indices.size()),
            static_cast<std::uint32_t>(s.render_indices.size()),
            static_cast<std::uint32_t>(local_positions.size() / 3),
            static_cast<std::uint32_t>(s.local_positions.size() / 3),
            static_cast<std::uint32_t>(local_indices.size()),
            static_cast<std::uint32_t>(s.local_indices.size()),
            s.triangles_before,
            s.triangles_after,
            s.cavities_dropped,
            e.largest,
        };
        for (std::size_t f = 0; f < 14; ++f)
            w.set<std::uint32_t>(table + 64 * k + 4 * f, record[f]);
        origins.insert(origins.end(), s.render_origin.begin(), s.render_origin.end());
        // Rounding down to whole vertices drops a partial one: 10 values give 9. The column stays
        // divisible by three, so later starts and the header's totals agree with it.
        local_positions.insert(local_positions.end(), s.local_positions.begin(),
                               s.local_positions.begin() +
                                   static_cast<std::ptrdiff_t>(s.local_positions.size() / 3 * 3));
        render_positions.insert(render_positions.end(), s.render_positions.begin(),
                                s.render_positions.begin() +
                                    static_cast<std::ptrdiff_t>(s.render_positions.size() / 3 * 3));
        render_normals.insert(render_normals.end(), normals.begin(),
                              normals.begin() +
                                  static_cast<std::ptrdiff_t>(s.render_positions.size() / 3 * 3));
        // Indices are appended unshifted, so a reader has to add the element's vertex start from
        // its record.
        render_indices.insert(render_indices.end(), s.render_indices.begin(),
                              s.render_indices.end());
        local_indices.insert(local_indices.end(), s.local_indices.begin(), s.local_indices.end());
    }
    // The order of these writes is the reply's layout, with the 8-byte values ahead of the 4-byte
    // ones and the text last.
    w.put(std::span<const double>(origins));
    w.put(std::span<const double>(local_positions));
    w.put(std::span<const float>(render_positions));
    w.put(std::span<const float>(render_normals));
    w.put(std::span<const std::uint32_t>(render_indices));
    w.put(std::span<const std::uint32_t>(local_indices));
    // Reasons are joined without separators, so each needs its offset and length: two "no-records"
    // entries get offsets 0 and 10, both with length 10.
    std::vector<std::uint32_t> ids, offsets, lengths;
    std::string reasons;
    for (const auto& [id, reason] : skipped) {
        ids.push_back(id);
        offsets.push_back(static_cast<std::uint32_t>(reasons.size()));
        lengths.push_back(static_cast<std::uint32_t>(reason.size()));
        reasons += reason;
    }
    w.put(std::span<const std::uint32_t>(ids));
    w.put(std::span<const std::uint32_t>(offsets));
    w.put(std::span<const std::uint32_t>(lengths));
    w.put_text(reasons);
    return w.take();
}

} // namespace tessik::processing::page_engine
