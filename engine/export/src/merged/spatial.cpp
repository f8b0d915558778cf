/*
 * Pairs the sites, buildings and storeys of a later model with those of the first one.
 * SpatialLookup::build makes one pass over the first model's ids and gathers lists, names and
 * elevations; the match functions then only read that lookup. Names on both sides go through
 * entity_name, so they compare without regard to case. The caller owns the set of claimed ids: the
 * matchers consult it but do not add to it, so a match has to be entered there before the next
 * query if it is to be used only once.
 */
#include "merged/spatial.hpp"

#include <algorithm>
#include <cmath>

#include "tessik/core/parser/numeric_literal.hpp"
#include "tessik/core/parser/record.hpp"
#include "tessik/core/parser/scanner/scanner_attributes.hpp"
#include "tessik/core/step_encoding.hpp"

namespace tessik::exporter::merged::spatial {
namespace {

using core::parser::scanner::scanner_attributes::StepListItems;

// The lead byte fixes the length, and the decoded value must then really need that length. The
// bytes C0 AF decode to 2F, which fits in one byte, so they are refused, as are surrogates and
// values above 10FFFF. Empty text is valid.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
        // Tested before the inner loop reads s[i + k], so a sequence cut off by the end of the
        // text is refused and not read past.
        if (len == 0 || i + len > s.size()) return false;
        std::uint32_t cp = len == 1   ? c
                           : len == 2 ? (c & 0x1F)
                           : len == 3 ? (c & 0x0F)
                                      : (c & 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Maps one code point to one code point, by a fixed offset or, where capitals and small letters
// alternate, by parity. The order of the tests matters: hex 130 and 178 must be met before the 100
// to 17F range, whose parity rule would turn 130 into 131. A code point outside the listed ranges
// comes back unchanged.
std::uint32_t lower_cp(std::uint32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c == 0x130) return 'i';
    if (c == 0x178) return 0xFF;
    // Here the capitals are the odd values, the reverse of the range below: hex 139 becomes 13A,
    // while 100 becomes 101.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    if (c >= 0x100 && c <= 0x17F && c != 0x138 && c != 0x149) return (c & 1) ? c : c + 1;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
        return (c & 1) ? c : c + 1;
    if (c >= 0x531 && c <= 0x556) return c + 48;
    if (c == 0x1E9E) return 0xDF;
    if (c >= 0x1E00 && c <= 0x1EFF && !(c >= 0x1E96 && c <= 0x1E9F)) return (c & 1) ? c : c + 1;
    if (c >= 0x2160 && c <= 0x216F) return c + 16;
    if (c >= 0x24B6 && c <= 0x24CF) return c + 26;
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
    return c;
}

// The value must not exceed hex 10FFFF. As an example, E9 takes the two-byte branch and is written
// as C3 A9.
void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The n-th top-level attribute as the list iterator gives it (trimmed).
std::optional<std::string_view> raw_attr(std::string_view text, std::size_t n) {
    const auto rec = core::parser::record::StepRecord::parse(text);
    if (!rec) return std::nullopt;
    auto items = StepListItems::of_list(text.substr(rec->args_open));
    if (!items) return std::nullopt;
    // Items are drawn one at a time until the n-th; a record with n or fewer attributes runs out
    // first and gives no value.
    for (std::size_t i = 0;; ++i) {
        auto item = items->next();
        if (!item) return std::nullopt;
        if (i == n) return item;
    }
}

bool is_blank(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

} // namespace

std::string lower_unicode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(lower_cp(c)));
            ++i;
            continue;
        }
        const std::size_t len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // A byte that cannot start a sequence, or a sequence cut short by the end, is copied as it
        // stands and the scan moves on by one byte, so the loop always advances.
        if (len == 1 || i + len > s.size()) {
            out.push_back(s[i]);
            ++i;
            continue;
        }
        std::uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        put_utf8(out, lower_cp(cp));
        i += len;
    }
    return out;
}

// No value can mean a record that does not parse, too few attributes or bytes that are not UTF-8;
// callers cannot tell these apart.
std::optional<std::string_view> nth_attr(std::string_view text, std::size_t n) {
    auto a = raw_attr(text, n);
    if (!a || !valid_utf8(*a)) return std::nullopt;
    return a;
}

std::optional<std::string> entity_name(std::string_view text) {
    const auto a = raw_attr(text, 2);
    if (!a) return std::nullopt;
    auto decoded = core::step_encoding::decode_step_literal(*a);
    if (!decoded) return std::nullopt;
    return lower_unicode(decoded->view());
}

