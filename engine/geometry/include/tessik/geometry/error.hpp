// The one error type of the geometry library. It folds in the core reader's error and carries
// the plain failure messages of the triangulation, profile, extrusion and mesh code.
#pragma once

#include "tessik/core/error.hpp"
#include "tessik/core/resource_stop.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace tessik::geometry {

namespace representation {
class ShapeError;
}
namespace placement {
class PlacementError;
}

class Error {
public:
    struct Core {
        core::Error error;
        bool operator==(const Core&) const = default;
    };
    // The current work was stopped; never turned into a geometry failure.
    struct Stopped {
        core::ProgramStop stop;
        bool operator==(const Stopped&) const = default;
    };
    struct TriangulationFailed {
        std::string message;
        bool operator==(const TriangulationFailed&) const = default;
    };
    struct InvalidProfile {
        std::string message;
        bool operator==(const InvalidProfile&) const = default;
    };
    struct InvalidExtrusion {
        std::string message;
        bool operator==(const InvalidExtrusion&) const = default;
    };
    struct EmptyMesh {
        std::string message;
        bool operator==(const EmptyMesh&) const = default;
    };
    struct Geometry {
        std::string message;
        bool operator==(const Geometry&) const = default;
    };

    // Alternatives in kind order: the variant index is the kind's tag.
    using Kind = std::variant<Core, Stopped, TriangulationFailed, InvalidProfile, InvalidExtrusion,
                              EmptyMesh, Geometry>;

    template <class Alt>
    requires std::is_constructible_v<Kind, Alt&&> Error(Alt&& alt)
        : kind_(std::forward<Alt>(alt)) {}

    // Decoder failures reach geometry callers unchanged inside `Core`.
    Error(core::Error error) : kind_(Core{std::move(error)}) {}
    // The resource operations' stops.
    Error(core::ProgramStop stop) : kind_(Stopped{std::move(stop)}) {}
    // `ShapeError::Core` keeps its core error; every other kind becomes `Geometry` with its text.
    Error(const representation::ShapeError& error);
    // A stop stays `Stopped` and a core error `Core`; every other placement error becomes
    // `Geometry` with the placement error's text.
    Error(const placement::PlacementError& error);

    // The plain failure message used throughout the engine; the text is copied.
    static Error geometry(std::string_view message) { return Geometry{std::string(message)}; }
    static Error triangulation_failed(std::string message) {
        return TriangulationFailed{std::move(message)};
    }

    const Kind& kind() const { return kind_; }
    std::size_t tag() const { return kind_.index(); }
    // A stop is not a geometry failure; this is the one check callers use to tell the two apart.
    bool is_stop() const { return std::holds_alternative<Stopped>(kind_); }
    template <class Alt>
    bool is() const {
        return std::holds_alternative<Alt>(kind_);
    }
    template <class Alt>
    const Alt* get_if() const {
        return std::get_if<Alt>(&kind_);
    }

    // The display text: a fixed prefix per kind followed by the payload, no trailing punctuation.
    std::string message() const;

    bool operator==(const Error&) const = default;

private:
    Kind kind_;
};

template <class T>
using Result = std::expected<T, Error>;

} // namespace tessik::geometry
