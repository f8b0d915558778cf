// Text edits on single record lines of a merge: taking references to records that are not
// written out of their lists, renumbering into the merged id space, listing the references of a
// record with the place each one stands, and appending references to a list attribute.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessik/core/id_map.hpp"

namespace tessik::exporter::merged::line_edit {

struct LineDecision {
    enum Kind : std::uint8_t { Keep, Drop, Rewrite };
    Kind kind = Keep;
    std::string text; // only for Rewrite
};

enum class RefSlot : std::uint8_t { Direct, ListItem, Nested };

struct ClassifiedRef {
    std::uint32_t id = 0;
    RefSlot slot = RefSlot::Direct;
    bool operator==(const ClassifiedRef&) const = default;
};

// "#digits" and nothing else, fitting 32 bits.
std::optional<std::uint32_t> plain_ref(std::string_view text);

// The top-level attributes of a record (trimmed views into `line`); absent when it does not read.
std::optional<std::vector<std::string_view>> top_level_attrs(std::string_view line);

LineDecision decide_line(std::string_view line, const core::IdSet& dropped);
std::string rewrite_refs(std::string_view line, std::uint32_t offset,
                         const core::IdMap<std::uint32_t>& remap);
// The same renumbering with the remap held as a table below `bound` (a hash map above it): the
// merge asks it for every reference of every line.
class DenseRemap {
public:
    DenseRemap(const core::IdMap<std::uint32_t>& remap, std::uint32_t bound);

private:
    friend std::string rewrite_refs(std::string_view, std::uint32_t, const DenseRemap&);
    std::vector<std::uint64_t> slots_; // merged id + 1; 0 for none
    core::IdMap<std::uint32_t> rest_;
};
std::string rewrite_refs(std::string_view line, std::uint32_t offset, const DenseRemap& remap);

std::optional<std::vector<ClassifiedRef>> classify_refs(std::string_view line);
void push_nested(std::string_view text, std::vector<ClassifiedRef>& out);
std::vector<std::uint32_t> arg_refs(std::string_view record);
std::optional<std::string> append_to_list_attr(std::string_view record, std::size_t index,
                                               const std::vector<std::uint32_t>& ids);

} // namespace tessik::exporter::merged::line_edit
