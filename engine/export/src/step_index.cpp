#include "step_index.hpp"

#include "tessik/core/parser/scanner.hpp"

namespace tessik::exporter::step_index {

RecordIndex RecordIndex::build(std::string_view source, const Visitor& visitor) {
    RecordIndex index;
    core::parser::EntityScanner scanner(source);
    std::vector<std::uint32_t> working;
    while (auto rec = scanner.next_entity()) {
        auto [it, inserted] = index.spans.insert_or_assign(rec->id, std::pair{rec->start, rec->end});
        (void)it;
        if (!inserted) index.duplicates.push_back(rec->id);
        working.push_back(rec->id);
        if (rec->id > index.max_id) index.max_id = rec->id;
        if (visitor) visitor(rec->keyword, rec->id, rec->start);
    }
    if (index.duplicates.empty()) {
        index.order = std::move(working);
        return index;
    }
    // Each repeated id gives up its earlier places so that it stands where its last record is.
    core::IdMap<std::size_t> to_remove;
    for (std::uint32_t id : index.duplicates) ++to_remove[id];
    index.order.reserve(working.size() - index.duplicates.size());
    for (std::uint32_t id : working) {
        auto found = to_remove.find(id);
        if (found != to_remove.end() && found->second > 0) {
            --found->second;
            continue;
        }
        index.order.push_back(id);
    }
    return index;
}

std::optional<std::pair<std::size_t, std::size_t>> RecordIndex::span(std::uint32_t id) const {
    auto found = spans.find(id);
    if (found == spans.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string_view> RecordIndex::record(std::string_view source,
                                                    std::uint32_t id) const {
    auto s = span(id);
    if (!s) return std::nullopt;
    return source.substr(s->first, s->second - s->first);
}

} // namespace tessik::exporter::step_index
