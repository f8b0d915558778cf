// Relationships that may hold an entity only once: which relationship of the merged file holds
// what, and whether a later model's relationship is written, trimmed, folded into the earlier
// one or left out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "tessik/core/id_map.hpp"

namespace tessik::exporter::merged::single_parents {

struct Rule {
    std::string_view label; // the inverse attribute whose cardinality is limited
    std::size_t single = 0; // side whose entities stand in one relationship only
    std::size_t other = 0;
    bool no_fold = false;
};

// `canonical` is "IFC2X3", "IFC4", "IFC4X3" or "IFC5".
std::vector<Rule> rules_of(std::string_view type, std::string_view canonical);

// The canonical label of a schema family's label.
std::string canonical_label(std::string_view schema_label);

struct Many {
    std::vector<std::uint32_t> ids;
};
using Side = std::variant<std::monostate, std::uint32_t, Many>;
Side read_side(std::string_view line, std::size_t index);

class ParentClaims {
public:
    static ParentClaims for_schema(std::string_view schema_label);
    const std::string& canonical() const { return canonical_; }

    // The line to write, or absent when it is withheld or folded into an earlier relationship.
    std::optional<std::string> claim(std::string_view type, std::string line, bool enforce);
    // Appends folded references to the earlier relationships in `output`; the warnings.
    std::vector<std::string> apply_folds(std::string& output);

private:
    struct Owner {
        std::string type;
        core::IdSet members;
        std::size_t list_index = 0;
        std::uint32_t merged_id = 0;
    };
    std::vector<std::pair<std::uint32_t, std::size_t>> unfolded_;
    std::string canonical_;
    std::unordered_map<std::string_view, core::IdSet> claimed_;
    std::unordered_map<std::string_view, core::IdMap<Owner>> owners_;
    std::map<std::uint32_t, std::pair<std::size_t, std::vector<std::uint32_t>>> folds_;
};

} // namespace tessik::exporter::merged::single_parents
