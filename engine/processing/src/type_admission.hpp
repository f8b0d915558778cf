// Admission of scanned records: which become product jobs, and the bookkeeping of type objects
// (which are assigned to occurrences by type relations, which representation maps mapped items
// use) from which the type-geometry plan makes one job per representation map left unmeshed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "job.hpp"
#include "scan.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/generated/schema.hpp"
#include "tessik/core/id_map.hpp"

namespace tessik::processing {

namespace discovery {

// The id that top-level attribute `index` refers to, when it is exactly one reference.
std::optional<std::uint32_t> record_ref_at(std::string_view record, std::size_t index);
// The references of top-level attribute `index`: a list's reference items in order (other items
// skipped), or the one reference; empty otherwise.
std::vector<std::uint32_t> record_refs_at(std::string_view record, std::size_t index);

} // namespace discovery

struct TypeObjectEntry {
    core::IfcType type{core::generated::schema::Variant::Unknown};
    std::size_t start = 0;
    std::size_t end = 0;
    std::uint32_t id = 0;
    // RepresentationMaps in record order; after planning, the maps to mesh.
    std::vector<std::uint32_t> maps;
};

struct TypeScan {
    std::vector<TypeObjectEntry> type_objects;
    core::IdSet mapping_sources;
    core::IdSet typed_types;
};

struct TypeGeometryPlan {
    std::vector<TypeObjectEntry> entries;

    static TypeGeometryPlan from_scan(TypeScan scan);
    // Drops the entries with maps to mesh whose record the decoder rejects (decoded uncached),
    // appending their ids to `rejected`.
    void retain_decodable_products(core::EntityDecoder& decoder,
                                   std::vector<std::uint32_t>& rejected);
};

namespace type_admission {

// Sorted ascending without duplicates.
std::vector<std::uint32_t> distinct(std::vector<std::uint32_t> ids);

struct AdmissionState {
    std::vector<EntityJob>& jobs;
    TypeScan& types;
    // Null unless output instancing is on.
    MappedItemUsage* usage;
};

// Admits one record (keyword K, id, span, the record's bytes).
void admit(std::string_view keyword, std::uint32_t id, std::size_t start, std::size_t end,
           std::string_view record, AdmissionState& state);

// The product job a record of this keyword would make, as `admit` makes it from the keyword
// alone: none for a keyword that admits no product, or only with its representation present.
std::optional<core::IfcType> product_type_of(std::string_view keyword);

// Runs the type-geometry plan after the last record: appends one job per map to mesh and
// returns the omitted type records.
std::vector<std::uint32_t> plan_type_geometry(TypeScan scan, core::EntityDecoder& decoder,
                                              std::vector<EntityJob>& jobs);

} // namespace type_admission
} // namespace tessik::processing
