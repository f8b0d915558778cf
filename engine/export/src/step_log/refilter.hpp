// Record lines that would name entities this export leaves out: kept, narrowed (the omitted
// references taken out of their lists) or withheld with a warning. Pure functions over text;
// which ids are omitted is the caller's predicate.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

namespace tessik::exporter::step_log::refilter {

using Omitted = std::function<bool(std::uint32_t)>;

// `dangling` holds a warning when the written record still names an omitted entity that no
// table lets this pass take out.
struct Keep {
    std::optional<std::string> dangling;
    bool operator==(const Keep&) const = default;
};
struct Rewritten {
    std::string line;
    std::optional<std::string> dangling;
    bool operator==(const Rewritten&) const = default;
};
struct Withheld {
    std::string warning;
    bool operator==(const Withheld&) const = default;
};
using LineOutcome = std::variant<Keep, Rewritten, Withheld>;

// The outcome of `relationship`: unchanged, a rewritten line, or withheld.
struct RelOutcome {
    enum class Kind : std::uint8_t { Unchanged, Rewritten, Withheld };
    Kind kind = Kind::Unchanged;
    std::string line; // the new line when `Rewritten`
    bool operator==(const RelOutcome&) const = default;
};

// `type_name` is upper case (empty when unreadable); `schema` is "IFC2X3", "IFC4" or "IFC4X3"
// (anything else matches no table row). Plain records are narrowed only when the log deletes.
LineOutcome filter_source_line(std::string_view line, std::uint32_t id, std::string_view type_name,
                               std::string_view schema, const Omitted& omitted, bool log_deletes);

// The line without references to `ids`, or nothing when the record cannot stay.
std::optional<std::string> detach_related_objects(std::string_view line,
                                                  const std::unordered_set<std::uint32_t>& ids);

// Lists lose their omitted members; an omitted single reference or an emptied list withholds.
// With a schema, lists of presentation types keep a least number of members.
RelOutcome relationship(std::string_view line, const Omitted& omitted,
                        std::optional<std::string_view> schema);

bool has_aggregate_rows(std::string_view schema, std::string_view type_name);

// Members of a list's inner text split at top-level commas, each trimmed.
std::vector<std::string> list_items(std::string_view inner);

struct Framed {
    std::string_view lead;
    std::string_view core;
    std::string_view trail;
};
Framed framed(std::string_view arg);

// "#digits" (comments around it allowed) as an id; anything else is no reference.
std::optional<std::uint32_t> bare_ref(std::string_view member);

// The line with its arguments replaced; everything outside the outer parentheses kept.
std::string rebuild(std::string_view line, const std::vector<std::string>& args);

// The warning for a written record, outside both tables, that still names an omitted entity.
std::string dangling_warning(std::uint32_t id, std::string_view type_name, std::uint32_t target);

} // namespace tessik::exporter::step_log::refilter
