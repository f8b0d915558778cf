// The front end's edit log of one model, read strictly from its JSON text: the ordered
// mutations, the entities they created and the georeferencing edits. Edit values stay JSON
// values; what they mean as numbers and texts is decided where they are used.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tessik/export/step.hpp"

namespace tessik::exporter::step_log {

struct JsonMember;

// A JSON value that owns its children. Integers are kept exactly when they fit 64 bits
// (unsigned first, negative ones signed); every other number is the correctly rounded double.
struct JsonValue {
    using Array = std::vector<JsonValue>;
    // Sorted by key in ascending byte order, each key once.
    using Object = std::vector<JsonMember>;
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
                 Object>
        v;

    bool is_null() const { return std::holds_alternative<std::monostate>(v); }
    const std::string* as_string() const { return std::get_if<std::string>(&v); }
    const Array* as_array() const { return std::get_if<Array>(&v); }
    const Object* as_object() const { return std::get_if<Object>(&v); }
    // The value held under `key` when this is an object that has it.
    const JsonValue* find(std::string_view key) const;

    bool operator==(const JsonValue&) const;
};

struct JsonMember {
    std::string key;
    JsonValue value;
    bool operator==(const JsonMember&) const = default;
};

// The kinds of edit, in the order the log's vocabulary lists them; any other "type" text is
// `Unrecognised`, and the log still reads.
enum class MutationKind : std::uint8_t {
    CreateProperty,
    UpdateProperty,
    DeleteProperty,
    CreatePropertySet,
    DeletePropertySet,
    CreateQuantity,
    UpdateQuantity,
    DeleteQuantity,
    DeleteQuantitySet,
    UpdateAttribute,
    UpdatePositionalAttribute,
    UpdateEntityType,
    CreateEntity,
    DeleteEntity,
    Unrecognised,
};

// The log's own name of a kind ("CREATE_PROPERTY", ...); empty for `Unrecognised`.
std::string_view kind_name(MutationKind kind);
// The kind a "type" text names, compared exactly.
MutationKind kind_from_name(std::string_view name);

struct LogMutation {
    std::string id;
    MutationKind kind = MutationKind::Unrecognised;
    double timestamp = 0.0;
    std::string model_id;
    std::uint32_t entity_id = 0;
    std::optional<std::string> pset_name;
    std::optional<std::string> prop_name;
    // Absent key: none; null: a present null value.
    std::optional<JsonValue> old_value;
    std::optional<JsonValue> new_value;
    std::optional<double> value_type;
    std::optional<double> quantity_type;
    std::optional<std::string> unit;
    std::optional<std::string> attribute_name;
    std::optional<std::string> entity_type;
    std::optional<std::string> predefined_type;
};

struct LogReadError {
    std::string message;
};

struct LogNewEntity {
    std::uint32_t express_id = 0;
    std::string type;
    std::vector<JsonValue> attributes;

    // Reads each element of a JSON array as a created entity; the messages carry no position.
    static std::expected<std::vector<LogNewEntity>, LogReadError>
    list_from_value(const JsonValue& value);
};

struct GeorefMutations {
    std::optional<JsonValue::Object> projected_crs;
    std::optional<JsonValue::Object> map_conversion;
    std::vector<std::uint32_t> source_crs;
};

struct MutationLog {
    std::string model_id;
    std::vector<LogMutation> mutations;
    std::optional<double> exported_at;
    std::vector<LogNewEntity> new_entities;
    std::optional<GeorefMutations> georef_mutations;

    // The whole text as one log, or the first error with " at line L column C" appended.
    static std::expected<MutationLog, LogReadError> from_json(std::string_view text);
    // A log of just these mutations: no model id, no export time, nothing created, no
    // georeferencing edits.
    static MutationLog from_mutations(std::vector<LogMutation> mutations);

    // True when exporting this log would change nothing.
    bool is_empty() const {
        return mutations.empty() && new_entities.empty() && !georef_mutations.has_value();
    }
};

// What an edited export did. The six counters from `non_numeric_reals` to
// `enum_values_refused` count data the output lost; callers refuse the file when one is not 0.
struct LogExportStats {
    std::vector<std::string> warnings;
    std::uint64_t records_written = 0;
    std::uint64_t source_records = 0;
    std::uint64_t records_added = 0;
    std::uint64_t entities_modified = 0;
    std::uint64_t non_numeric_reals = 0;
    std::uint64_t missing_owner_histories = 0;
    std::uint64_t ifc2x3_required_gaps = 0;
    std::uint64_t ifc4_required_gaps = 0;
    std::uint64_t enum_values_lost = 0;
    std::uint64_t enum_values_refused = 0;
    std::uint64_t values_without_a_name = 0;
    std::uint64_t repeated_records = 0;
};

struct LogExport {
    std::string output;
    LogExportStats stats;
};

// The source file with the log's edits applied: every source record written unchanged,
// rewritten or withheld, and the records the edits need appended above the highest id. The
// options give the header texts and the target schema; their own edit lists and subsets are
// refused. Errors are `InvalidData` with a message that starts "export_step_with_log: ".
std::expected<LogExport, IoError> export_step_with_log(std::string_view source,
                                                       const step::StepOptions& options,
                                                       const MutationLog& log);

// One JSON document as a held value, by the same rules and messages as the log reader.
std::expected<JsonValue, LogReadError> parse_json(std::string_view text);

} // namespace tessik::exporter::step_log
