/*
 * Cuts a record line into its frame and argument texts, then either copies them out or joins them
 * again with one exchanged. Both public functions share the same split, so a line one cannot read
 * fails in the other too.
 */
#include "step_log/lines.hpp"

#include "step_record_frame.hpp"
#include "tessik/core/parser/slots.hpp"

namespace tessik::exporter::step_log::lines {

namespace {

struct Split {
    step_record_frame::RecordFrame frame;
    std::vector<std::string_view> slots;
};

std::optional<Split> split(std::string_view line) {
    auto frame = step_record_frame::record_frame(line);
    if (!frame) return std::nullopt;
    auto slots = core::parser::slots::split_step_slots(frame->args(line));
    if (!slots) return std::nullopt;
    return Split{*frame, std::move(*slots)};
}

} // namespace

std::optional<std::pair<std::string, std::vector<std::string>>> read_slots(std::string_view line) {
    auto s = split(line);
    if (!s) return std::nullopt;
    std::string name(line.substr(s->frame.name_start, s->frame.name_end - s->frame.name_start));
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // The slots are only views, so they are copied into strings that the result owns.
    std::vector<std::string> args(s->slots.begin(), s->slots.end());
    return std::pair{std::move(name), std::move(args)};
}

std::optional<std::string> replace_argument(std::string_view line, std::size_t index,
                                            std::string_view text) {
    auto s = split(line);
    if (!s || index >= s->slots.size()) return std::nullopt;
    std::string args;
    // Bare commas suffice because blanks belong to the slots: replacing index 1 of "1, 2,3" with
    // "$" gives "1,$,3".
    for (std::size_t i = 0; i < s->slots.size(); ++i) {
        if (i) args += ',';
        args += i == index ? text : s->slots[i];
    }
    return s->frame.with_args(line, args);
}

} // namespace tessik::exporter::step_log::lines
