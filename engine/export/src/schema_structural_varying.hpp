// Structural actions whose load varies along a curve or over a surface. IFC2X3 writes them as
// dedicated varying-action records (first load, further loads, the shape aspect of the load
// locations); IFC4 as a curve or surface action whose applied load is a load configuration
// listing the loads. A scan of the source chooses the actions that convert cleanly; the rewrite
// then turns each chosen record into the other form while the records are written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessik/core/id_map.hpp"

namespace tessik::exporter::schema_structural_varying {

// One family of varying actions: linear (along a curve) or planar (over a surface).
struct Kind {
    std::string_view varying_type;
    std::string_view action_type;
    std::string_view force_type;
    std::string_view temperature_type;
    std::span<const std::string_view> predefined_types;
    std::size_t min_loads = 0;
};

const Kind& linear_kind();
const Kind& planar_kind();

// True when the export's record index holds this very record (id, start offset): the last
// record of its id.
using IndexTest = std::function<bool(std::uint32_t id, std::size_t start)>;

// What one scan gathers from the source.
struct Source {
    struct Action {
        const Kind* kind = nullptr;
        std::uint32_t id = 0;
        std::vector<std::string> slots;
    };
    struct Aspect {
        std::uint32_t id = 0;
        std::optional<std::size_t> representations; // items of ShapeRepresentations
    };
    std::vector<Action> actions;              // file order
    core::IdMap<std::vector<Aspect>> aspects; // product definition shape -> its aspects
    core::IdMap<std::string> loads;           // id -> upper-case load type
    core::IdMap<std::vector<std::uint32_t>> configurations; // id -> Values

    // The single shape aspect of the representation when the loads can be placed on it: one
    // location per load, at least the kind's minimum, all loads of one force or temperature type.
    std::optional<std::uint32_t> convertible(const Kind& kind, std::string_view representation,
                                             std::span<const std::uint32_t> loads, bool prescribed,
                                             std::uint32_t aspect) const;
};

struct ToIfc4 {
    const Kind* kind = nullptr;
    std::vector<std::uint32_t> loads; // AppliedLoad, then SubsequentAppliedLoads
    std::uint32_t configuration = 0;  // id of the new load configuration
};

struct ToIfc2x3 {
    const Kind* kind = nullptr;
    std::vector<std::uint32_t> loads; // the configuration's Values
    std::uint32_t aspect = 0;
};

struct Rewrite {
    std::string body; // type name and parenthesised attributes, without head or ";"
    std::vector<std::string> messages;
};

struct StructuralVarying {
    core::IdMap<ToIfc4> to_ifc4;
    core::IdMap<ToIfc2x3> to_ifc2x3;
    // Configurations only converted actions refer to: left out of an IFC2X3 output.
    core::IdSet dropped_configurations;
    // New configuration records by id, written after the last source record.
    std::map<std::uint32_t, std::string> pending_records;

    // An IFC2X3 source bound for IFC4. Each chosen action, in ascending id order, takes the
    // counter's value as its configuration id; an empty counter leaves the rest unconverted.
    static StructuralVarying scan_ifc2x3(std::string_view source, const IndexTest& indexed,
                                         std::optional<std::uint32_t>& fresh_ids);
    // An IFC4 source bound for IFC2X3.
    static StructuralVarying scan_ifc4(std::string_view source, const IndexTest& indexed);

    // The new body of a chosen action and the messages to count; nothing for any other record.
    std::optional<Rewrite> rewrite(std::uint32_t id, std::string_view type,
                                   std::span<const std::string> attributes);
};

// AppliedLoad followed by SubsequentAppliedLoads of an IFC2X3 varying action (14 attributes).
std::optional<std::vector<std::uint32_t>> varying_loads(std::span<const std::string> attributes);
// The ids of the list the text begins with; nothing when any item is not a reference.
std::optional<std::vector<std::uint32_t>> refs(std::string_view text);
// The attribute texts of the record at [start, end) of the source.
std::optional<std::vector<std::string>> record(std::string_view source, std::size_t start,
                                               std::size_t end);

} // namespace tessik::exporter::schema_structural_varying
