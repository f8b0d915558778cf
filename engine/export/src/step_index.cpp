#include "step_index.hpp"

#include <algorithm>

#include "tessik/core/parser/scanner.hpp"

namespace tessik::exporter::step_index {

RecordIndex RecordIndex::build(std::string_view source, const Visitor& visitor) {
    RecordIndex index;
    core::parser::EntityScanner scanner(source);
    // Every record's id in file order first; repeated ids are thinned out at the end.
    std::vector<std::uint32_t>& working = index.order;
    while (auto rec = scanner.next_entity()) {
        if (index.put(rec->id, Span{rec->start, rec->end}, working.size()))
            index.duplicates.push_back(rec->id);
        working.push_back(rec->id);
        if (rec->id > index.max_id) index.max_id = rec->id;
        if (visitor) visitor(rec->keyword, rec->id, rec->start);
    }
    if (index.duplicates.empty()) return index;
    // Each repeated id gives up its earlier places so that it stands where its last record is.
    core::IdMap<std::size_t> to_remove;
    for (std::uint32_t id : index.duplicates) ++to_remove[id];
    std::vector<std::uint32_t> order;
    order.reserve(working.size() - index.duplicates.size());
    for (std::uint32_t id : working) {
        auto found = to_remove.find(id);
        if (found != to_remove.end() && found->second > 0) {
            --found->second;
            continue;
        }
        order.push_back(id);
    }
    index.order = std::move(order);
    return index;
}

bool RecordIndex::put(std::uint32_t id, Span span, std::size_t seen) {
    // An id goes in the array while the array stays within a few slots per record seen.
    constexpr std::size_t SLACK = 1 << 16;
    if (id < dense_.size() || std::size_t{id} < 4 * seen + SLACK) {
        if (id >= dense_.size()) dense_.resize(std::size_t{id} + 1);
        const bool had = dense_[id].end != 0;
        dense_[id] = span;
        return had;
    }
    auto [it, inserted] = sparse_.insert_or_assign(id, span);
    (void)it;
    return !inserted;
}

std::optional<std::pair<std::size_t, std::size_t>> RecordIndex::span(std::uint32_t id) const {
    if (id < dense_.size()) {
        if (dense_[id].end == 0) return std::nullopt;
        return std::pair{dense_[id].start, dense_[id].end};
    }
    auto found = sparse_.find(id);
    if (found == sparse_.end()) return std::nullopt;
    return std::pair{found->second.start, found->second.end};
}

std::optional<std::string_view> RecordIndex::record(std::string_view source,
                                                    std::uint32_t id) const {
    auto s = span(id);
    if (!s) return std::nullopt;
    return source.substr(s->first, s->second - s->first);
}

} // namespace tessik::exporter::step_index
