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
// A setup must name a version this program writes or has written, list at least one model, and
// name every model: the page reads setups by the same rule, so one file never opens in one
// place and not in the other.
inline constexpr std::string_view UNSUPPORTED_VERSION = "unsupported federation setup version";
inline constexpr std::string_view EMPTY_FEDERATION = "the federation has no models";
inline constexpr std::string_view UNNAMED_MODEL_IN_SETUP =
    "a model without a name cannot be opened";
inline constexpr int OLDEST_VERSION = 1;
inline constexpr int NEWEST_VERSION = 5;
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

// True when `version` (a setup's "version" member, null when absent) is a number equal to one
// of OLDEST_VERSION..NEWEST_VERSION.
bool supported_version(const nlohmann::json* version);

// Reads a setup file's text. Any object in it that names a member twice is refused.
std::expected<ParsedFederation, std::string> parse_federation(std::string_view text);

} // namespace quovix::native_federation
