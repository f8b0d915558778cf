// The source file's records by express id, indexed in one scan and read lazily: the export
// never decodes the model, it looks records up here and reads the few it needs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "step_index.hpp"
#include "tessik/core/step_encoding.hpp"

namespace tessik::exporter::step_log {

// The types whose records the export needs to list, upper case, in a fixed order.
inline constexpr std::array<std::string_view, 9> kIndexedTypes = {
    "IFCRELDEFINESBYPROPERTIES", "IFCPROPERTYSET",   "IFCELEMENTQUANTITY",
    "IFCOWNERHISTORY",           "IFCPROJECT",       "IFCGEOMETRICREPRESENTATIONCONTEXT",
    "IFCPROJECTEDCRS",           "IFCMAPCONVERSION", "IFCMAPCONVERSIONSCALED",
};

// Text that is a view of the source when it is valid UTF-8, else a repaired copy.
using SourceText = core::step_encoding::DecodedText;

class Source {
public:
    // Borrows `bytes` for its whole life.
    static Source index(std::string_view bytes);

    std::string_view bytes() const { return bytes_; }
    // Every id with a record, once each, ascending.
    const std::vector<std::uint32_t>& ids() const { return ids_; }
    // One entry per record whose id an earlier record already had, in file order.
    const std::vector<std::uint32_t>& repeated_ids() const { return index_.duplicates; }
    std::uint32_t max_id() const { return index_.max_id; }
    // The record index the schema conversion's pre-scans read.
    const step_index::RecordIndex& record_index() const { return index_; }
    // (start, end) of the last record with this id: start at "#", end just after ";".
    std::optional<std::pair<std::size_t, std::size_t>> span(std::uint32_t id) const {
        return index_.span(id);
    }

    // The record's text; nothing for an id without a record.
    std::optional<SourceText> line(std::uint32_t id) const;
    // The record's keyword with ASCII letters upper-cased; nothing when unknown or unreadable.
    std::optional<std::string> type_of(std::uint32_t id) const;
    // Ids of the records of an indexed type (upper case name) in file order; empty otherwise.
    std::span<const std::uint32_t> by_type(std::string_view upper_name) const;

private:
    std::string_view bytes_;
    step_index::RecordIndex index_;
    std::vector<std::uint32_t> ids_;
    std::array<std::vector<std::uint32_t>, kIndexedTypes.size()> by_type_;
};

// The position of `keyword` among the indexed types ignoring ASCII case, or nothing.
std::optional<std::size_t> indexed_type(std::string_view keyword);

} // namespace tessik::exporter::step_log
