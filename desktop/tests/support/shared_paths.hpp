// The folders the desktop tests read, as the test program's generated source names them for
// this build tree: the sample models beside the project (absent in a fresh clone without them)
// and the project's own sources.
#pragma once

#include <filesystem>

namespace tessik::test::paths {
extern const char* const shared_ifc_dir;
extern const char* const source_dir;
} // namespace tessik::test::paths

namespace quovix::test_support {

inline std::filesystem::path shared_ifc_dir() {
    return tessik::test::paths::shared_ifc_dir;
}
// The point-cloud samples beside the model samples (absent like them).
inline std::filesystem::path shared_pointcloud_dir() {
    return shared_ifc_dir().parent_path() / "pointclouds";
}
inline std::filesystem::path sample_house() {
    return shared_ifc_dir() / "real-models" / "IfcOpenHouse_IFC4.ifc";
}

} // namespace quovix::test_support
