/*
 * Checks a setup sent by a page, completes it and writes it to disk. The registered command
 * accepts the path and hands the parsed JSON to federation_write, which works on its own value:
 * prepare_setup validates it and fills in file sizes, add_relative_paths adds the way from the
 * setup's folder to a member file, and the result is serialised, parsed back and saved. A failure
 * ends the call with a text for the page, and writing comes last so that nothing reaches the disk
 * until the whole setup has passed.
 */
#include "state/panel_state/federation_write.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "state/save_file/save_file.hpp"
#include "state/native_federation/federation.hpp"
#include "state/panel_state/federation_read.hpp"
#include "state/panel_state/model_placement.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <span>
#include <system_error>
#include <vector>

namespace quovix::panel_state {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Changes A to Z alone and leaves other bytes, such as those of UTF-8 sequences, untouched
// whatever the locale. The length stays the same, so positions in the result also fit the original
// text.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    return ascii_lower(a) == ascii_lower(b);
}

const Json* member(const Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::string os_message(int error) {
    return std::generic_category().message(error);
}

// The size the file system reports for `path`, following links; any object with a status
// counts (a folder too).
std::expected<std::uint64_t, std::string> status_size(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(os_message(errno));
    return static_cast<std::uint64_t>(info.st_size);
}

// The path's components without repeated separators, "." and a trailing separator.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) {
        const std::string text = part.string();
        if (text.empty() || text == ".") continue;
        out.push_back(text);
    }
    return out;
}

// The target made absolute by text alone: "." goes, ".." and links stay.
std::optional<fs::path> textual_absolute(const fs::path& target) {
    // Dropping ".." by text could name another folder when the component before it is a link, so
    // it is left in place for the file system to follow. No path comes back when the working
    // directory is needed and cannot be read.
    std::error_code ec;
    fs::path full = target.is_absolute() ? target : fs::current_path(ec) / target;
    if (ec) return std::nullopt;
    fs::path out;
    for (const auto& part : full) {
        if (part == ".") continue;
        if (part.empty()) continue;
        out /= part;
    }
    return out;
}

} // namespace

std::string to_json_text(const SavedSetup& saved) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["path"] = saved.path;
    out["models"] = saved.models;
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The full suffix is tested before ".json", so a path that carries it comes back as it was.
// "plan.JSON" loses its last 5 characters and becomes "plan" with the suffix; "plan.txt" merely
// has it appended.
std::string setup_target(std::string_view path) {
    const std::string lower = ascii_lower(path);
    if (lower.size() >= SETUP_SUFFIX.size() && lower.ends_with(SETUP_SUFFIX))
        return std::string(path);
    if (lower.ends_with(".json"))
        return std::string(path.substr(0, path.size() - 5)) + std::string(SETUP_SUFFIX);
    return std::string(path) + std::string(SETUP_SUFFIX);
}

// Validates and edits `setup` in place. A failure part-way leaves the sizes written so far, so the
// caller has to discard the value then, as federation_write does. Models are checked in order and
// the first problem found gives the message.
std::expected<void, std::string> prepare_setup(Json& setup, const fs::path& folder) {
    const Json* kind = member(setup, "kind");
    if (!kind || !kind->is_string() || kind->get<std::string>() != native_federation::SETUP_KIND)
        return std::unexpected(std::string(NOT_A_FEDERATION_SETUP));
    // The version is the page's to choose: it is written as it came.
    Json* models = setup.contains("models") ? &setup["models"] : nullptr;
    if (!models || !models->is_array() || models->empty())
        return std::unexpected(std::string(NOTHING_TO_SAVE));
    for (Json& model : *models) {
        const Json* name = member(model, "name");
        if (!name || !name->is_string() || name->get_ref<const std::string&>().empty())
            return std::unexpected(std::string(UNNAMED_MODEL));
        const std::string model_name = name->get<std::string>();
        const Json* path = member(model, "path");
        if (!path || !path->is_string() || path->get_ref<const std::string&>().empty())
            return std::unexpected(model_name + std::string(NO_FILE_PATH));
        const std::string model_path = path->get<std::string>();
        // Comes before the size is asked for, so a member that is refused does not have its size
        // looked up.
        if (auto ok = setup_member_allowed(model_path, folder); !ok)
            return std::unexpected(ok.error());
        auto size = status_size(model_path);
        if (!size)
            return std::unexpected(model_name + ": " + model_path + " is not readable (" +
                                   size.error() + ")");
        model["sizeBytes"] = *size;
        if (model.contains("layers") && model["layers"].is_array()) {
            for (Json& layer : model["layers"]) {
                const Json* layer_path = member(layer, "path");
                if (!layer_path || !layer_path->is_string())
                    return std::unexpected(std::string(LAYERS_NEED_PATHS));
                const std::string file = layer_path->get<std::string>();
                if (auto ok = setup_member_allowed(file, folder); !ok)
                    return std::unexpected(ok.error());
                auto layer_size = status_size(file);
                if (!layer_size) return std::unexpected(layer_size.error());
                layer["sizeBytes"] = *layer_size;
            }
        }
        // An absent transform and an explicit null both mean none. Anything else has to parse and
        // also pass valid(), so a placement that is merely well formed is not enough.
        if (const Json* transform = member(model, "transform");
            transform && !transform->is_null()) {
            auto placement = placement_from_json(*transform);
            if (!placement) return std::unexpected(std::move(placement.error()));
            if (!placement->valid()) return std::unexpected(std::string(INVALID_SAVED_TRANSFORM));
        }
    }
    return {};
}

