// The less common model formats opened as a user meets them in native renderer mode: an IFCX
// document with geometry and inherited properties, an IFCZIP archive with a non-ASCII name and
// its IFC file in a folder, added beside it, an unreadable IFCX refused without touching the
// project, a removal, and an IFCX point cloud counted in the status bar.
#pragma once

#include "app/native_feedback/driver.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace quovix::native_feedback {

inline constexpr std::string_view FORMATS_DIR_REQUIRED = "Format test artifact directory required";
inline constexpr std::string_view FORMAT_BODY_KEY = "feedback.formatBody";

CheckResult open_formats_smoke(shell::App& app);

namespace open_formats {

// The archive's name: six Cyrillic letters, then the extension.
inline constexpr std::string_view ARCHIVE_NAME = "Модель.ifczip";
inline constexpr std::string_view ARCHIVE_ENTRY = "nested/model.ifc";

// A ZIP archive at `path` (made or truncated) whose one entry `entry` holds `bytes`; the file
// system's or the ZIP writer's text on failure.
CheckResult write_zip(const std::filesystem::path& path, std::string_view entry,
                      std::string_view bytes);

// An IFCX overlay with no geometry (94 bytes, keys in the order written).
std::string invalid_ifcx();
// Three points, red, green and blue, as compact JSON with sorted keys.
std::string points_ifcx();

// The status bar's point count: a 3, white space, then "points" or "puntos" in any case.
std::string point_count_condition();

} // namespace open_formats
} // namespace quovix::native_feedback
