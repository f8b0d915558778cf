// Writing models from disk as IFC files for the export panel: one model (`export_ifc_native`) or
// several merged (`export_ifc_merged_native`). Each reads its sources (only files the user
// opened), applies the model's edit log, runs the engine's STEP writer or merge, checks the
// outcome, asks where to save and writes the file atomically. Nothing is written before every
// check has passed, and the reply comes only after the write, so a failed or cancelled export
// leaves no file and an existing target as it was.
//
// Both block their worker while the save dialog is open: call them from a worker, never from the
// main thread.
#pragma once

#include "models/export_native/export_native.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quovix::shell {
class App;
}

namespace quovix::export_native {

inline constexpr std::string_view FILTERED_REFUSED =
    "Native filtered IFC export does not yet preserve inverse properties, quantities and spatial "
    "hierarchy. Use the bounded WebView route or export the whole source model; no artifact was "
    "saved.";
inline constexpr std::string_view CONVERSION_REFUSED =
    "IFC conversion cannot preserve all required data in the requested schema. Keep the source "
    "schema; no artifact was saved.";
inline constexpr std::string_view NOTHING_WRITTEN =
    "Nothing matched the current filter — the file would be empty.";
inline constexpr std::string_view TOO_FEW_MODELS = "merged export needs at least two models";
inline constexpr std::string_view UNIT_RESCALE_REQUIRED =
    "UNIT_RESCALE_REQUIRED: a model's length unit differs and normalize was asked for";
inline constexpr std::string_view IFC_EXPORT_FAILED_PREFIX = "IFC export failed: ";
// One model of a merged export: its source file, its model id and the express ids to include.
struct MergedInput {
    std::string path;
    std::string id;
    std::vector<std::uint32_t> included;
};

struct IfcExport {
    std::string path;
    std::string filename;
    std::vector<std::uint32_t> included;
    std::optional<std::string> model_id;
    std::optional<bool> apply_native_edits; // none: apply
    std::optional<std::string> schema;
    std::string description;
    std::string author;
    std::string organization;
    std::string application;
};

struct MergedIfcExport {
    std::vector<MergedInput> models;
    std::optional<bool> apply_native_edits; // none: apply
    std::string filename;
    std::optional<std::string> schema;
    std::string description;
    std::string application;
    std::string unit_reconciliation;
    std::string merge_sites;
    std::string merge_buildings;
    std::string merge_storeys;
    bool drop_empty_containers = false;
};

// The reply as JSON text with its keys in the page's order: path, bytes, total, written, ms.
std::expected<std::string, std::string> export_ifc_native(shell::App& app, IfcExport request);
// The reply as JSON text: path, bytes, models, written, federatedModelCount,
// droppedContainerCount, warnings, ms.
std::expected<std::string, std::string> export_ifc_merged_native(shell::App& app,
                                                                 MergedIfcExport request);

// The merge's model list: each model's id with its bytes, in order.
std::vector<std::pair<std::string, std::string>>
merge_from_paths(const std::vector<MergedInput>& models, std::vector<std::string> bytes);

// The merge option values the request's texts select (compared exactly, case included).
std::uint8_t unit_mode(std::string_view text);
std::uint8_t container_mode(std::string_view text); // sites and buildings
std::uint8_t storey_mode(std::string_view text);

} // namespace quovix::export_native
