/*
 * Collects the records reachable from a set of root ids by a breadth-first walk over the
 * references in their text, then turns the ids into a payload. The class keyword of a non-root
 * record decides whether it is dropped, kept as an end point, or kept and followed. A visited set
 * ends cycles, and a byte cap stops an oversized walk with an error.
 */
#include "models/native_query/closure.hpp"

#include "models/native_model/native_model.hpp"

#include <tessik/core/columnar_index.hpp>
#include <tessik/core/generated/schema.hpp>
#include <tessik/core/schema_helpers.hpp>

#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

namespace quovix::native_query {

namespace {

using tessik::core::IfcType;

// Being transparent, together with std::equal_to<>, it lets the class cache be searched by
// string_view; a std::string is built only when a keyword is first stored.
struct KeywordHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

// The ids a closure has visited: a bit per id up to the highest id the columnar index holds
// (a file's ids are dense enough that this is smaller and faster than a hash set), a hash set
// for the map form.
class Visited {
public:
    explicit Visited(const native_model::NativeModel& model) {
        using Columnar = native_model::SpanIndex::Columnar;
        if (const auto* columnar = std::get_if<Columnar>(&model.index().form)) {
            const auto& ids = (*columnar)->ids();
            // The ids are sorted, so the last is the highest. With 1000 records the bits serve ids
            // up to 81536, about 10 KB.
            const std::uint64_t highest = ids.empty() ? 0 : ids.back();
            // A file that names a few huge ids keeps the hash set: the bits stay within a few
            // bytes per record.
            if (highest <= 16 * std::uint64_t{ids.size()} + 65536) {
                bits_.resize(static_cast<std::size_t>(highest >> 6) + 1);
                dense_ = true;
            }
        }
    }
    // True when `id` was not visited before.
    bool insert(std::uint32_t id) {
        if (!dense_) return set_.insert(id).second;
        const std::size_t word = id >> 6;
        // Above the highest id: no record, so nothing to remember either.
        if (word >= bits_.size()) return true;
        // Id 130 is bit 2 of word 2.
        const std::uint64_t bit = std::uint64_t{1} << (id & 63);
        if (bits_[word] & bit) return false;
        bits_[word] |= bit;
        return true;
    }

private:
    bool dense_ = false;
    std::vector<std::uint64_t> bits_;
    std::unordered_set<std::uint32_t> set_;
};

} // namespace

Walk walk_class(std::string_view keyword) {
    const IfcType type = tessik::core::schema_helpers::ifc_type_from_keyword(keyword);
    if (type.is_unknown()) return Walk::Follow;
    static const IfcType GEOMETRY[] = {
        IfcType::IfcRepresentationItem,    IfcType::IfcRepresentation,
        IfcType::IfcProductRepresentation, IfcType::IfcRepresentationMap,
        IfcType::IfcObjectPlacement,       IfcType::IfcRepresentationContext,
    };
    for (const IfcType& root : GEOMETRY)
        if (type.is_subtype_of(root)) return Walk::Geometry;
    // A product reached by reference is kept but not expanded, so the walk does not spread from
    // one product through the next.
    if (type.is_subtype_of(IfcType::IfcProduct)) return Walk::Leaf;
    return Walk::Follow;
}

std::expected<std::vector<std::uint32_t>, std::string>
closure_ids(const native_model::NativeModel& model, std::span<const std::uint32_t> roots,
            bool geometry) {
    const std::uint64_t cap = payload_cap();
    const std::string_view bytes = model.bytes();
    // The flag marks a root, which skips the class check and is expanded even if it is a product
    // or geometry. Roots are queued first, so an id that is also referenced is still handled as a
    // root.
    std::deque<std::pair<std::uint32_t, bool>> queue;
    for (const std::uint32_t id : roots) queue.emplace_back(id, true);
    Visited visited(model);
    std::unordered_map<std::string, Walk, KeywordHash, std::equal_to<>> classes;
    std::vector<std::uint32_t> out;
    std::uint64_t total = 0;
    while (!queue.empty()) {
        const auto [id, root] = queue.front();
        queue.pop_front();
        if (!visited.insert(id)) continue;
        const auto span = model.span(id);
        // A reference to an id without a record is passed over, not an error.
        if (!span) continue;
        const std::string_view record = bytes.substr(span->start, span->end - span->start);
        bool follow = true;
        if (!root) {
            const std::string_view keyword = record_keyword(record);
            auto it = classes.find(keyword);
            if (it == classes.end())
                it = classes.emplace(std::string(keyword), walk_class(keyword)).first;
            switch (it->second) {
            case Walk::Geometry:
                // Its references are not queued either, so records reachable only through geometry
                // stay out.
                if (!geometry) continue;
                break;
            case Walk::Leaf:
                follow = false;
                break;
            case Walk::Follow:
                break;
            }
        }
        out.push_back(id);
        // Only record text is counted, and a total equal to the cap still passes.
        total += record.size();
        if (total > cap) return std::unexpected(too_large_error(cap));
        if (follow)
            for_each_reference(record,
                               [&queue](std::uint32_t ref) { queue.emplace_back(ref, false); });
    }
    return out;
}

std::expected<Payload, std::string>
native_entity_closure(const std::string& path, std::span<const std::uint32_t> ids, bool geometry) {
    // This share keeps the file mapped until the payload is built, even if the path is closed
    // meanwhile.
    auto model = native_model::get(path);
    if (!model) return std::unexpected(std::move(model.error()));
    auto closure = closure_ids(**model, ids, geometry);
    if (!closure) return std::unexpected(std::move(closure.error()));
    return entity_text_payload(**model, *closure);
}

} // namespace quovix::native_query
