// The error of the GLB export, with the display text the desktop program shows. Every text
// begins with an upper-case code, then ": " and a sentence. The STEP exports never use it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tessik::exporter::error {

struct NoRenderGeometry {};
struct TooLarge {
    std::uint64_t projected_bytes = 0;
};
struct SerializationFailed {
    std::string_view what; // a fixed text chosen where the error is raised
    std::string message;
};
struct MalformedMeshInput {
    std::string description;
};
struct UnsupportedOption {
    std::string_view option;   // fixed text
    std::string_view conflict; // fixed text
};
struct IncompleteAppearance {
    std::string description;
};

struct ExportError {
    std::variant<NoRenderGeometry, TooLarge, SerializationFailed, MalformedMeshInput,
                 UnsupportedOption, IncompleteAppearance>
        kind;

    // "NO_RENDER_GEOMETRY", "TOO_LARGE", ...
    std::string_view code() const;
    // The code, ": " and the sentence; no trailing line feed.
    std::string display() const;
};

} // namespace tessik::exporter::error

namespace tessik::exporter {
using error::ExportError;
} // namespace tessik::exporter
