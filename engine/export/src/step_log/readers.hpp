// Small readers of set records used when sets are rewritten: the set's name, its member ids,
// and the ids written as "#n" in a text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessik::exporter::step_log::readers {

// The decoded third argument (the Name) of a record of type `keyword` (upper case) when it is a
// string; blanks and comments may stand around the arguments.
std::optional<std::string> quoted_third(std::string_view line, std::string_view keyword);

// The member ids a set record lists (its final attribute); empty unless that is a reference list.
std::vector<std::uint32_t> property_ids_in_set(std::string_view line);

// Every "#digits" in the text that fits 32 bits, in order, duplicates kept; quotes not looked at.
std::vector<std::uint32_t> hash_ids(std::string_view text);

// The one id of a text that is exactly "#id" in canonical decimal (blanks around allowed).
std::vector<std::uint32_t> authored_entity_refs(std::string_view text);

} // namespace tessik::exporter::step_log::readers
