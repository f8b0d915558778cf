// The id index over a whole source file: each record's byte range by id, the ids in file order
// (one place per id, that of its last record), the ids seen twice, and the highest id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tessik/core/id_map.hpp"

namespace tessik::exporter::step_index {

struct RecordIndex {
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> duplicates; // one entry per repeated record
    std::uint32_t max_id = 0;

    // Called once per record in file order with its type name as written, id and start.
    using Visitor =
        std::function<void(std::string_view type_name, std::uint32_t id, std::size_t start)>;
    static RecordIndex build(std::string_view source, const Visitor& visitor = {});

    // The byte range (start, end) of the last record with this id.
    std::optional<std::pair<std::size_t, std::size_t>> span(std::uint32_t id) const;
    // Number of distinct ids.
    std::size_t span_count() const { return order.size(); }
    // The record's bytes; nothing for an unknown id.
    std::optional<std::string_view> record(std::string_view source, std::uint32_t id) const;

private:
    struct Span {
        std::size_t start = 0;
        std::size_t end = 0; // 0: no record
    };
    // Ids of real files are mostly dense: a direct array costs a fraction of a hash map's nodes.
    // Ids too sparse for it go to the map.
    std::vector<Span> dense_;
    core::IdMap<Span> sparse_;
    // True when the id had a record before; `seen` records were put before this one.
    bool put(std::uint32_t id, Span span, std::size_t seen);
};

} // namespace tessik::exporter::step_index
