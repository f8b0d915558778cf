/*
 * Reads a setup file and matches the models and layers it names with files on this machine.
 * federation_read drives the rest: it checks the path, reads and parses the text, resolves the
 * files, puts those outside the setup's folder to the consent callback, and at the end records the
 * remaining ones in the process-wide PathRegistry. The order matters, since a recorded file is one
 * that other commands accept, so files inside the folder are recorded when nothing can fail any
 * more. The membership checks also serve the writing side.
 */
#include "state/panel_state/federation_read.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "base/script_text/script_text.hpp"
#include "state/native_federation/federation.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace quovix::panel_state {
namespace {

namespace fs = std::filesystem;
using Ordered = nlohmann::ordered_json;

bool is_file(const fs::path& candidate) {
    std::error_code ec;
    return fs::is_regular_file(candidate, ec); // follows symbolic links
}

// The last component of `path`, or none when it ends in "..", is a root or is empty.
std::optional<fs::path> last_component(const fs::path& path) {
    // A trailing separator leaves filename() empty, so the loop steps up to the parent until a
    // name appears. The has_relative_path test ends it at a root: "/" has no relative part and is
    // its own parent, so the loop would not end otherwise.
    fs::path trimmed = path;
    while (!trimmed.empty() && !trimmed.has_filename() && trimmed.has_relative_path())
        trimmed = trimmed.parent_path(); // "a/b/" names b
    const fs::path name = trimmed.filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

Ordered entry_json(const FederationEntry& entry) {
    Ordered layers = Ordered::array();
    for (const auto& layer : entry.layers)
        layers.push_back(Ordered{{"id", layer.id},
                                 {"path", layer.path},
                                 {"name", layer.name},
                                 {"enabled", layer.enabled}});
    Ordered out = Ordered::object();
    out["path"] = entry.path;
    out["name"] = entry.name;
    out["hidden"] = entry.hidden;
    out["tag"] = entry.tag;
    out["layers"] = std::move(layers);
    out["transform"] = entry.transform ? placement_to_json(*entry.transform) : Ordered(nullptr);
    return out;
}

} // namespace

std::string to_json_text(const FederationFile& file) {
    Ordered models = Ordered::array();
    for (const auto& entry : file.models) models.push_back(entry_json(entry));
    Ordered out = Ordered::object();
    out["models"] = std::move(models);
    out["missing"] = file.missing;
    out["skipped"] = file.skipped;
    // Paths may hold bytes that are not UTF-8. With the replace handler dump writes U+FFFD for
    // them, where the default handler would throw.
    return out.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

// Compares whole components rather than text. For folder /a/b the file /a/b/x matches "/", "a" and
// "b" and is inside, while /a/bc/x fails at "b" against "bc", though its text starts alike. The
// folder is not inside itself, and a side that canonical_path leaves empty counts as outside.
bool lies_within(const fs::path& file, const fs::path& folder) {
    std::error_code ec;
    const fs::path where = folder.empty() ? fs::current_path(ec) : folder;
    if (ec) return false;
    const fs::path inner = canonical_path(file);
    const fs::path outer = canonical_path(where);
    if (inner.empty() || outer.empty()) return false;
    auto a = inner.begin();
    for (auto b = outer.begin(); b != outer.end(); ++b, ++a) {
        if (b->empty()) continue; // a trailing separator
        if (a == inner.end() || *a != *b) return false;
    }
    return a != inner.end();
}

std::string outside_setup_folder(const fs::path& file) {
    return "the setup names " + file.string() +
           ", which lies outside the setup's folder and was not opened in this session";
}

std::expected<void, std::string> setup_member_allowed(const fs::path& file,
                                                      const fs::path& folder) {
    if (PathRegistry::global().allows(file) || lies_within(file, folder)) return {};
    return std::unexpected(outside_setup_folder(file));
}

OutsideMembers outside_members(const std::vector<fs::path>& files, const fs::path& folder) {
    OutsideMembers outside;
    for (const fs::path& file : files) {
        if (PathRegistry::global().allows(file) || lies_within(file, folder)) continue;
        // Shown and granted as the file it is, not as the setup spells it ("sub/../../x").
        std::error_code ec;
        // canonical needs the file to exist, so one that vanished since it was found ends up in
        // the error branch.
        fs::path real = fs::canonical(file, ec);
        if (ec) {
            // Kept in the spelling received, because federation_read later looks its models and
            // layers up in this list by that same path.
            if (std::ranges::find(outside.unresolved, file) == outside.unresolved.end())
                outside.unresolved.push_back(file);
            continue;
        }
        // Two spellings can lead to one file: /s/../x and /s/sub/../../x both become /x when no
        // links are involved, and the question lists it once.
        if (std::ranges::find(outside.found, real) != outside.found.end()) continue;
        outside.found.push_back(std::move(real));
    }
    return outside;
}

std::expected<void, std::string> admit_outside_members(const std::string& setup,
                                                       const OutsideMembers& outside,
                                                       const OutsideConsent& consent) {
    if (outside.found.empty()) return {};
    // An empty std::function throws when called, so it is tested first and counts as a refusal.
    // The message names just the first file even when several were found.
    if (!consent || !consent(setup, outside))
        return std::unexpected(outside_setup_folder(outside.found.front()));
    // The user's yes counts as opening each file the question listed, and no other.
    for (const fs::path& file : outside.found)
        PathRegistry::global().record(file, PathSource::opened);
    return {};
}

// Tries one place after another and takes the first regular file. For path "C:\m\a.ifc", base /s
// and no relative path, a POSIX system tries /s/C:\m\a.ifc, then /s joined with the name, then the
// whole text again as the last component, and at last /s/a.ifc, cut after the final backslash.
std::optional<fs::path> resolve_setup_path(const std::optional<std::string>& relative,
                                           const std::string& path, const std::string& name,
                                           const fs::path& base) {
    if (relative && fs::path(*relative).is_relative())
        if (fs::path candidate = base / *relative; is_file(candidate)) return candidate;
    const fs::path saved(path);
    if (fs::path candidate = saved.is_absolute() ? saved : base / saved; is_file(candidate))
        return candidate;
    if (fs::path candidate = base / name; is_file(candidate)) return candidate;
    const auto last = last_component(saved);
    if (!last) return std::nullopt;
    if (fs::path candidate = base / *last; is_file(candidate)) return candidate;
    // A path saved under Windows is one component here: its last segment is after a "\".
    const auto cut = path.find_last_of("/\\");
    if (cut != std::string::npos)
        if (fs::path candidate = base / path.substr(cut + 1); is_file(candidate)) return candidate;
    return std::nullopt;
}

std::expected<FederationFile, std::string> federation_read(const std::string& path,
                                                           const OutsideConsent& consent) {
    auto& registry = PathRegistry::global();
    if (!registry.allows(path)) return std::unexpected(path_not_allowed(path));
    auto text = read_setup_text(path);
    if (!text) return std::unexpected(std::move(text.error()));
    auto parsed = native_federation::parse_federation(*text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));

    const fs::path base = fs::path(path).parent_path();
    FederationFile out;
    for (auto& model : parsed->models) {
        const auto found = resolve_setup_path(model.relative_path, model.path, model.name, base);
        if (!found) {
            out.missing.push_back(std::move(model.name));
            continue;
        }
        FederationEntry entry{
            found->string(), std::move(model.name), model.hidden, std::move(model.tag), {},
            model.placement};
        for (std::size_t i = 0; i < model.layers.size(); ++i) {
            auto& layer = model.layers[i];
            // The relative paths of layers sit in a separate list matched by position. It may be
            // shorter than the layers, and a layer past its end is resolved from its path and name
            // alone.
            const auto relative = i < model.layer_relative_paths.size()
                                      ? model.layer_relative_paths[i]
                                      : std::nullopt;
            const auto layer_file = resolve_setup_path(relative, layer.path, layer.name, base);
            // Ends the whole read, including the models already found; no member has been recorded
            // at this point.
            if (!layer_file) return std::unexpected(std::string(MISSING_LAYER) + layer.name);
            layer.path = layer_file->string();
            entry.layers.push_back(std::move(layer));
        }
        out.models.push_back(std::move(entry));
    }
    out.skipped = std::move(parsed->skipped);
    std::vector<fs::path> files;
    for (const auto& entry : out.models) {
        files.emplace_back(entry.path);
        for (const auto& layer : entry.layers) files.emplace_back(layer.path);
    }
    const OutsideMembers outside = outside_members(files, base);
    if (auto admitted = admit_outside_members(path, outside, consent); !admitted)
        return std::unexpected(std::move(admitted.error()));
    // A member that does not resolve opens nothing and is granted nothing.
    const auto unresolved = [&](const std::string& file) {
        return std::ranges::find(outside.unresolved, fs::path(file)) != outside.unresolved.end();
    };
    // One unresolved layer takes its whole model out. These names join out.missing behind those
    // found nowhere, so that list need not follow the setup's order.
    std::erase_if(out.models, [&](FederationEntry& entry) {
        const bool gone = unresolved(entry.path) ||
                          std::ranges::any_of(entry.layers, [&](const IfcxLayer& layer) {
                              return unresolved(layer.path);
                          });
        if (gone) out.missing.push_back(entry.name);
        return gone;
    });
    // Listed only once the whole read has succeeded: a failed read grants no file. What lies
    // outside the folder was granted above, by the user, or not at all.
    for (const auto& entry : out.models) {
        if (lies_within(entry.path, base)) registry.record(entry.path, PathSource::setup_listed);
        for (const auto& layer : entry.layers)
            if (lies_within(layer.path, base)) registry.record(layer.path, PathSource::setup_listed);
    }
    return out;
}

std::expected<std::string, std::string> read_setup_text(const std::string& path) {
    auto text = read_setup_file(path);
    if (!text) return std::unexpected("could not read " + path + ": " + text.error());
    return text;
}

std::expected<std::string, std::string> read_setup_file(const std::string& path) {
    const auto os_failure = [](int error) {
        return std::unexpected(std::generic_category().message(error));
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return os_failure(errno);
    struct stat info {};
    // Asks about the open descriptor, not the path, so the type checked belongs to the very file
    // that is read, even if the name is replaced meanwhile.
    if (::fstat(fd, &info) != 0) {
        // close may overwrite errno, so the value is kept before it.
        const int error = errno;
        ::close(fd);
        return os_failure(error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        // Opening a folder read-only succeeds, so it has to be caught here; EISDIR gives it the
        // system's usual message.
        if (S_ISDIR(info.st_mode)) return os_failure(EISDIR);
        return std::unexpected(std::string("not a regular file"));
    }
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        // read may deliver fewer bytes than asked for, so a short read is no sign of the end; only
        // 0 is.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return os_failure(error);
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

} // namespace quovix::panel_state
