/*
 * Reads the references in the text of single STEP records and edits that text: it removes
 * references, renumbers them or adds new ones to a list. Attributes and list items are handled as
 * views into the record, so their offsets can be computed and the text outside an edit is copied
 * unchanged. When a record or list does not parse, removal and adding give up as a whole and leave
 * no partial edit. Renumbering works on the reference spans alone and needs no parsed attributes.
 */
#include "merged/line_edit.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "merged/refs.hpp"
#include "tessik/core/parser/record.hpp"
#include "tessik/core/parser/scanner/scanner_attributes.hpp"
#include "tessik/core/parser/slots.hpp"

namespace tessik::exporter::merged::line_edit {
namespace {

using core::parser::scanner::scanner_attributes::StepListItems;

bool is_blank(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

bool is_list_attr(std::string_view a) {
    return a.size() > 1 && a.front() == '(' && a.back() == ')' &&
           core::parser::slots::is_step_value(a);
}

std::optional<std::vector<std::string_view>> list_items(std::string_view a) {
    auto it = StepListItems::of_list(a);
    if (!it) return std::nullopt;
    std::vector<std::string_view> items;
    while (auto item = it->next()) items.push_back(*item);
    // A list that does not close gives nothing, since an edit based on part of it could cut in the
    // wrong place. An empty list is a valid result without items.
    if (it->finished != StepListItems::CLOSED) return std::nullopt;
    return items;
}

// Offset of the comma met from `from` after blanks and comments; absent for anything else.
std::optional<std::size_t> comma_after(std::string_view line, std::size_t from) {
    std::size_t i = from;
    while (i < line.size()) {
        const char c = line[i];
        if (is_blank(c)) {
            ++i;
        } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '*') {
            if (line.size() - i < 4) return std::nullopt;
            const auto close = line.find("*/", i + 2);
            if (close == std::string_view::npos) return std::nullopt;
            i = close + 2;
        } else if (c == ',') {
            return i;
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Valid only when `inner` is a view into `outer`, as the pointers must belong to the same text.
std::size_t offset_in(std::string_view outer, std::string_view inner) {
    return static_cast<std::size_t>(inner.data() - outer.data());
}

} // namespace

std::optional<std::uint32_t> plain_ref(std::string_view t) {
    if (t.size() < 2 || t.front() != '#') return std::nullopt;
    std::uint32_t v = 0;
    // Nine digits always fit in 32 bits, so the overflow check is needed only from ten digits on,
    // leading zeros included.
    const bool guarded = t.size() - 1 >= 10;
    for (std::size_t i = 1; i < t.size(); ++i) {
        const char c = t[i];
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint32_t>(c - '0');
        if (guarded) {
            // Tests before multiplying, so `v` cannot wrap. At v = 429496729 a digit 5 passes and
            // gives 4294967295, while a 6 is refused.
            if (v > (0xFFFFFFFFu - d) / 10) return std::nullopt;
        }
        v = v * 10 + d;
    }
    return v;
}

std::optional<std::vector<std::string_view>> top_level_attrs(std::string_view line) {
    const auto rec = core::parser::record::StepRecord::parse(line);
    if (!rec) return std::nullopt;
    // The arguments are read like any other list, and the views returned point into `line`.
    return list_items(line.substr(rec->args_open));
}

// Drops the record if a dropped id is a direct attribute or if a list would lose all its items;
// otherwise it cuts the dropped items out. References nested deeper are left alone, which is why
// the planner pins containers named there. Cuts are gathered before any text is built, so a
// failure midway returns the default decision.
LineDecision decide_line(std::string_view line, const core::IdSet& dropped) {
    const auto attrs = top_level_attrs(line);
    if (!attrs) return {};
    std::vector<std::pair<std::size_t, std::size_t>> cuts;
    auto is_dropped = [&](std::string_view t) {
        const auto r = plain_ref(t);
        return r && dropped.contains(*r);
    };
    for (const auto a : *attrs) {
        if (is_dropped(a)) return {LineDecision::Drop, {}};
        if (!is_list_attr(a)) continue;
        const auto items = list_items(a);
        if (!items) return {};
        std::vector<bool> marked(items->size());
        bool any = false;
        for (std::size_t i = 0; i < items->size(); ++i)
            any |= (marked[i] = is_dropped((*items)[i]));
        if (!any) continue;
        std::size_t last_kept = items->size();
        for (std::size_t i = items->size(); i-- > 0;)
            if (!marked[i]) {
                last_kept = i;
                break;
            }
        // No item was kept, so the relationship or other record would be left with an emptied list
        // and goes as a whole. A list that was empty from the start does not get here.
        if (last_kept == items->size()) return {LineDecision::Drop, {}};
        for (std::size_t i = 0; i < items->size(); ++i) {
            if (!marked[i]) continue;
            const auto item = (*items)[i];
            const std::size_t start = offset_in(line, item);
            cuts.emplace_back(start, start + item.size());
            // Before the last kept item the comma after it goes; after it, the one before it.
            const auto before = i < last_kept ? item : (*items)[i - 1];
            // In (#1,#2,#3), dropping #2 takes the comma after #2 and leaves (#1,#3). Dropping #2
            // and #3 takes the commas after #1 and #2 and leaves (#1).
            const auto comma = comma_after(line, offset_in(line, before) + before.size());
            if (!comma) return {};
            cuts.emplace_back(*comma, *comma + 1);
        }
    }
    if (cuts.empty()) return {};
    // Behind the last kept item, a comma is recorded after the item that follows it in the text,
    // so the cuts are not yet in order for the copy below.
    std::sort(cuts.begin(), cuts.end());
    std::string out;
    out.reserve(line.size());
    std::size_t at = 0;
    for (const auto& [s, e] : cuts) {
        if (s > at) out.append(line.substr(at, s - at));
        at = std::max(at, e);
    }
    out.append(line.substr(at));
    return {LineDecision::Rewrite, std::move(out)};
}

namespace {

// `mapped(id)` gives the remapped id or nothing.
template <class Mapped>
std::string rewrite_with(std::string_view line, std::uint32_t offset, Mapped&& mapped) {
    // A mapped id is already final and gets no offset. With offset 100 and 7 mapped to 3, #5
    // becomes #105 and #7 becomes #3.
    std::string out;
    out.reserve(line.size() + 8);
    std::size_t at = 0;
    refs::each(line, [&](const refs::Span& s) {
        // `at` stays where it is, so a span without an id is copied unchanged with the next piece
        // of text.
        if (!s.id) return;
        out.append(line.substr(at, s.start - at));
        std::uint32_t id = 0;
        if (const std::optional<std::uint32_t> m = mapped(*s.id)) {
            id = *m;
        } else {
            // Stops at the highest id just as the planner's addition does, so both arrive at the
            // same number.
            const std::uint64_t sum = std::uint64_t{*s.id} + offset;
            id = sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
        }
        // Holds `#` and the ten digits of 4294967295. `to_chars` writes no terminator, so the
        // length comes from its end pointer.
        char digits[12];
        digits[0] = '#';
        const auto end = std::to_chars(digits + 1, digits + sizeof digits, id).ptr;
        out.append(digits, static_cast<std::size_t>(end - digits));
        at = s.end;
    });
    out.append(line.substr(at));
    return out;
}

} // namespace

std::string rewrite_refs(std::string_view line, std::uint32_t offset,
                         const core::IdMap<std::uint32_t>& remap) {
    return rewrite_with(line, offset, [&](std::uint32_t id) -> std::optional<std::uint32_t> {
        if (remap.empty()) return std::nullopt;
        const auto it = remap.find(id);
        if (it == remap.end()) return std::nullopt;
        return it->second;
    });
}

// Ids below `bound` are looked up by index and the rest in a map, so one very large id does not
// force a huge vector. A slot stores the target plus one, which leaves 0 to mean unmapped; the
// 64-bit sum keeps 4294967295 from wrapping to that 0.
DenseRemap::DenseRemap(const core::IdMap<std::uint32_t>& remap, std::uint32_t bound) {
    for (const auto& [from, to] : remap) {
        if (from < bound) {
            if (from >= slots_.size()) slots_.resize(std::size_t{from} + 1, 0);
            slots_[from] = std::uint64_t{to} + 1;
        } else {
            rest_.emplace(from, to);
        }
    }
}

std::string rewrite_refs(std::string_view line, std::uint32_t offset, const DenseRemap& remap) {
    return rewrite_with(line, offset, [&](std::uint32_t id) -> std::optional<std::uint32_t> {
        if (id < remap.slots_.size()) {
            if (remap.slots_[id] == 0) return std::nullopt;
            return static_cast<std::uint32_t>(remap.slots_[id] - 1);
        }
        // An id past the slots but below `bound` also comes here and is not found, since `rest_`
        // holds only ids from `bound` up.
        if (remap.rest_.empty()) return std::nullopt;
        const auto it = remap.rest_.find(id);
        if (it == remap.rest_.end()) return std::nullopt;
        return it->second;
    });
}

void push_nested(std::string_view text, std::vector<ClassifiedRef>& out) {
    std::size_t n = 0;
    refs::each(text, [&](const refs::Span& s) { n += s.id ? 1 : 0; });
    out.reserve(out.size() + n);
    refs::each(text, [&](const refs::Span& s) {
        if (s.id) out.push_back({*s.id, RefSlot::Nested});
    });
}

// The slots mirror what `decide_line` can do. An attribute #1 is Direct and costs the whole
// record; in (#2,(#3)), #2 is a ListItem that can be cut out, and #3 is Nested and stays.
std::optional<std::vector<ClassifiedRef>> classify_refs(std::string_view line) {
    const auto attrs = top_level_attrs(line);
    if (!attrs) return std::nullopt;
    std::vector<ClassifiedRef> out;
    for (const auto a : *attrs) {
        if (a.empty()) continue;
        if (const auto r = plain_ref(a)) {
            out.push_back({*r, RefSlot::Direct});
        } else if (is_list_attr(a)) {
            const auto items = list_items(a);
            if (!items) return std::nullopt;
            for (const auto item : *items) {
                if (const auto ri = plain_ref(item))
                    out.push_back({*ri, RefSlot::ListItem});
                else
                    push_nested(item, out);
            }
        } else {
            push_nested(a, out);
        }
    }
    return out;
}

std::vector<std::uint32_t> arg_refs(std::string_view record) {
    std::vector<std::uint32_t> out;
    bool first = true;
    refs::each(record, [&](const refs::Span& s) {
        // The first span is the record's own id, which is not an argument.
        if (first) {
            first = false;
            return;
        }
        if (s.id) out.push_back(*s.id);
    });
    return out;
}

std::optional<std::string> append_to_list_attr(std::string_view record, std::size_t index,
                                               const std::vector<std::uint32_t>& ids) {
    const auto attrs = top_level_attrs(record);
    if (!attrs || index >= attrs->size()) return std::nullopt;
    const auto a = (*attrs)[index];
    if (!is_list_attr(a)) return std::nullopt;
    const auto items = list_items(a);
    if (!items) return std::nullopt;
    // Checked only after the attribute has proved to be a readable list, so a bad index or a `$`
    // fails even with nothing to add.
    if (ids.empty()) return std::string(record);
    const std::size_t close = offset_in(record, a) + a.size() - 1;
    std::string out;
    out.reserve(record.size() + 12 * ids.size());
    out.append(record.substr(0, close));
    // An empty list takes no leading comma: adding 7 and 8 turns () into (#7,#8) and (#1) into
    // (#1,#7,#8).
    bool comma = !items->empty();
    for (const auto id : ids) {
        if (comma) out.push_back(',');
        comma = true;
        out.push_back('#');
        out += std::to_string(id);
    }
    out.append(record.substr(close));
    return out;
}

} // namespace tessik::exporter::merged::line_edit