std::optional<double> storey_elevation(std::string_view text) {
    auto a = raw_attr(text, 9);
    if (!a) return std::nullopt;
    std::string_view v = *a;
    while (!v.empty() && is_blank(v.front())) v.remove_prefix(1);
    while (!v.empty() && is_blank(v.back())) v.remove_suffix(1);
    if (v.empty()) return std::nullopt;
    const auto num = core::parser::numeric_literal::parse_step_numeric(v);
    // The number must fill the whole trimmed attribute. Digits followed by other text give no
    // elevation, not the value of their leading part.
    if (!num || num->length != v.size()) return std::nullopt;
    return num->value;
}

// The order of ids matters twice: a repeated name keeps the last id, and storeys are later
// searched in this order.
SpatialLookup SpatialLookup::build(const std::vector<std::uint32_t>& ids, const TextOf& text_of,
                                   const TypeOf& type_of) {
    SpatialLookup l;
    for (const std::uint32_t id : ids) {
        const auto type = type_of(id);
        if (!type) continue;
        const bool site = *type == "IFCSITE", building = *type == "IFCBUILDING",
                   storey = *type == "IFCBUILDINGSTOREY";
        if (!site && !building && !storey) continue;
        // Listed before the text is fetched, so a site or building whose text is unavailable still
        // counts when single_rule asks whether there is exactly one.
        if (site) l.sites.push_back(id);
        if (building) l.buildings.push_back(id);
        const auto text = text_of(id);
        if (!text) continue;
        NameMap& names = site ? l.site_names : building ? l.building_names : l.storey_names;
        if (auto name = entity_name(*text)) names[std::move(*name)] = id;
        // A storey without a readable elevation stays out of this list but can still be found by
        // name.
        if (storey)
            if (auto e = storey_elevation(*text)) l.storeys.emplace_back(id, *e);
    }
    return l;
}

// The map holds one id per name, so once that id is claimed the name matches nothing, even if the
// first model had a second record with the same name.
std::optional<std::uint32_t> SpatialLookup::match_container(std::string_view text,
                                                            const NameMap& names,
                                                            const core::IdSet& claimed) {
    const auto name = entity_name(text);
    if (!name) return std::nullopt;
    const auto it = names.find(*name);
    if (it == names.end() || claimed.contains(it->second)) return std::nullopt;
    return it->second;
}

namespace {
// Pairs without looking at names, which is unambiguous only when there is one candidate on each
// side: count from the caller and the size of ours must both be 1.
std::optional<std::uint32_t> single_rule(const std::vector<std::uint32_t>& ours, std::size_t count,
                                         const core::IdSet& claimed) {
    if (count != 1 || ours.size() != 1 || claimed.contains(ours.front())) return std::nullopt;
    return ours.front();
}

// Mode 0 uses only the single-candidate rule, mode 1 only the name, and other values try the name
// first and then the single-candidate rule.
std::optional<std::uint32_t> match_kind(std::string_view text, std::size_t count,
                                        const core::IdSet& claimed, std::uint8_t mode,
                                        const std::vector<std::uint32_t>& ours,
                                        const NameMap& names) {
    if (mode == 0) return single_rule(ours, count, claimed);
    if (auto by_name = SpatialLookup::match_container(text, names, claimed)) return by_name;
    if (mode == 1) return std::nullopt;
    return single_rule(ours, count, claimed);
}
} // namespace

std::optional<std::uint32_t> SpatialLookup::match_site(std::string_view text, std::size_t count,
                                                       const core::IdSet& claimed,
                                                       std::uint8_t mode) const {
    return match_kind(text, count, claimed, mode, sites, site_names);
}

std::optional<std::uint32_t> SpatialLookup::match_building(std::string_view text, std::size_t count,
                                                           const core::IdSet& claimed,
                                                           std::uint8_t mode) const {
    return match_kind(text, count, claimed, mode, buildings, building_names);
}

// The modes differ from those of match_kind: 0 is name only, 1 is elevation only, and other values
// try the name and then the elevation.
std::optional<std::uint32_t> SpatialLookup::match_storey(std::string_view text,
                                                         const core::IdSet& claimed,
                                                         std::uint8_t mode, double scale) const {
    auto by_elevation = [&]() -> std::optional<std::uint32_t> {
        const auto e0 = storey_elevation(text);
        if (!e0) return std::nullopt;
        // scale has to bring the later model's elevation into the first model's length unit,
        // because r is compared as it was stored.
        const double e = *e0 * scale;
        for (const auto& [id, r] : storeys) {
            if (claimed.contains(id)) continue;
            // The tolerance is 1% of the stored elevation but at least 0.5 units. For r = 3000 it
            // is 30, so 3025 matches; for r = 3 it is 0.5. The first unclaimed storey within it
            // wins, not the nearest.
            if (std::fabs(e - r) <= std::max(0.01 * std::fabs(r), 0.5)) return id;
        }
        return std::nullopt;
    };
    if (mode == 1) return by_elevation();
    if (auto by_name = match_container(text, storey_names, claimed)) return by_name;
    if (mode == 0) return std::nullopt;
    return by_elevation();
}

} // namespace tessik::exporter::merged::spatial
