// Plain STEP export of one model: the whole file or the records some roots need, with
// attribute, property and copy-on-write edits, in its own or another IFC schema. The caller
// passes the whole source file and gets the whole output back; nothing here touches a file,
// the clock or the environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessik::exporter {

// The only failure of the STEP writers: the output sink failed, or the data cannot be written
// in the asked schema (`InvalidData`, with the reason as message).
struct IoError {
    enum class Kind : std::uint8_t { Other, InvalidData };
    Kind kind = Kind::Other;
    std::string message;
    bool operator==(const IoError&) const = default;
};

} // namespace tessik::exporter

namespace tessik::exporter::step {

// Replace one top-level attribute slot (0-based) of a record by a STEP value text.
struct AttributeMutation {
    std::uint32_t entity = 0;
    std::size_t attribute = 0;
    std::string value;
};

// Add one single-value property to an object, through a new property set per (object, set).
struct PropMutation {
    std::uint32_t entity = 0;
    std::string pset;
    std::string property;
    std::string value; // a complete STEP value, written as the nominal value
};

// An edit of a record several owners share, meant for one of them: that owner gets its own
// edited copy at a fresh id, and the others keep the original.
struct CopyOnWriteMutation {
    std::uint32_t property = 0;
    std::uint32_t owner = 0;
    std::size_t property_attribute = 0;
    std::size_t owner_attribute = 0;
    std::string value;
};

struct StepOptions {
    std::vector<AttributeMutation> attribute_mutations;
    std::vector<PropMutation> property_mutations;
    std::vector<CopyOnWriteMutation> copy_on_write;
    // Target schema label; absent keeps the source's.
    std::optional<std::string> schema;
    // Present: only what these ids reach is written (an empty list writes no record).
    std::optional<std::vector<std::uint32_t>> roots;
    // Header texts.
    std::optional<std::string> description;
    std::optional<std::string> author;
    std::optional<std::string> organization;
    std::optional<std::string> application;
    std::optional<std::string> file_name;
    std::optional<std::string> timestamp;
};

struct StepExportStats {
    std::uint64_t records_in_source = 0;
    std::uint64_t records_written = 0;
    std::uint64_t copy_on_write_skipped = 0;
    std::uint64_t oversized_references = 0;
    std::uint64_t attribute_edits_failed = 0;
    std::uint64_t owner_history_unset = 0;
    std::uint64_t required_slots_unset = 0;
    std::uint64_t ifc4_unset_slots = 0;
    std::uint64_t enum_values_lost = 0;
    std::uint64_t enum_values_refused = 0;
    std::uint64_t dropped_values = 0;
    std::uint64_t property_edits_skipped = 0;
    std::uint64_t duplicate_ids = 0;
    bool operator==(const StepExportStats&) const = default;
};

struct StepExport {
    std::string output;
    StepExportStats stats;
};

struct StepDiagnostics {
    std::string output;
    StepExportStats stats;
    std::vector<std::string> warnings;
};

std::expected<StepDiagnostics, IoError> export_step_with_diagnostics(std::string_view source,
                                                                     const StepOptions& options);
// As above, the warnings dropped.
std::expected<StepExport, IoError> export_step_with_stats(std::string_view source,
                                                          const StepOptions& options);

} // namespace tessik::exporter::step
