/*
 * Finds the product assignments that can become element connections, and writes their new
 * arguments. `scan` reads the source twice: first for the ids at both ends of qualifying
 * assignments, then for the types behind those ids, which it sorts into members and elements.
 * `link` later reads the ends of one assignment again and accepts it only if both ids are in the
 * right set, so it depends on a finished scan.
 */
#include "schema_structural_links.hpp"

#include <string_view>
#include <unordered_map>

#include "schema_rename.hpp"
#include "schema_structural_axes.hpp"
#include "step_text.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/parser/slots.hpp"
#include "tessik/core/schema_version.hpp"

namespace tessik::exporter::schema_structural_links {

namespace {

constexpr std::string_view ASSIGNS = "IFCRELASSIGNSTOPRODUCT";

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// "$" with only blanks and comments around it.
bool is_unset(std::string_view text) {
    auto pos = schema_reference::skip_trivia(text, 0, true);
    if (!pos || *pos >= text.size() || text[*pos] != '$') return false;
    auto end = schema_reference::skip_trivia(text, *pos + 1, true);
    return end && *end == text.size();
}

// One body for owned strings and for views. Slot 4 must list a single object and slot 5 be unset;
// "(#20)" in slot 4 and "#10" in slot 6 give {20, 10}.
template <class Text>
std::optional<std::pair<std::uint32_t, std::uint32_t>> endpoints_of(std::span<const Text> attrs) {
    if (attrs.size() != 7 || !is_unset(attrs[5])) return std::nullopt;
    auto related = schema_structural_axes::list_items(attrs[4]);
    if (!related || related->size() != 1) return std::nullopt;
    auto object = slot_ref((*related)[0]);
    auto product = slot_ref(attrs[6]);
    if (!object || !product) return std::nullopt;
    return std::pair{*object, *product};
}

enum class Role : unsigned char { None, Element, Member };

Role classify(std::string_view upper_type) {
    std::string_view name = upper_type;
    // The type is judged by the name it has in IFC2X3, since the subtype questions below are put
    // to that schema; without a rename the keyword is tried as it is.
    if (auto renamed = schema_convert::rename_type(upper_type, "IFC4", "IFC2X3")) name = *renamed;
    const core::SchemaVersion ifc2x3(core::SchemaVersion::Ifc2x3);
    if (ifc2x3.is_subtype_of(name, "IfcStructuralMember")) return Role::Member;
    if (ifc2x3.is_subtype_of(name, "IfcElement")) return Role::Element;
    return Role::None;
}

bool is_last_record(const step_index::RecordIndex& index, std::uint32_t id, std::size_t start) {
    // The index gives one span for an id, so comparing the start tells whether this is the record
    // it kept.
    auto span = index.span(id);
    return span && span->first == start;
}

} // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>>
endpoints(std::span<const std::string> attributes) {
    return endpoints_of(attributes);
}
std::optional<std::pair<std::uint32_t, std::uint32_t>>
endpoints(std::span<const std::string_view> attributes) {
    return endpoints_of(attributes);
}

StructuralLinks StructuralLinks::scan(std::string_view source,
                                      const step_index::RecordIndex& index) {
    StructuralLinks out;
    core::IdSet candidates;
    core::parser::EntityScanner scanner(source);
    while (auto entity = scanner.next_entity()) {
        // Comparing lengths first spares the upper-case copy for keywords of any other length.
        if (entity->keyword.size() != ASSIGNS.size() || upper(entity->keyword) != ASSIGNS) continue;
        if (!is_last_record(index, entity->id, entity->start)) continue;
        const std::string text =
            step_text::utf8_lossy(source.substr(entity->start, entity->end - entity->start));
        std::size_t open = text.find('(');
        std::size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        auto slots = core::parser::slots::split_step_slots(
            std::string_view(text).substr(open + 1, close - open - 1));
        if (!slots) continue;
        if (auto ends = endpoints(std::span<const std::string_view>(*slots))) {
            // Both ends go into one set because their types are not known yet: the records they
            // name may stand before or after the assignment.
            candidates.insert(ends->first);
            candidates.insert(ends->second);
        }
    }
    if (candidates.empty()) return out;
    // Each distinct keyword is classified once, however many candidates share it.
    std::unordered_map<std::string, Role> roles;
    core::parser::EntityScanner second(source);
    while (auto entity = second.next_entity()) {
        if (!candidates.contains(entity->id)) continue;
        if (!is_last_record(index, entity->id, entity->start)) continue;
        std::string name = upper(entity->keyword);
        auto found = roles.find(name);
        if (found == roles.end()) found = roles.emplace(name, classify(name)).first;
        // A candidate that is neither is left out of both sets, which makes `link` refuse its
        // assignments.
        if (found->second == Role::Member)
            out.members.insert(entity->id);
        else if (found->second == Role::Element)
            out.elements.insert(entity->id);
    }
    return out;
}

std::optional<std::string> StructuralLinks::link(std::string_view type,
                                                 std::span<const std::string> attributes) const {
    if (type != ASSIGNS) return std::nullopt;
    auto ends = endpoints(attributes);
    // The direction matters: the related object must be the member and the product the element. An
    // assignment the other way round is not converted.
    if (!ends || !members.contains(ends->first) || !elements.contains(ends->second))
        return std::nullopt;
    std::string out;
    // With member #20 and element #10, "'g',#1,$,$,(#20),$,#10" becomes "'g',#1,$,$,#10,#20", so
    // the element comes first.
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) out.push_back(',');
        out.append(attributes[i]);
    }
    out.append(",#").append(std::to_string(ends->second));
    out.append(",#").append(std::to_string(ends->first));
    return out;
}

} // namespace tessik::exporter::schema_structural_links
