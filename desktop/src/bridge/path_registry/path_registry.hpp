// The paths the program may touch on behalf of a page. A page names files by path; a path
// reaches the file system only when the user picked it in a dialog, opened it, gave it at start
// (or to a second launch), or an opened setup file lists it. Bodies that take a path from a page
// ask allows() first.
//
// Paths are compared in canonical form (absolute, "." and ".." folded, symbolic links resolved
// as far as the path exists), so "a/../b", a link and a relative spelling of one file all match.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace quovix {

enum class PathSource {
    picked,      // chosen in a file dialog
    opened,      // opened by the user (drag and drop, open-with, the recent list)
    start,       // named on the command line or by a second launch
    setup_listed // listed by a setup file the user opened
};

class PathRegistry {
public:
    // Records `path`; a relative one is taken relative to `base` (the working directory of the
    // launch that named it, or the setup file's folder), else to the current directory. False
    // when the path cannot be made canonical (empty, say).
    bool record(const std::filesystem::path& path, PathSource source,
                const std::filesystem::path& base = {});
    // True when `path` is one that was recorded.
    bool allows(const std::filesystem::path& path) const;
    std::size_t size() const;
    void clear();

    // The process-wide registry the command bodies share.
    static PathRegistry& global();

private:
    mutable std::mutex mutex_;
    std::set<std::string> paths_; // canonical, in their native byte form
};

// The error a body answers for a path the registry does not allow, naming the path.
std::string path_not_allowed(const std::filesystem::path& path);

// `path` made canonical as the registry compares it; empty when it cannot be.
std::filesystem::path canonical_path(const std::filesystem::path& path,
                                     const std::filesystem::path& base = {});

} // namespace quovix
