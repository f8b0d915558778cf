// Copy-on-write edits: a record shared by several owners is copied under a fresh id with the
// change, and only the named owner's slot is pointed at the copy.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "step_index.hpp"
#include "step_text.hpp"
#include "tessik/core/id_map.hpp"
#include "tessik/export/step.hpp"

namespace tessik::exporter::step_cow {

// Entity id -> its attribute edits.
using AttributeEditTable = std::map<std::uint32_t, step_text::EditMap>;

struct Candidate {
    step::CopyOnWriteMutation mutation;
    std::string owner_slot; // the owner's slot text as the source has it
};

struct Copy {
    std::uint32_t new_id = 0;
    std::uint32_t source_id = 0;
    step_text::EditMap edits;
    bool operator==(const Copy&) const = default;
};

struct Resolution {
    std::vector<Copy> copies;
    std::map<std::uint32_t, step_text::EditMap> owner_edits;
    std::uint64_t skipped = 0;
};

// `next_free` is taken from and advanced; it becomes absent once the last u32 id is used.
Resolution resolve(const std::vector<step::CopyOnWriteMutation>& mutations, std::string_view source,
                   const step_index::RecordIndex& index, const core::IdSet& keep,
                   const AttributeEditTable& attribute_edits,
                   std::optional<std::uint32_t>& next_free);

} // namespace tessik::exporter::step_cow
