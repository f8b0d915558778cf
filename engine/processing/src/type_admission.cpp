/*
 * Sorts scanned records by keyword into product jobs, bookkeeping entries or nothing, then turns
 * the bookkeeping into jobs for representation maps that no mapped item uses. `admit` takes one
 * record at a time and adds to the shared state; `plan_type_geometry` must wait for the last
 * record, because a type relation or mapped item can follow the type object it affects. The
 * discovery helpers read single attributes straight from the record's bytes, and the decoder is
 * called just for type records that still have maps to mesh.
 */
#include "type_admission.hpp"

#include <algorithm>

#include "tessik/core/parser/record.hpp"
#include "tessik/core/parser/scanner/scanner_attributes.hpp"
#include "tessik/core/schema_helpers.hpp"

namespace tessik::processing {

namespace discovery {

namespace items = core::parser::scanner::scanner_attributes;

namespace {

// The top-level attribute `index` of a record, read in place; absent past the last one or
// when the record's list does not close.
std::optional<std::string_view> attribute_at(std::string_view record, std::size_t index) {
    auto list = items::StepListItems::of_record(record);
    if (!list) return std::nullopt;
    for (std::size_t i = 0;; ++i) {
        auto item = list->next();
        if (!item) return std::nullopt;
        if (i == index) return item;
    }
}

} // namespace

std::optional<std::uint32_t> record_ref_at(std::string_view record, std::size_t index) {
    // A miss here is not final: a record that does not parse, or shows no reference at `index`,
    // gets a second try through the list walk below.
    if (auto view = core::parser::StepRecord::parse(record))
        if (auto id = view->ref_at(index)) return id;
    auto attribute = attribute_at(record, index);
    if (!attribute) return std::nullopt;
    return core::parser::record::parse_ref(*attribute);
}

std::vector<std::uint32_t> record_refs_at(std::string_view record, std::size_t index) {
    std::vector<std::uint32_t> out;
    auto attribute = attribute_at(record, index);
    if (!attribute) return out;
    if (auto one = core::parser::record::parse_ref(*attribute)) {
        out.push_back(*one);
        return out;
    }
    // `front()` needs a non-empty view, so emptiness is tested first. An unset attribute, `$`,
    // ends here with no ids.
    if (attribute->empty() || attribute->front() != '(') return out;
    auto list = items::StepListItems::of_list(*attribute);
    if (!list) return out;
    while (auto item = list->next())
        if (auto id = core::parser::record::parse_ref(*item)) out.push_back(*id);
    return out;
}

} // namespace discovery

TypeGeometryPlan TypeGeometryPlan::from_scan(TypeScan scan) {
    TypeGeometryPlan plan;
    plan.entries = std::move(scan.type_objects);
    for (TypeObjectEntry& entry : plan.entries) {
        // An assigned type loses all its maps but keeps its entry. With typed_types {50} and
        // mapping_sources {7}, entry 50 ends with no maps, while unassigned entry 60 with maps {7,
        // 8} keeps {8}.
        if (scan.typed_types.contains(entry.id)) {
            entry.maps.clear();
            continue;
        }
        std::erase_if(entry.maps,
                      [&](std::uint32_t map) { return scan.mapping_sources.contains(map); });
    }
    return plan;
}

void TypeGeometryPlan::retain_decodable_products(core::EntityDecoder& decoder,
                                                 std::vector<std::uint32_t>& rejected) {
    std::erase_if(entries, [&](const TypeObjectEntry& entry) {
        // Entries with nothing to mesh stay without being decoded, so a bad record among them is
        // not reported as rejected.
        if (entry.maps.empty()) return false;
        if (decoder.decode_at_uncached(entry.start, entry.end)) return false;
        rejected.push_back(entry.id);
        return true;
    });
}

namespace type_admission {

std::vector<std::uint32_t> distinct(std::vector<std::uint32_t> ids) {
    // `std::unique` merges neighbours only, hence the sort: {9, 4, 9} becomes {4, 9, 9}, then {4,
    // 9}.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

namespace {

struct KeywordClass {
    bool has_geometry = false;
    bool container = false;
};

KeywordClass classify_keyword(std::string_view upper) {
    const auto& table = core::schema_helpers::classifications();
    // The table's answer is final for a keyword it holds; an empty table or an absent keyword
    // falls through to the computed predicates.
    if (!table.empty()) {
        auto it = table.find(upper);
        if (it != table.end())
            return {it->second.has_geometry, it->second.is_representationless_spatial_container};
    }
    if (core::schema_helpers::compute_has_geometry(upper)) return {true, false};
    return {false, core::schema_helpers::compute_is_representationless_spatial_container(upper)};
}

bool equals_ascii_upper(std::string_view upper, std::string_view name) {
    return upper == name;
}

} // namespace

std::optional<core::IfcType> product_type_of(std::string_view keyword) {
    const auto upper_name = core::schema_helpers::normalise_uppercase(keyword);
    if (!classify_keyword(upper_name.view()).has_geometry) return std::nullopt;
    core::IfcType type = core::IfcType::from_str(upper_name.view());
    if (type.unknown()) return std::nullopt;
    return type;
}

void admit(std::string_view keyword, std::uint32_t id, std::size_t start, std::size_t end,
           std::string_view record, AdmissionState& state) {
    const auto upper_name = core::schema_helpers::normalise_uppercase(keyword);
    const std::string_view upper = upper_name.view();
    const KeywordClass k = classify_keyword(upper);
    // Indices count from zero, so 6 is the seventh attribute, a product's Representation. A
    // container without one goes on to the checks below and makes no product job.
    if (k.has_geometry ||
        (k.container &&
         core::parser::scanner::scanner_attributes::nth_attribute_is_present(record, 6))) {
        core::IfcType type = core::IfcType::from_str(upper);
        if (type.unknown()) return;
        state.jobs.push_back(EntityJob::product(std::move(type), id, start, end));
        return;
    }
    if (equals_ascii_upper(upper, "IFCRELDEFINESBYTYPE")) {
        if (auto t = discovery::record_ref_at(record, 5)) state.types.typed_types.insert(*t);
        return;
    }
    if (equals_ascii_upper(upper, "IFCMAPPEDITEM")) {
        if (auto source = discovery::record_ref_at(record, 0)) {
            state.types.mapping_sources.insert(*source);
            if (state.usage) {
                // The pair holds the use count and the lowest item id: items 90 and then 70 on one
                // source give {1, 90}, then {2, 70}. Taking the minimum keeps the result
                // independent of record order.
                auto [it, fresh] = state.usage->try_emplace(*source, 1u, id);
                if (!fresh) {
                    ++it->second.first;
                    it->second.second = std::min(it->second.second, id);
                }
            }
        }
        return;
    }
    if (auto type = core::schema_helpers::type_product_ifc_type(upper)) {
        std::vector<std::uint32_t> maps = discovery::record_refs_at(record, 6);
        if (maps.empty()) return;
        state.types.type_objects.push_back({std::move(*type), start, end, id, std::move(maps)});
    }
}

std::vector<std::uint32_t> plan_type_geometry(TypeScan scan, core::EntityDecoder& decoder,
                                              std::vector<EntityJob>& jobs) {
    TypeGeometryPlan plan = TypeGeometryPlan::from_scan(std::move(scan));
    std::vector<std::uint32_t> rejected;
    plan.retain_decodable_products(decoder, rejected);
    // Rejected entries are already gone, so they make no jobs. A type with two maps left makes two
    // jobs with the same id and span.
    for (const TypeObjectEntry& entry : plan.entries)
        for (std::uint32_t map : entry.maps)
            jobs.push_back(
                EntityJob::type_geometry(entry.type, entry.id, entry.start, entry.end, map));
    return distinct(std::move(rejected));
}

} // namespace type_admission
} // namespace tessik::processing
