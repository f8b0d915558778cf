// The reader of federation setup files: which models form a federation and how each is shown.
// A pure function over the file's text; finding the files again is panel_state's
// (resolve_setup_path).
#pragma once

#include "state/panel_state/hub.hpp"
#include "state/panel_state/model_placement.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_federation {

inline constexpr std::string_view SETUP_KIND = "quovix.federation-setup";

// Whole-file errors.
inline constexpr std::string_view NOT_JSON = "not valid JSON: ";
inline constexpr std::string_view NOT_A_SETUP = "not an quovix.federation-setup file";
inline constexpr std::string_view NO_MODELS = "the file has no models array";
inline constexpr std::string_view INVALID_LAYERS = "Invalid IFCX layer stack";
inline constexpr std::string_view LAYER_NAME_MISSING = "Layer name missing";
inline constexpr std::string_view INVALID_TRANSFORM = "Invalid federation transform";
// The name of a model that names none (any string counts, also an empty one). The page's
// reader is stricter (a version 1 to 5, at least one model, every model named): it refuses
// what it cannot show in its panel, while this reader opens whatever it can find the files of.
inline constexpr std::string_view UNNAMED = "<unnamed>";
// Appended to a model's name when it names no file this reader can open.
inline constexpr std::string_view NO_CONTENT_KEY =
    ": no native content key (loaded from a source this renderer cannot read)";

struct FedModel {
    std::optional<panel_state::Placement> placement;
    std::string name;
    std::string path; // as saved: absolute, relative, or the path of a native content key
    std::string tag;  // white space folded to single spaces, at most 24 characters
    std::vector<panel_state::IfcxLayer> layers;
    std::vector<std::optional<std::string>> layer_relative_paths; // one per saved layer
    std::optional<std::string> relative_path;
    std::int64_t order = 0;
    std::uint64_t size_bytes = 0;
    bool hidden = false;
};

struct ParsedFederation {
    std::vector<FedModel> models;     // by order; equal orders keep their file order
    std::vector<std::string> skipped; // "<name>: no native content key (...)"
};

// Reads a setup file's text. Any object in it that names a member twice is refused.
std::expected<ParsedFederation, std::string> parse_federation(std::string_view text);

} // namespace quovix::native_federation
