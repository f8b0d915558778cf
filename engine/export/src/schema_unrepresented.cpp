/*
 * Decides whether a target schema can hold a record's type and builds what stands in for a record
 * it cannot hold. has_representation answers from the schema tables. resolve_unrepresented_entity
 * turns a rooted record into a bare IFCPROXY with a count of the values lost, or returns an error
 * that to_io_error carries on as text. product_proxy is the fuller form, which copies attribute
 * values across. The functions share no state and hand back new strings.
 */
#include "schema_unrepresented.hpp"

#include "rooted_type.hpp"
#include "schema_rename.hpp"
#include "step_slot.hpp"
#include "tessik/core/guid.hpp"

namespace tessik::exporter::schema_unrepresented {
namespace {

// Blanks around the sign are ignored, so " $ " counts as unset, while the quoted text "'$'" does
// not. Blank or empty text yields false.
bool is_dollar(std::string_view value) {
    const auto first = value.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return false;
    const auto last = value.find_last_not_of(" \t\r\n");
    return value.substr(first, last - first + 1) == "$";
}

// Meaningful values of the record after its GlobalId; 0 when its arguments do not split.
std::uint64_t meaningful_after_first(std::string_view line, std::size_t prefix_length) {
    const std::size_t open = line.find('(', prefix_length);
    if (open == std::string_view::npos) return 0;
    // Pairing the first opening with the last closing parenthesis spans the whole argument list,
    // nested lists included.
    const std::size_t close = line.rfind(')');
    if (close == std::string_view::npos || close < open) return 0;
    const auto values = step_slot::split_top_level_args(line.substr(open + 1, close - open - 1));
    if (!values) return 0;
    std::uint64_t count = 0;
    // Starts at 1 because the GlobalId is replaced, not lost: of four arguments only the last
    // three are looked at.
    for (std::size_t i = 1; i < values->size(); ++i)
        if (schema_convert::is_meaningful((*values)[i])) ++count;
    return count;
}

} // namespace

bool has_representation(bool source_knows_type, std::string_view type, std::string_view target) {
    if (target == "IFC2X3")
        return schema_convert::schema_attribute_names("IFC2X3", type).has_value();
    // For IFC4 a missing type is refused only if the source schema defines it; IFC2X3 above
    // ignores that flag.
    if (target == "IFC4")
        return !source_knows_type ||
               schema_convert::schema_attribute_names("IFC4", type).has_value();
    return true;
}

std::string UnrepresentedEntityError::message() const {
    return "Cannot convert #" + std::to_string(id) + " (" + type_name + ") to " + target + ": " +
           type_name + " has no representation in " + target +
           " and is not an IfcRoot subtype, so it can be neither dropped (the referencing entity "
           "would dangle) nor replaced with IFCPROXY (an IfcProduct, not a valid substitute for "
           "a representation item or resource type). Remove or pre-convert this entity before "
           "targeting " +
           target + ".";
}

IoError to_io_error(const UnrepresentedEntityError& error) {
    return IoError{IoError::Kind::InvalidData, error.message()};
}

std::string product_proxy(std::string_view prefix, std::string_view global_id,
                          std::string_view keyword, std::span<const std::string> values) {
    // A position past the end reads as "$", so a short record still gives the nine arguments
    // written below.
    const auto value = [&](std::size_t i) -> std::string_view {
        return i < values.size() ? std::string_view(values[i]) : std::string_view("$");
    };
    // or_keyword returns views into this string, so it has to live until the output is built.
    const std::string quoted_keyword = "'" + std::string(keyword) + "'";
    const auto or_keyword = [&](std::size_t i) -> std::string_view {
        return is_dollar(value(i)) ? std::string_view(quoted_keyword) : value(i);
    };
    std::string out(prefix);
    out += "IFCPROXY('";
    // The quotes are added here, so the id is passed without them; values[0] is not read.
    out += global_id;
    out += "',";
    out += value(1);
    out += ',';
    out += or_keyword(2);
    out += ',';
    out += value(3);
    out += ',';
    out += or_keyword(4);
    out += ',';
    out += value(5);
    out += ',';
    out += value(6);
    out += ",.NOTDEFINED.,$);";
    return out;
}

std::expected<Replacement, UnrepresentedEntityError>
resolve_unrepresented_entity(std::string_view line, std::size_t prefix_length,
                             std::string_view keyword, std::string_view target, std::uint32_t id) {
    if (!rooted_type::is_rooted_type(keyword))
        return std::unexpected(
            UnrepresentedEntityError{id, std::string(keyword), std::string(target)});
    Replacement out;
    // With the prefix "#7=" and the keyword IFCX, the type name lands in the Name slot:
    // #7=IFCPROXY('...',$,'IFCX',$,$,$,$,.NOTDEFINED.,$);
    out.line = std::string(line.substr(0, prefix_length)) + "IFCPROXY('" +
               core::guid::placeholder(id) + "',$,'" + std::string(keyword) +
               "',$,$,$,$,.NOTDEFINED.,$);";
    // The proxy keeps only the type's name: what the record said is lost and must show in the
    // dropped values, as it does for the positioning proxies.
    out.dropped_values = meaningful_after_first(line, prefix_length);
    return out;
}

} // namespace tessik::exporter::schema_unrepresented
