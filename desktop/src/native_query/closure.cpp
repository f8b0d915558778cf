/*
 * Gathers the records reachable from a set of root ids and turns them into a text payload.
 * native_entity_closure gets the model by path, closure_ids walks the references breadth first,
 * and entity_text_payload formats the ids in the order they were reached. walk_class decides from
 * a record's class whether it is left out, kept alone or expanded. A failure to get the model or a
 * closure over the size cap comes back as an error text.
 */
#include "native_query/closure.hpp"

#include "native_model/native_model.hpp"

#include <tessik/core/generated/schema.hpp>
#include <tessik/core/schema_helpers.hpp>

#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace quovix::native_query {

namespace {

using tessik::core::IfcType;

} // namespace

Walk walk_class(std::string_view keyword) {
    const IfcType type = tessik::core::schema_helpers::ifc_type_from_keyword(keyword);
    // A keyword the schema does not know is followed, so its references are still reached.
    if (type.is_unknown()) return Walk::Follow;
    static const IfcType GEOMETRY[] = {
        IfcType::IfcRepresentationItem,    IfcType::IfcRepresentation,
        IfcType::IfcProductRepresentation, IfcType::IfcRepresentationMap,
        IfcType::IfcObjectPlacement,       IfcType::IfcRepresentationContext,
    };
    for (const IfcType& root : GEOMETRY)
        if (type.is_subtype_of(root)) return Walk::Geometry;
    if (type.is_subtype_of(IfcType::IfcProduct)) return Walk::Leaf;
    return Walk::Follow;
}

std::expected<std::vector<std::uint32_t>, std::string>
closure_ids(const native_model::NativeModel& model, std::span<const std::uint32_t> roots,
            bool geometry) {
    const std::uint64_t cap = payload_cap();
    const std::string_view bytes = model.bytes();
    // The flag marks a root. Roots skip the class test, so a product asked for by id is expanded,
    // while the same product reached by reference is only listed.
    std::deque<std::pair<std::uint32_t, bool>> queue;
    for (const std::uint32_t id : roots) queue.emplace_back(id, true);
    std::unordered_set<std::uint32_t> visited;
    std::unordered_map<std::string, Walk> classes;
    std::vector<std::uint32_t> out;
    std::uint64_t total = 0;
    while (!queue.empty()) {
        const auto [id, root] = queue.front();
        queue.pop_front();
        // Ids are marked when taken out, not when queued, so duplicates and reference cycles end
        // here. Roots were queued first, so an id that is also referenced keeps its root
        // treatment.
        if (!visited.insert(id).second) continue;
        const auto span = model.span(id);
        if (!span) continue;
        const std::string_view record = bytes.substr(span->start, span->end - span->start);
        bool follow = true;
        if (!root) {
            const std::string_view keyword = record_keyword(record);
            auto it = classes.find(std::string(keyword));
            if (it == classes.end())
                it = classes.emplace(std::string(keyword), walk_class(keyword)).first;
            switch (it->second) {
            case Walk::Geometry:
                // This continues the while loop: the record is neither listed nor expanded.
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
        total += record.size();
        // A total equal to the cap passes; one byte more discards the whole result.
        if (total > cap) return std::unexpected(too_large_error(cap));
        if (follow)
            for_each_reference(record,
                               [&queue](std::uint32_t ref) { queue.emplace_back(ref, false); });
    }
    return out;
}

std::expected<Payload, std::string>
native_entity_closure(const std::string& path, std::span<const std::uint32_t> ids, bool geometry) {
    auto model = native_model::get(path);
    if (!model) return std::unexpected(std::move(model.error()));
    auto closure = closure_ids(**model, ids, geometry);
    if (!closure) return std::unexpected(std::move(closure.error()));
    return entity_text_payload(**model, *closure);
}

} // namespace quovix::native_query
