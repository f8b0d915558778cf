// The records of failed or degraded boolean operations. Processors and the clipping service
// append them to lists they own; the router collects those lists and attributes them to products.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessik/geometry/exclusive_cell.hpp"

namespace tessik::geometry::router::diagnostics {

// One byte; the value is what the records store.
enum class BoolOp : std::uint8_t { DIFFERENCE = 0, UNION = 1, INTERSECTION = 2, UNKNOWN = 3 };

// "DIFFERENCE", "UNION", "INTERSECTION", "UNKNOWN".
std::string_view bool_op_name(BoolOp op);

// The sixteen kinds of failure, valued as the report's name table is indexed.
enum class BoolFailureKind : std::uint8_t {
    OperandTooLarge = 0,
    EmptyOperand = 1,
    DegenerateOperand = 2,
    NoBoundsOverlap = 3,
    KernelOutputInvalid = 4,
    SolidSolidDifferenceSkipped = 5,
    PolygonalBoundedHalfSpaceFallback = 6,
    CutterUnionUnavailable = 7,
    UnknownBooleanOperator = 8,
    OperandBudgetExhausted = 9,
    ManifoldOutputDegenerate = 10,
    KernelError = 11,
    DifferenceEmptiedHost = 12,
    UnsupportedOperand = 13,
    OpenTopologyRejected = 14,
    NonManifoldRejected = 15,
};

inline constexpr std::size_t BOOL_FAILURE_KIND_COUNT = 16;

// The key under which failures of each kind are counted, indexed by the kind's value.
inline constexpr std::array<std::string_view, BOOL_FAILURE_KIND_COUNT> BOOL_FAILURE_REASON_NAMES = {
    "OperandTooLarge",
    "EmptyOperand",
    "DegenerateOperand",
    "NoBoundsOverlap",
    "KernelOutputInvalid",
    "SolidSolidDifferenceSkipped",
    "PolygonalBoundedHalfSpaceFallback",
    "CutterUnionUnavailable",
    "UnknownBooleanOperator",
    "OperandBudgetExhausted",
    "ManifoldOutputDegenerate",
    "KernelError",
    "DifferenceEmptiedHost",
    "UnsupportedOperand",
    "OpenTopologyRejected",
    "NonManifoldRejected",
};

// True for the three kinds that carry a text.
constexpr bool carries_text(BoolFailureKind kind) {
    return kind == BoolFailureKind::UnknownBooleanOperator ||
           kind == BoolFailureKind::KernelError || kind == BoolFailureKind::UnsupportedOperand;
}

// What went wrong: a kind, and a text for the three kinds that carry one (empty otherwise).
class BoolFailureReason {
public:
    // A kind without text; a text kind built this way carries an empty text.
    BoolFailureReason(BoolFailureKind kind) : kind_(kind) {}

    static BoolFailureReason unknown_boolean_operator(std::string text) {
        return {BoolFailureKind::UnknownBooleanOperator, std::move(text)};
    }
    static BoolFailureReason kernel_error(std::string text) {
        return {BoolFailureKind::KernelError, std::move(text)};
    }
    static BoolFailureReason unsupported_operand(std::string text) {
        return {BoolFailureKind::UnsupportedOperand, std::move(text)};
    }

    BoolFailureKind kind() const { return kind_; }
    std::uint8_t value() const { return static_cast<std::uint8_t>(kind_); }
    const std::string& text() const { return text_; }
    // The counting key: the kind's name, without the text.
    std::string_view name() const { return BOOL_FAILURE_REASON_NAMES[value()]; }
    // The name, followed by the quoted text in parentheses for the kinds that carry one:
    // KernelError("open topology").
    std::string debug() const;

    bool operator==(const BoolFailureReason&) const = default;

private:
    BoolFailureReason(BoolFailureKind kind, std::string text)
        : kind_(kind), text_(std::move(text)) {}

    BoolFailureKind kind_;
    std::string text_;
};

// One failed or degraded boolean operation.
struct BoolFailure {
    BoolFailureReason reason;
    // Absent when recorded; the host's express id once the failure is attributed to a host.
    std::optional<std::uint32_t> attributed_id;
    BoolOp op = BoolOp::UNKNOWN;

    bool operator==(const BoolFailure&) const = default;
};

using BoolFailureList = ExclusiveCell<std::vector<BoolFailure>>;

// The box of a host: minimum then maximum corner.
struct HostBbox {
    std::array<float, 3> min{};
    std::array<float, 3> max{};
    bool operator==(const HostBbox&) const = default;
};

} // namespace tessik::geometry::router::diagnostics

namespace tessik::geometry {
using router::diagnostics::BoolFailure;
using router::diagnostics::BoolFailureKind;
using router::diagnostics::BoolFailureList;
using router::diagnostics::BoolFailureReason;
using router::diagnostics::BoolOp;
} // namespace tessik::geometry
