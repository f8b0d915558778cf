/*
 * Holds the tables that map type and attribute names between IFC schemas, with the functions that
 * apply them to keywords and argument lists. `rename_type` picks the table for a schema pair.
 * Separate helpers say which types a target cannot take and what each schema calls a type's
 * attributes. `remap_attrs_by_name` rebuilds an argument list for the new type, and
 * `values_without_a_name` counts the values which that would drop. The tables are constant and no
 * state is kept, so calls may come in any order.
 */
#include "schema_rename.hpp"

#include <algorithm>
#include <unordered_map>

#include "tessik/core/generated/schema_registry.hpp"

namespace tessik::exporter {
namespace {

// Both views point at string literals, so a name returned from a table stays valid after the
// caller's keyword is gone.
struct Rename {
    std::string_view from;
    std::string_view to;
};

// Length first, then bytes: most keywords differ in length, so most probes stop at once.
std::optional<std::string_view> find(std::span<const Rename> table, std::string_view keyword) {
    // The comparison is exact, so keywords must arrive in upper case; the first matching row wins.
    for (const Rename& r : table)
        if (r.from.size() == keyword.size() && r.from == keyword) return r.to;
    return std::nullopt;
}

// Used for every newer target alike. It is not the inverse of the downgrades: what became a proxy
// on the way down stays a proxy on the way up.
constexpr Rename UPGRADE_2X3[] = {
    {"IFCGASTERMINALTYPE", "IFCBURNERTYPE"},
    {"IFCEQUIPMENTELEMENT", "IFCBUILDINGELEMENTPROXY"},
    {"IFCELECTRICDISTRIBUTIONPOINT", "IFCELECTRICDISTRIBUTIONBOARD"},
    {"IFCRELCONNECTSSTRUCTURALELEMENT", "IFCRELASSIGNSTOPRODUCT"},
};

// Many types share one replacement, so the old type cannot be told from the new name alone. IFC4X3
// sources get here too, through `chained_downgrade`.
constexpr Rename DOWN_4_TO_2X3[] = {
    {"IFCKERB", "IFCBUILDINGELEMENTPROXY"},
    {"IFCCOURSE", "IFCBUILDINGELEMENTPROXY"},
    {"IFCCHIMNEY", "IFCBUILDINGELEMENTPROXY"},
    {"IFCBEARING", "IFCBUILDINGELEMENTPROXY"},
    {"IFCCIVILELEMENT", "IFCBUILDINGELEMENTPROXY"},
    {"IFCBUILTELEMENT", "IFCBUILDINGELEMENTPROXY"},
    {"IFCSHADINGDEVICE", "IFCBUILDINGELEMENTPROXY"},
    {"IFCGEOGRAPHICELEMENT", "IFCBUILDINGELEMENTPROXY"},
    {"IFCROAD", "IFCBUILDING"},
    {"IFCBRIDGE", "IFCBUILDING"},
    {"IFCRAILWAY", "IFCBUILDING"},
    {"IFCFACILITY", "IFCBUILDING"},
    {"IFCMARINEFACILITY", "IFCBUILDING"},
    {"IFCROADPART", "IFCBUILDINGSTOREY"},
    {"IFCBRIDGEPART", "IFCBUILDINGSTOREY"},
    {"IFCMARINEPART", "IFCBUILDINGSTOREY"},
    {"IFCRAILWAYPART", "IFCBUILDINGSTOREY"},
    {"IFCFACILITYPART", "IFCBUILDINGSTOREY"},
    {"IFCFACILITYPARTCOMMON", "IFCBUILDINGSTOREY"},
    {"IFCPAVEMENT", "IFCSLAB"},
    {"IFCDOORTYPE", "IFCDOORSTYLE"},
    {"IFCWINDOWTYPE", "IFCWINDOWSTYLE"},
    {"IFCBURNERTYPE", "IFCGASTERMINALTYPE"},
    {"IFCDEEPFOUNDATION", "IFCFOOTING"},
    {"IFCSTRUCTURALLOADCASE", "IFCSTRUCTURALLOADGROUP"},
    {"IFCSTRUCTURALCURVEACTION", "IFCSTRUCTURALLINEARACTION"},
    {"IFCSTRUCTURALSURFACEACTION", "IFCSTRUCTURALPLANARACTION"},
};

// Also the first step from IFC4X3 or IFC5 down to IFC2X3, so a new row here changes that path as
// well.
constexpr Rename DOWN_4X3_TO_4[] = {
    {"IFCRAIL", "IFCBUILDINGELEMENTPROXY"},
    {"IFCSIGN", "IFCBUILDINGELEMENTPROXY"},
    {"IFCKERB", "IFCBUILDINGELEMENTPROXY"},
    {"IFCSIGNAL", "IFCBUILDINGELEMENTPROXY"},
    {"IFCCOURSE", "IFCBUILDINGELEMENTPROXY"},
    {"IFCBUILTELEMENT", "IFCBUILDINGELEMENTPROXY"},
    {"IFCTRACKELEMENT", "IFCBUILDINGELEMENTPROXY"},
    {"IFCEARTHWORKSCUT", "IFCBUILDINGELEMENTPROXY"},
    {"IFCMOORINGDEVICE", "IFCBUILDINGELEMENTPROXY"},
    {"IFCEARTHWORKSFILL", "IFCBUILDINGELEMENTPROXY"},
    {"IFCREINFORCEDSOIL", "IFCBUILDINGELEMENTPROXY"},
    {"IFCEARTHWORKSELEMENT", "IFCBUILDINGELEMENTPROXY"},
    {"IFCNAVIGATIONELEMENT", "IFCBUILDINGELEMENTPROXY"},
    {"IFCROAD", "IFCBUILDING"},
    {"IFCBRIDGE", "IFCBUILDING"},
    {"IFCRAILWAY", "IFCBUILDING"},
    {"IFCFACILITY", "IFCBUILDING"},
    {"IFCMARINEFACILITY", "IFCBUILDING"},
    {"IFCROADPART", "IFCBUILDINGSTOREY"},
    {"IFCBRIDGEPART", "IFCBUILDINGSTOREY"},
    {"IFCMARINEPART", "IFCBUILDINGSTOREY"},
    {"IFCRAILWAYPART", "IFCBUILDINGSTOREY"},
    {"IFCFACILITYPART", "IFCBUILDINGSTOREY"},
    {"IFCFACILITYPARTCOMMON", "IFCBUILDINGSTOREY"},
    {"IFCPAVEMENT", "IFCSLAB"},
    {"IFCLIQUIDTERMINAL", "IFCFLOWTERMINAL"},
    {"IFCCONVEYORSEGMENT", "IFCFLOWSEGMENT"},
    {"IFCCAISSONFOUNDATION", "IFCFOOTING"},
    {"IFCDISTRIBUTIONBOARD", "IFCELECTRICDISTRIBUTIONBOARD"},
    {"IFCELECTRICFLOWTREATMENTDEVICE", "IFCFLOWTREATMENTDEVICE"},
    {"IFCMOBILETELECOMMUNICATIONSAPPLIANCE", "IFCCOMMUNICATIONSAPPLIANCE"},
};

// The specific devices fall back to the general flow and control classes of IFC2X3. A row does two
// things: it renames the type, and it makes `schema_plan::plan_for` move values by name when
// cutting or padding does not fit.
constexpr Rename MEP_TO_2X3[] = {
    {"IFCLAMP", "IFCFLOWTERMINAL"},
    {"IFCOUTLET", "IFCFLOWTERMINAL"},
    {"IFCSIGNAL", "IFCFLOWTERMINAL"},
    {"IFCAIRTERMINAL", "IFCFLOWTERMINAL"},
    {"IFCSPACEHEATER", "IFCFLOWTERMINAL"},
    {"IFCLIGHTFIXTURE", "IFCFLOWTERMINAL"},
    {"IFCMEDICALDEVICE", "IFCFLOWTERMINAL"},
    {"IFCSTACKTERMINAL", "IFCFLOWTERMINAL"},
    {"IFCWASTETERMINAL", "IFCFLOWTERMINAL"},
    {"IFCLIQUIDTERMINAL", "IFCFLOWTERMINAL"},
    {"IFCSANITARYTERMINAL", "IFCFLOWTERMINAL"},
    {"IFCELECTRICAPPLIANCE", "IFCFLOWTERMINAL"},
    {"IFCAUDIOVISUALAPPLIANCE", "IFCFLOWTERMINAL"},
    {"IFCCOMMUNICATIONSAPPLIANCE", "IFCFLOWTERMINAL"},
    {"IFCFIRESUPPRESSIONTERMINAL", "IFCFLOWTERMINAL"},
    {"IFCMOBILETELECOMMUNICATIONSAPPLIANCE", "IFCFLOWTERMINAL"},
    {"IFCFAN", "IFCFLOWMOVINGDEVICE"},
    {"IFCPUMP", "IFCFLOWMOVINGDEVICE"},
    {"IFCCOMPRESSOR", "IFCFLOWMOVINGDEVICE"},
    {"IFCTANK", "IFCFLOWSTORAGEDEVICE"},
    {"IFCELECTRICFLOWSTORAGEDEVICE", "IFCFLOWSTORAGEDEVICE"},
    {"IFCVALVE", "IFCFLOWCONTROLLER"},
    {"IFCDAMPER", "IFCFLOWCONTROLLER"},
    {"IFCFLOWMETER", "IFCFLOWCONTROLLER"},
    {"IFCAIRTERMINALBOX", "IFCFLOWCONTROLLER"},
    {"IFCSWITCHINGDEVICE", "IFCFLOWCONTROLLER"},
    {"IFCPROTECTIVEDEVICE", "IFCFLOWCONTROLLER"},
    {"IFCELECTRICTIMECONTROL", "IFCFLOWCONTROLLER"},
    {"IFCALARM", "IFCDISTRIBUTIONCONTROLELEMENT"},
    {"IFCSENSOR", "IFCDISTRIBUTIONCONTROLELEMENT"},
    {"IFCACTUATOR", "IFCDISTRIBUTIONCONTROLELEMENT"},
    {"IFCCONTROLLER", "IFCDISTRIBUTIONCONTROLELEMENT"},
    {"IFCFLOWINSTRUMENT", "IFCDISTRIBUTIONCONTROLELEMENT"},
    {"IFCUNITARYCONTROLELEMENT", "IFCDISTRIBUTIONCONTROLELEMENT"},
    {"IFCPROTECTIVEDEVICETRIPPINGUNIT", "IFCDISTRIBUTIONCONTROLELEMENT"},
    {"IFCCOIL", "IFCENERGYCONVERSIONDEVICE"},
    {"IFCBOILER", "IFCENERGYCONVERSIONDEVICE"},
    {"IFCBURNER", "IFCENERGYCONVERSIONDEVICE"},
    {"IFCENGINE", "IFCENERGYCONVERSIONDEVICE"},
    {"IFCCHILLER", "IFCENERGYCONVERSIONDEVICE"},
    {"IFCCONDENSER", "IFCENERGYCONVERSIONDEVICE"},
    {"IFCCOOLEDBEAM", "IFCENERGYCONVERSIONDEVICE"},
    {"IFCEVAPORATOR", "IFCENERGYCONVERSIONDEVICE"},
    {"IFCHUMIDIFIER", "IFCENERGYCONVERSIONDEVICE"},
    {"IFCTUBEBUNDLE", "IFCENERGYCONVERSIONDEVICE"},
    {"IFCSOLARDEVICE", "IFCENERGYCONVERSIONDEVICE"},
    {"IFCTRANSFORMER", "IFCENERGYCONVERSIONDEVICE"},
    {"IFCCOOLINGTOWER", "IFCENERGYCONVERSIONDEVICE"},
    {"IFCELECTRICMOTOR", "IFCENERGYCONVERSIONDEVICE"},
    {"IFCHEATEXCHANGER", "IFCENERGYCONVERSIONDEVICE"},
    {"IFCMOTORCONNECTION", "IFCENERGYCONVERSIONDEVICE"},
    {"IFCUNITARYEQUIPMENT", "IFCENERGYCONVERSIONDEVICE"},
    {"IFCELECTRICGENERATOR", "IFCENERGYCONVERSIONDEVICE"},
    {"IFCEVAPORATIVECOOLER", "IFCENERGYCONVERSIONDEVICE"},
    {"IFCAIRTOAIRHEATRECOVERY", "IFCENERGYCONVERSIONDEVICE"},
    {"IFCDUCTFITTING", "IFCFLOWFITTING"},
    {"IFCJUNCTIONBOX", "IFCFLOWFITTING"},
    {"IFCPIPEFITTING", "IFCFLOWFITTING"},
    {"IFCCABLEFITTING", "IFCFLOWFITTING"},
    {"IFCCABLECARRIERFITTING", "IFCFLOWFITTING"},
    {"IFCDUCTSEGMENT", "IFCFLOWSEGMENT"},
    {"IFCPIPESEGMENT", "IFCFLOWSEGMENT"},
    {"IFCCABLESEGMENT", "IFCFLOWSEGMENT"},
    {"IFCCONVEYORSEGMENT", "IFCFLOWSEGMENT"},
    {"IFCCABLECARRIERSEGMENT", "IFCFLOWSEGMENT"},
    {"IFCFILTER", "IFCFLOWTREATMENTDEVICE"},
    {"IFCINTERCEPTOR", "IFCFLOWTREATMENTDEVICE"},
    {"IFCDUCTSILENCER", "IFCFLOWTREATMENTDEVICE"},
    {"IFCELECTRICFLOWTREATMENTDEVICE", "IFCFLOWTREATMENTDEVICE"},
    {"IFCDISTRIBUTIONBOARD", "IFCELECTRICDISTRIBUTIONPOINT"},
    {"IFCELECTRICDISTRIBUTIONBOARD", "IFCELECTRICDISTRIBUTIONPOINT"},
};

// A rename holds for one type only, since a name like "Description" changes on some types and
// stays on others.
struct AttributeRename {
    std::string_view type;
    std::string_view older;
    std::string_view newer;
};

// A type may have several rows, one per attribute: IFCWORKPLAN and IFCWORKSCHEDULE have two each.
constexpr AttributeRename ATTRIBUTE_RENAMES[] = {
    {"IFCACTIONREQUEST", "RequestID", "Identification"},
    {"IFCCLASSIFICATIONREFERENCE", "ItemReference", "Identification"},
    {"IFCDOCUMENTREFERENCE", "ItemReference", "Identification"},
    {"IFCLIBRARYREFERENCE", "ItemReference", "Identification"},
    {"IFCPERMIT", "PermitID", "Identification"},
    {"IFCPROJECTORDER", "ID", "Identification"},
    {"IFCCOSTVALUE", "CostType", "Category"},
    {"IFCSTAIRFLIGHT", "NumberOfRiser", "NumberOfRisers"},
    {"IFCWORKPLAN", "Identifier", "Identification"},
    {"IFCWORKPLAN", "WorkControlType", "PredefinedType"},
    {"IFCWORKSCHEDULE", "Identifier", "Identification"},
    {"IFCWORKSCHEDULE", "WorkControlType", "PredefinedType"},
    {"IFCPROPERTYBOUNDEDVALUE", "Description", "Specification"},
    {"IFCPROPERTYTABLEVALUE", "Description", "Specification"},
};

// None of these has a row in the rename tables, so they reach `should_skip_entity` under their own
// names.
constexpr std::string_view IFC4X3_ONLY_POSITIONING[] = {
    "IFCREFERENT",
    "IFCALIGNMENT",
    "IFCALIGNMENTCANT",
    "IFCLINEARELEMENT",
    "IFCALIGNMENTSEGMENT",
    "IFCALIGNMENTVERTICAL",
    "IFCPOSITIONINGELEMENT",
    "IFCALIGNMENTHORIZONTAL",
    "IFCLINEARPOSITIONINGELEMENT",
};

// The result is a view into the same text. Only blanks go; a comment around a value stays part of
// it.
std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

} // namespace

namespace schema_convert {

// No result means that no rename is known and the type keeps its name, not that IFC2X3 has the
// type.
std::optional<std::string_view> map_4_to_2x3(std::string_view keyword) {
    return find(DOWN_4_TO_2X3, keyword);
}

std::optional<std::string_view> map_4x3_to_4(std::string_view keyword) {
    return find(DOWN_4X3_TO_4, keyword);
}

namespace {

// Down from IFC4X3 (or IFC5) to IFC2X3 goes through the IFC4 name when there is one.
std::optional<std::string_view> chained_downgrade(std::string_view keyword) {
    // IFCCHIMNEY has no IFC4 row and goes straight to IFCBUILDINGELEMENTPROXY by the second table.
    // IFCROAD becomes IFCBUILDING in the first, which the second does not list, so IFCBUILDING is
    // the result.
    const auto via4 = map_4x3_to_4(keyword);
    if (!via4) return map_4_to_2x3(keyword);
    if (auto down = map_4_to_2x3(*via4)) return down;
    return via4;
}

} // namespace

std::optional<std::string_view> rename_type(std::string_view keyword, std::string_view source,
                                            std::string_view target) {
    // Tried before the source is looked at, because the chained way would give other names:
    // IFCSIGNAL would end as a proxy instead of IFCFLOWTERMINAL, and IFCDISTRIBUTIONBOARD would
    // stop at IFCELECTRICDISTRIBUTIONBOARD, a name IFC2X3 does not have.
    if (target == "IFC2X3")
        if (auto mep = schema_mep::ifc2x3_type(keyword)) return mep;
    // Going up from IFC4 renames nothing.
    if (source == "IFC4") {
        if (target == "IFC2X3") return map_4_to_2x3(keyword);
        return std::nullopt;
    }
    // An IFC5 source is treated just like IFC4X3, and between these two names stay as they are.
    if (source == "IFC5" || source == "IFC4X3") {
        if (target == "IFC4") return map_4x3_to_4(keyword);
        if (target == "IFC2X3") return chained_downgrade(keyword);
        return std::nullopt;
    }
    if (source == "IFC2X3") {
        if (target == "IFC4" || target == "IFC5" || target == "IFC4X3")
            return find(UPGRADE_2X3, keyword);
        return std::nullopt;
    }
    // An unknown source label renames nothing, apart from the device names already handled for
    // IFC2X3.
    return std::nullopt;
}

bool should_skip_entity(std::string_view keyword, std::string_view target) {
    // Any label but these two counts as a schema without the positioning types, even one that is
    // not known here.
    if (target == "IFC5" || target == "IFC4X3") return false;
    return std::ranges::find(IFC4X3_ONLY_POSITIONING, keyword) != std::end(IFC4X3_ONLY_POSITIONING);
}

std::optional<std::span<const std::string_view>> schema_attribute_names(std::string_view label,
                                                                       std::string_view keyword) {
    // IFC5 gets no list, so a caller comparing attributes has to cope with none for it.
    if (label != "IFC2X3" && label != "IFC4" && label != "IFC4X3") return std::nullopt;
    return core::generated::schema_registry::attribute_names_for_schema(label, keyword);
}

// In STEP "$" is an unset value and "*" a derived one; neither carries data that could be lost. An
// empty string literal is two quotes, so it does count as a value.
bool is_meaningful(std::string_view value) {
    const std::string_view t = trim(value);
    return !t.empty() && t != "$" && t != "*";
}

// Counts what a remap by name would lose. Source names A, B, C with values 1, $, 5 and the single
// target name A give 1: B is unset and C has no place to go.
std::uint64_t values_without_a_name(std::span<const std::string> values,
                                    std::span<const std::string_view> source_names,
                                    std::span<const std::string_view> target_names) {
    // Values beyond the known source names have no name to look for, so they are left out of the
    // count.
    const std::size_t n = std::min(values.size(), source_names.size());
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_meaningful(values[i])) continue;
        if (std::ranges::find(target_names, source_names[i]) == target_names.end()) ++count;
    }
    return count;
}

