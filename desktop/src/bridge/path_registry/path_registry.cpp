/*
 * Keeps a set of canonical path strings and answers whether a given path is in it. record() and
 * allows() both go through canonical_path, so two spellings of one file meet in the same string;
 * an empty result means failure and is neither stored nor allowed. The mutex guards the set alone,
 * and the file system is asked before it is taken.
 */
#include "bridge/path_registry/path_registry.hpp"

#include <system_error>

namespace quovix {

std::filesystem::path canonical_path(const std::filesystem::path& path,
                                     const std::filesystem::path& base) {
    if (path.empty()) return {};
    std::error_code ec;
    std::filesystem::path full = path;
    if (full.is_relative()) {
        std::filesystem::path root = base.empty() ? std::filesystem::current_path(ec) : base;
        if (ec) return {};
        // With base /work, the path models/../a.ifc ends up as /work/a.ifc when no link is
        // involved.
        full = root / path;
    }
    // weakly_canonical resolves what exists and folds the rest, so a setup may list a file that
    // is yet to be written.
    auto out = std::filesystem::weakly_canonical(full, ec);
    if (ec) return {};
    return out;
}

// The source is not kept, and recording a path again still answers true.
bool PathRegistry::record(const std::filesystem::path& path, PathSource,
                          const std::filesystem::path& base) {
    auto canon = canonical_path(path, base);
    if (canon.empty()) return false;
    std::lock_guard lock(mutex_);
    paths_.insert(canon.native());
    return true;
}

bool PathRegistry::allows(const std::filesystem::path& path) const {
    auto canon = canonical_path(path);
    if (canon.empty()) return false;
    std::lock_guard lock(mutex_);
    return paths_.contains(canon.native());
}

std::size_t PathRegistry::size() const {
    std::lock_guard lock(mutex_);
    return paths_.size();
}

void PathRegistry::clear() {
    std::lock_guard lock(mutex_);
    paths_.clear();
}

std::string path_not_allowed(const std::filesystem::path& path) {
    return "file access refused: " + path.string() +
           " was not opened, picked or listed by an opened setup in this session";
}

PathRegistry& PathRegistry::global() {
    static PathRegistry registry;
    return registry;
}

} // namespace quovix
