/*
 * Builds three byte replies about a model's properties: the distinct property and quantity names,
 * the property values joined with the elements that carry them, and the texts of one chosen
 * attribute per keyword. The names and the attribute texts come from a scan over the records on
 * each call, while the value rows are drawn from a query index obtained for the model. Each reply
 * is a little-endian count followed by that many entries, so the entries are gathered first and
 * written afterwards.
 */
#include "models/native_query/properties.hpp"

#include "base/logging/logging.hpp"
#include "base/utf8/utf8.hpp"
#include "models/native_model/native_model.hpp"
#include "models/native_query/js_value.hpp"
#include "models/native_query/query_index.hpp"
#include "models/native_query/unicode_case.hpp"

#include <tessik/core/decoder.hpp>
#include <tessik/core/parser/record.hpp>
#include <tessik/core/parser/scanner.hpp>
#include <tessik/core/parser/scanner/scanner_attributes.hpp>
#include <tessik/core/step_encoding.hpp>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <set>
#include <tuple>
#include <unordered_map>

namespace quovix::native_query {

namespace core = tessik::core;
using core::decoder::EntityDecoder;
using AV = core::schema_gen::AttributeValue;

namespace {

constexpr std::string_view LOG_TARGET = "app_lib::native_query";

void put_u8(Bytes& out, std::uint8_t v) {
    out.push_back(v);
}
void put_u32(Bytes& out, std::uint32_t v) {
    // Shifting puts the low byte first whatever the byte order of the machine: 258 is written as
    // 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_f64(Bytes& out, double v) {
    // The bit pattern is sent as it is, so minus zero and NaN are not altered on the way.
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}
void put_str(Bytes& out, std::string_view s) {
    // The length is in bytes, not characters, and no terminator follows the text.
    put_u32(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

std::string_view record_text(std::string_view bytes, const native_model::Span& span) {
    // A span outside the file gives empty text instead of the exception `substr` would throw.
    if (span.start > span.end || span.end > bytes.size()) return {};
    return bytes.substr(span.start, span.end - span.start);
}

// Attribute slot `n` of a record as written (trimmed), or nothing.
std::optional<std::string_view> slot_text(std::string_view record, std::size_t n) {
    auto items = core::parser::scanner::scanner_attributes::StepListItems::of_record(record);
    if (!items) return std::nullopt;
    std::optional<std::string_view> item;
    // Slots can only be read in order from the first, so slot 2 takes three steps. A record with
    // too few slots gives nothing.
    for (std::size_t i = 0; i <= n; ++i) {
        item = items->next();
        if (!item) return std::nullopt;
    }
    return item;
}

// A non-empty STEP string literal in slot `n`.
std::optional<std::string> name_at(std::string_view record, std::size_t n) {
    const auto slot = slot_text(record, n);
    if (!slot) return std::nullopt;
    auto text = core::step_encoding::decode_step_literal(*slot);
    if (!text || text->view().empty()) return std::nullopt;
    return std::move(*text).into_string();
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// A quantity item listed in the catalogue: not a physical complex quantity, decodable, and not
// holding a non-finite REAL as its value.
bool listable_quantity(EntityDecoder& decoder, std::string_view keyword, std::uint32_t id,
                       const native_model::Span& span) {
    // Tested first, so that complex quantities are turned away without the cost of decoding them.
    if (iequals_ascii(keyword, "IFCPHYSICALCOMPLEXQUANTITY")) return false;
    const auto entity = decoder.decode_at_with_id(id, span.start, span.end);
    if (!entity) return false;
    // Only a REAL in slot 3 is tested. A quantity with fewer than four attributes, or with another
    // kind of value there, is still listed.
    if (entity->attribute_count() >= 4)
        if (const auto* real = entity->get(3)->get_if<AV::Float>())
            if (!std::isfinite(real->value)) return false;
    return true;
}

} // namespace

BytesResult native_property_catalog(const std::string& path) {
    logging::info(LOG_TARGET, "[catalog] property names requested");
    const auto started = std::chrono::steady_clock::now();
    auto model = native_model::get(path);
    if (!model) return std::unexpected(std::move(model.error()));
    const native_model::NativeModel& m = **model;
    const std::string_view bytes = m.bytes();
    std::optional<EntityDecoder> decoder = m.decoder();
    // The model may have no decoder to hand out, in which case a new one is made over the same
    // bytes.
    if (!decoder) decoder.emplace(bytes);

    std::set<std::tuple<bool, std::string, std::string>> seen;
    // Points into `seen`, which works because the nodes of a `std::set` do not move when others
    // are added; nothing may be erased from it. The set is sorted, so this list is what keeps the
    // names in the order they were found.
    std::vector<const std::tuple<bool, std::string, std::string>*> entries;
    std::vector<std::uint32_t> refs;
    core::parser::EntityScanner scanner(bytes,
                                        core::parser::scanner_header::data_section_start(bytes));
    while (const auto record = scanner.next_entity()) {
        const bool is_quantity = record->keyword == "IFCELEMENTQUANTITY";
        if (!is_quantity && record->keyword != "IFCPROPERTYSET") continue;
        const std::string_view text = bytes.substr(record->start, record->end - record->start);
        const auto view = core::parser::StepRecord::parse(text);
        if (!view) continue;
        // A set without a name is skipped together with all its members, since the name is part of
        // each entry.
        const auto set_name = name_at(text, 2);
        if (!set_name) continue;
        // The members are in slot 5 of an element quantity and in slot 4 of a property set. `refs`
        // is reused from record to record to save allocations.
        if (!view->ref_list_at(is_quantity ? 5 : 4, refs)) continue;
        for (std::uint32_t id : refs) {
            const auto span = m.span(id);
            if (!span) continue;
            const std::string_view item = record_text(bytes, *span);
            const auto item_view = core::parser::StepRecord::parse(item);
            if (!item_view) continue;
            auto name = name_at(item, 0);
            if (!name) continue;
            if (is_quantity) {
                const auto keyword = item_view->keyword_bytes();
                // Only quantities are decoded in full; for a property the name read above is
                // enough.
                if (!keyword || !listable_quantity(*decoder, *keyword, id, *span)) continue;
            }
            // Two sets named "Pset_A" that both hold "Width" give one entry. The flag is part of
            // the key, so a property and a quantity with the same names remain two entries.
            auto [it, fresh] = seen.emplace(is_quantity, *set_name, std::move(*name));
            if (fresh) entries.push_back(&*it);
        }
    }

    Bytes out;
    put_u32(out, static_cast<std::uint32_t>(entries.size()));
    for (const auto* e : entries) {
        put_u8(out, std::get<0>(*e) ? 1 : 0);
        put_str(out, std::get<1>(*e));
        put_str(out, std::get<2>(*e));
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    logging::info(LOG_TARGET, "[catalog] property names ready: " + std::to_string(entries.size()) +
                                  " entries, " + std::to_string(out.size()) + " bytes, " +
                                  std::to_string(ms) + " ms");
    return out;
}

// Joins members with the elements of their sets in three steps: choose the candidates by name,
// keep those whose set passes the filter, and write one row per member and element.
Bytes property_rows(const QueryIndex& index, std::string_view name,
                    const std::optional<std::string>& set) {
    // A missing filter and one of blanks alone both end up empty, which lets sets of all names
    // through.
    const std::string filter = set ? unicode_lower(utf8::trim(*set)) : std::string();

    // Candidate members: all, or those of the lower-cased name (not trimmed).
    const std::vector<std::uint32_t>* named = nullptr;
    if (!name.empty()) {
        const auto it = index.by_name.find(unicode_lower(name));
        if (it == index.by_name.end()) {
            // An unknown name is not an error: the reply is a bare count of zero, four bytes long.
            Bytes none;
            put_u32(none, 0);
            return none;
        }
        named = &it->second;
    }
    const std::size_t candidates = named ? named->size() : index.members.size();

    // Three states per set: not yet tested, match, no match. Many members share a set, so its name
    // is lower-cased at most once.
    std::vector<std::optional<bool>> set_matches(index.sets.size());
    const auto matches = [&](std::uint32_t set_index) {
        auto& cached = set_matches[set_index];
        if (!cached) {
            const SetInfo& s = index.sets[set_index];
            // A set without elements counts as no match, because it could not give a row.
            cached = !s.elements.empty() && (filter.empty() || unicode_lower(s.name) == filter);
        }
        return *cached;
    };

    struct Row {
        std::uint32_t entity;
        std::uint32_t position;
        // Points into `index.members`, so the index must stay alive and unchanged until the rows
        // are written.
        const Member* member;
    };
    std::vector<Row> rows;
    for (std::size_t c = 0; c < candidates; ++c) {
        const Member& member = index.members[named ? (*named)[c] : c];
        if (!matches(member.set)) continue;
        const SetInfo& s = index.sets[member.set];
        // Three members of a set carried by four elements give twelve rows.
        for (std::uint32_t entity : s.elements)
            rows.push_back({entity, index.type_position(s.id, entity), &member});
    }
    // Without type positions the rows stay in candidate order. The sort has to be stable, so that
    // members with the same entity and position keep that order among themselves.
    if (!index.type_positions.empty())
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            return std::tie(a.entity, a.position) < std::tie(b.entity, b.position);
        });

    Bytes out;
    // A row has 30 fixed bytes plus its three texts, so 40 is an estimate and not a limit.
    out.reserve(4 + 40 * rows.size());
    put_u32(out, static_cast<std::uint32_t>(rows.size()));
    for (const Row& row : rows) {
        const Member& m = *row.member;
        const SetInfo& s = index.sets[m.set];
        put_u32(out, row.entity);
        put_u32(out, s.id);
        // Bit 0 marks a quantity and bit 1 a row whose set has a type position for this element; 3
        // means both.
        put_u8(out, static_cast<std::uint8_t>((m.quantity ? 1 : 0) |
                                              (row.position != NO_TYPE_POSITION ? 2 : 0)));
        // Starts as 3, which covers texts and lists. The number is written for every kind, as 0
        // where it has no meaning, so that the fields before the texts keep their offsets within a
        // row.
        std::uint8_t kind = 3;
        double number = 0.0;
        if (m.value.is_null()) {
            kind = 0;
        } else if (const bool* b = m.value.as_bool()) {
            kind = 1;
            number = *b ? 1.0 : 0.0;
        } else if (const double* d = m.value.as_number()) {
            kind = 2;
            number = *d;
        }
        put_u8(out, kind);
        put_f64(out, number);
        put_str(out, s.name);
        put_str(out, m.name);
        put_str(out, m.text);
    }
    return out;
}

BytesResult native_property_rows(const std::string& path, std::string_view name,
                                 const std::optional<std::string>& set) {
    auto model = native_model::get(path);
    if (!model) return std::unexpected(std::move(model.error()));
    // Held in a local until the reply is complete, since the rows point into the index.
    const auto index = index_for(path, *model);
    return property_rows(*index, name, set);
}

namespace {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

} // namespace

BytesResult native_attribute_strings(const std::string& path,
                                     const std::vector<AttributeSlot>& slots) {
    auto model = native_model::get(path);
    if (!model) return std::unexpected(std::move(model.error()));
    std::unordered_map<std::string, const AttributeSlot*, TextHash, std::equal_to<>> by_keyword;
    // The map points into `slots`, which must not change during the scan. When a keyword is named
    // twice, the later slot wins.
    for (const AttributeSlot& slot : slots) by_keyword.insert_or_assign(slot.keyword, &slot);

    const std::string_view bytes = (*model)->bytes();
    EntityDecoder decoder(bytes);
    std::vector<std::pair<std::uint32_t, std::string>> entries;
    std::string upper;
    core::parser::EntityScanner scanner(bytes,
                                        core::parser::scanner_header::data_section_start(bytes));
    while (const auto record = scanner.next_entity()) {
        const std::string_view keyword = record->keyword;
        auto it = by_keyword.find(keyword);
        if (it == by_keyword.end()) {
            // A keyword with no lower-case letter would be unchanged by upper-casing, so a second
            // lookup could not find more. "IfcWall" does go on and is looked up as "IFCWALL".
            if (std::none_of(keyword.begin(), keyword.end(),
                             [](char c) { return c >= 'a' && c <= 'z'; }))
                continue;
            upper.assign(keyword);
            for (char& c : upper)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            it = by_keyword.find(upper);
            if (it == by_keyword.end()) continue;
        }
        const AttributeSlot& slot = *it->second;
        const auto entity = decoder.decode_at_with_id(record->id, record->start, record->end);
        // A record with too few attributes for the slot is passed over, as is one that cannot be
        // decoded.
        if (!entity || slot.index >= entity->attribute_count()) continue;
        const AV& value = *entity->get(static_cast<std::size_t>(slot.index));
        // Has to come before `js_of`, which turns an enumeration into dotted text that could no
        // longer be told from a string.
        if (slot.reject_enum && value.is<AV::Enum>()) continue;
        JsVal js = js_of(value);
        // Numbers, references, lists and nulls give no entry, and neither does an empty text.
        if (const std::string* text = js.as_string(); text && !text->empty())
            entries.emplace_back(record->id, *text);
    }

    Bytes out;
    out.reserve(4 + 24 * entries.size());
    put_u32(out, static_cast<std::uint32_t>(entries.size()));
    for (const auto& [id, text] : entries) {
        put_u32(out, id);
        put_str(out, text);
    }
    return out;
}

} // namespace quovix::native_query
