/*
 * Builds the paths of the test documents from the executable's own location or from a source
 * folder fixed at build time; neither function opens a file.
 */
#include "models/native_files/test_documents.hpp"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#ifndef QUOVIX_DESKTOP_SOURCE_DIR
#error "QUOVIX_DESKTOP_SOURCE_DIR names the desktop sources' folder (desktop/CMakeLists.txt)"
#endif

namespace quovix::native_files {
namespace {

namespace fs = std::filesystem;

fs::path source_dir() {
    return fs::path(QUOVIX_DESKTOP_SOURCE_DIR);
}

} // namespace

std::string release_fixture_path() {
    std::error_code ec;
    // The link names the running executable whatever the working directory is. If it cannot be
    // read, the source tree's path is used.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = exe.parent_path() / "testdata" / "native-release.ifc";
        if (fs::is_regular_file(beside, ec)) return beside.string();
    }
    return (source_dir() / ".." / "testdata" / "native-release.ifc").string();
}

std::string ifcx_fixture_path() {
    return (source_dir() / ".." / "testdata" / "native-ifcx.ifcx").string();
}

} // namespace quovix::native_files
