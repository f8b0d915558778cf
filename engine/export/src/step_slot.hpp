// Splitting an argument text into owned top-level slots, and the check an edit value passes
// before it is spliced raw into a record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessik::exporter::step_slot {

// Each slot copied with its surrounding blanks; empty for blank text; nothing when malformed.
std::optional<std::vector<std::string>> split_top_level_args(std::string_view args);

// True when `value` may be spliced into a record: one well-formed STEP value, no "/*" anywhere
// and no byte below 0x20 (a line break or control byte could end the record line early for a
// reader that cuts at line ends).
bool is_acceptable_edit_value(std::string_view value);

} // namespace tessik::exporter::step_slot