// Finds the steps from `base` to the entry's file by cutting off what both share. From /s/plans to
// /s/models/a.ifc the shared part is "/" and "s", one ".." leaves plans, and the result is
// "../models/a.ifc". resolve_setup_path tries this value first, which lets setup and models move
// together. Where no such route can be given the entry stays as it came.
void add_relative_paths(Json& entry, const fs::path& base) {
    if (!entry.is_object()) return;
    const Json* path_member = member(entry, "path");
    if (!path_member || !path_member->is_string()) return;
    const fs::path path(path_member->get<std::string>());
    if (!base.is_absolute() || !path.is_absolute()) return;
    const auto from = components(base);
    const auto to = components(path);
    // The root components: the root name where the platform has one, then the root directory.
    const std::size_t roots_from =
        (base.has_root_name() ? 1 : 0) + (base.has_root_directory() ? 1 : 0);
    const std::size_t roots_to =
        (path.has_root_name() ? 1 : 0) + (path.has_root_directory() ? 1 : 0);
    if (roots_from != roots_to || from.size() < roots_from || to.size() < roots_to) return;
    // Roots are compared without regard to case, as suits drive letters; with different roots no
    // relative path can lead across. Components after the root must match exactly.
    for (std::size_t i = 0; i < roots_from; ++i)
        if (!ascii_iequal(from[i], to[i])) return;
    // Each leftover component of the base costs one ".." step, a count that fails if the base
    // itself contains "..": /s/x/.. is /s, yet "x" and ".." would add two steps up.
    for (std::size_t i = roots_from; i < from.size(); ++i)
        if (from[i] == "..") return;
    std::size_t common = roots_from;
    while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
    std::vector<std::string> steps;
    for (std::size_t i = common; i < from.size(); ++i) steps.emplace_back("..");
    for (std::size_t i = common; i < to.size(); ++i) steps.push_back(to[i]);
    if (steps.empty()) return;
    std::string relative;
    for (const auto& step : steps) {
        if (!relative.empty()) relative += '/';
        relative += step;
    }
    entry["relativePath"] = relative;
}

std::expected<SavedSetup, std::string> federation_write(const std::string& path, Json setup) {
    const std::string target = setup_target(path);
    const auto absolute = textual_absolute(target);
    const std::optional<fs::path> base = absolute && absolute->has_parent_path()
                                             ? std::optional(absolute->parent_path())
                                             : std::nullopt;
    // Without an absolute base the members are still checked against the target's folder as typed,
    // but no relative paths are added.
    const fs::path folder = base ? *base : fs::path(target).parent_path();
    // Must run before the loop below, which relies on `models` being an array of objects.
    if (auto ok = prepare_setup(setup, folder); !ok) return std::unexpected(ok.error());
    if (base) {
        for (Json& model : setup["models"]) {
            add_relative_paths(model, *base);
            if (model.contains("layers") && model["layers"].is_array())
                for (Json& layer : model["layers"]) add_relative_paths(layer, *base);
        }
    }
    const std::uint64_t count = setup["models"].is_array() ? setup["models"].size() : 0;
    std::string text;
    try {
        // The strict handler throws on text that is not valid UTF-8. Replacing the bytes, as the
        // reply does, would save a path that names another file.
        text = setup.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    // What is written must open again: a setup the reader would refuse (a layer stack that is
    // no list, a layer without a name) is refused here, before anything reaches the disk.
    if (auto reread = native_federation::parse_federation(text); !reread)
        return std::unexpected(std::move(reread.error()));
    // A temporary of this call's own (process id and sequence number), flushed and renamed:
    // concurrent saves never write into one file, and the target is whole or untouched.
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (auto written = save_file::write_atomic(target, bytes); !written) {
        std::string reason = written.error();
        if (reason.starts_with(save_file::SAVE_ERROR_PREFIX))
            reason.erase(0, save_file::SAVE_ERROR_PREFIX.size());
        return std::unexpected("could not write " + target + ": " + reason);
    }
    // Reports the path actually written, which can differ from `path` by its suffix.
    return SavedSetup{target, count};
}

void register_federation_write(ipc::Dispatcher& dispatcher, std::function<void()> saved) {
    dispatcher.register_body(
        "federation_write",
        [saved = std::move(saved)](const ipc::Args& call,
                                   const ipc::CallContext&) -> ipc::BodyResult {
            const std::string& path = call.get<std::string>("path");
            auto& registry = PathRegistry::global();
            // The file written is the one setup_target names, so either spelling is accepted: the
            // one given or the one with the suffix.
            if (!registry.allows(path) && !registry.allows(setup_target(path)))
                return std::unexpected(path_not_allowed(path));
            Json setup = Json::parse(call.get<ipc::JsonArg>("setup").text, nullptr, false);
            if (setup.is_discarded()) return std::unexpected(std::string(NOT_A_FEDERATION_SETUP));
            auto written = federation_write(path, std::move(setup));
            if (!written) return std::unexpected(std::move(written.error()));
            // The callback may be empty; it runs after a successful write and before the reply is
            // built.
            if (saved) saved();
            return ipc::Reply::json(to_json_text(*written));
        });
}

} // namespace quovix::panel_state
