/*
 * Adapts the core slot parser for edits: one function copies the parsed slots into owned strings,
 * the other screens a value's bytes before asking the parser whether it is well formed.
 */
#include "step_slot.hpp"

#include "tessik/core/parser/slots.hpp"

namespace tessik::exporter::step_slot {

std::optional<std::vector<std::string>> split_top_level_args(std::string_view args) {
    auto slots = core::parser::slots::split_step_slots(args);
    if (!slots) return std::nullopt;
    return std::vector<std::string>(slots->begin(), slots->end());
}

bool is_acceptable_edit_value(std::string_view value) {
    if (value.find("/*") != std::string_view::npos) return false;
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where `char` is signed, and
    // would be refused.
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    return core::parser::slots::is_step_value(value);
}

} // namespace tessik::exporter::step_slot
