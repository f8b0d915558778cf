// The layout of the generated constant tables of one IFC type enumeration. The generator
// (tools/schema_gen) fills one `TypeTables` per enumeration; everything is indexed by variant
// number unless said otherwise, and nothing needs initialising at run time.
#pragma once

#include <cstdint>
#include <string_view>

#include "generated/ifc2x3/schema.hpp"
#include "generated/ifc4/schema.hpp"
#include "generated/ifc4x1/schema.hpp"
#include "generated/ifc4x2/schema.hpp"
#include <tessik/core/generated/schema.hpp>

namespace tessik::core::generated {

struct TypeTables {
    std::uint16_t count;
    // The minimal perfect hash: `buckets` pilots and `count` slots, each holding a variant.
    std::uint16_t buckets;
    // Texts outside these lengths are absent without hashing, which also keeps the hash's
    // word reads inside the text.
    std::uint8_t min_length;
    std::uint8_t max_length;
    const std::uint16_t* pilots;
    const std::uint16_t* slots;
    // Names of all variants, concatenated; the EXPRESS form (union only, else null) has the same
    // offsets and lengths as the upper-case form.
    const char* upper_names;
    const char* express_names;
    const std::uint16_t* name_offsets;
    const std::uint8_t* name_lengths;
    const std::uint32_t* ids;
    // detail::NO_TYPE for a root.
    const std::uint16_t* parents;
    const std::uint8_t* abstract;
    // A type's attributes are the run of `attribute_counts` entries from `attribute_offsets` in
    // the two parallel pools; runs overlap where one list is a prefix of another.
    const std::string_view* attribute_names;
    const std::uint8_t* attribute_flags;
    const std::uint16_t* attribute_offsets;
    const std::uint8_t* attribute_counts;
    // Union only (else null): the ids ascending and the variant of each.
    const std::uint32_t* sorted_ids;
    const std::uint16_t* sorted_id_types;
};

namespace schema {
// Bit 0: has geometry; bit 1: representation-less spatial container, as the generator derives
// them; the run-time classification must agree.
extern const std::uint8_t CLASSIFICATION_FLAGS[IFC4X3_TYPE_COUNT];
} // namespace schema

} // namespace tessik::core::generated