// Returns the arguments without parentheses, one per target name in target order. Source names A,
// B with values 1, 2 and target names B, C give "2,$".
std::string remap_attrs_by_name(std::span<const std::string> values,
                                std::span<const std::string_view> source_names,
                                std::span<const std::string_view> target_names) {
    // A short record leaves its last names out of the map, so those attributes come out as "$"
    // instead of reading past the values.
    const std::size_t n = std::min(values.size(), source_names.size());
    std::unordered_map<std::string_view, std::size_t> by_name;
    for (std::size_t i = 0; i < n; ++i) by_name[source_names[i]] = i; // a later name wins
    std::string out;
    for (std::size_t t = 0; t < target_names.size(); ++t) {
        if (t) out.push_back(',');
        const auto hit = by_name.find(target_names[t]);
        // A value that is "$" with blanks around it is written as a plain "$"; any other value,
        // "*" included, is copied with its blanks.
        if (hit != by_name.end() && trim(values[hit->second]) != "$")
            out += values[hit->second];
        else
            out.push_back('$');
    }
    return out;
}

} // namespace schema_convert

namespace schema_mep {

// Besides giving the name, a result tells `plan_for` that this type was mapped to a general class.
std::optional<std::string_view> ifc2x3_type(std::string_view keyword) {
    return find(MEP_TO_2X3, keyword);
}

} // namespace schema_mep

namespace schema_renames {

// Brings either schema's list to the newer names: for IFCPERMIT both "PermitID" and
// "Identification" give "Identification", so the two compare equal.
std::string_view newer_name(std::string_view keyword, std::string_view name) {
    for (const AttributeRename& r : ATTRIBUTE_RENAMES)
        if (r.type == keyword && r.older == name) return r.newer;
    // Here the caller's own view comes back, so the result lives no longer than the text passed
    // in.
    return name;
}

} // namespace schema_renames

} // namespace tessik::exporter
