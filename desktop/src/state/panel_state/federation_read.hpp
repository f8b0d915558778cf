// Federation setup files read back on this machine, and the paths the native layout opens at
// start.
//
// federation_read re-points every model and layer of a setup to a file that exists here
// (resolve_setup_path): a setup moved with its models, or saved on another system, still opens.
// Models found nowhere are listed by name; a layer found nowhere fails the read.
#pragma once

#include "state/panel_state/hub.hpp"
#include "state/panel_state/model_placement.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::panel_state {

inline constexpr std::string_view MISSING_LAYER = "Missing IFCX layer: ";

// True when `file`, with its links resolved, lies inside `folder` (links resolved too).
bool lies_within(const std::filesystem::path& file, const std::filesystem::path& folder);

// The refusal of a setup member outside the setup's folder that the user did not open.
std::string outside_setup_folder(const std::filesystem::path& file);

// A setup's member file may be read when the user opened it or it lies inside the setup's folder
// (absolute paths, ".." and links leading elsewhere are refused); the refusal names it.
std::expected<void, std::string> setup_member_allowed(const std::filesystem::path& file,
                                                      const std::filesystem::path& folder);

// A setup's members outside its folder that the user did not open, as a question lists them.
struct OutsideMembers {
    // Each resolved (links, "." and ".." followed: realpath), once, in the setup's order: what a
    // yes grants, exactly.
    std::vector<std::filesystem::path> found;
    // Those that do not resolve, as the setup names them: shown as missing, never granted.
    std::vector<std::filesystem::path> unresolved;
    bool empty() const { return found.empty() && unresolved.empty(); }
};

// Decides, for the setup file `setup`, whether its members outside the setup's folder that the
// user did not open (`members`) are opened with it: true opens `members.found`.
using OutsideConsent =
    std::function<bool(const std::string& setup, const OutsideMembers& members)>;

// The files among `files` that lie outside `folder` and that the registry does not allow yet.
OutsideMembers outside_members(const std::vector<std::filesystem::path>& files,
                               const std::filesystem::path& folder);

// Lets the setup open `outside.found`: nothing to let (none found; an unresolved member opens
// nothing, so is not asked about), or `consent` agreed, and exactly those are recorded as opened
// by the user (PathSource::opened). Without `consent`, or when it refuses:
// outside_setup_folder(the first found), and nothing is recorded.
std::expected<void, std::string> admit_outside_members(const std::string& setup,
                                                       const OutsideMembers& outside,
                                                       const OutsideConsent& consent);

struct FederationEntry {
    std::string path; // the file found
    std::string name;
    bool hidden = false;
    std::string tag;
    std::vector<IfcxLayer> layers; // each path the file found
    std::optional<Placement> transform;
};

struct FederationFile {
    std::vector<FederationEntry> models; // in the setup's order
    std::vector<std::string> missing;    // names of the models found nowhere
    std::vector<std::string> skipped;    // the reader's texts for models naming no file
};

// {"models": [{"path", "name", "hidden", "tag", "layers", "transform"}], "missing", "skipped"},
// compact, members in this order; "transform" null when there is none.
std::string to_json_text(const FederationFile& file);

// Reads the setup file at `path` and finds its files. The setup must be a path the registry
// allows (PathRegistry::global()); every model and layer file found is recorded there as listed
// by a setup, so the commands that read them accept them. Files found outside the setup's folder
// that the user did not open are put to `consent` once, after every file was found
// (admit_outside_members): only those it grants are recorded, and a model whose file or layer
// does not resolve is counted missing. Errors: path_not_allowed(path), "could not read PATH: REASON", the
// reader's errors, "Missing IFCX layer: NAME", and outside_setup_folder(FILE) for the first
// file outside the setup's folder when there is no consent.
std::expected<FederationFile, std::string> federation_read(const std::string& path,
                                                           const OutsideConsent& consent = {});

// A setup file's whole text. Opened without blocking and refused with "not a regular file"
// unless it is one (a folder: "Is a directory"), so a FIFO named as the setup cannot stall the
// reader; other failures are the system's message.
std::expected<std::string, std::string> read_setup_file(const std::string& path);
// read_setup_file with its failure as federation_read gives it: "could not read PATH: REASON".
std::expected<std::string, std::string> read_setup_text(const std::string& path);

// The file a setup's entry names on this machine, or nothing: the first existing regular file
// of base/relative (a relative `relative` only), `path` (absolute, or under base), base/name,
// base/(the last component of path), base/(what follows the last "/" or "\" of path). An empty
// base means the working directory.
std::optional<std::filesystem::path> resolve_setup_path(const std::optional<std::string>& relative,
                                                        const std::string& path,
                                                        const std::string& name,
                                                        const std::filesystem::path& base);
} // namespace quovix::panel_state
