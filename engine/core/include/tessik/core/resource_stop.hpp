// Why a run of work stopped: cancelled, or refused by a resource account. The geometry engine's
// error types carry a `ProgramStop` and show it with `message()`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tessik::core::resource_stop {

// The resource a refusal is about. Variant order is part of the contract.
enum class Dimension : std::uint8_t {
    Work = 0,
    CopyBytes = 1,
    OutputBytes = 2,
    Occurrences = 3,
    LiveBytes = 4,
    Representation = 5,
    Coverage = 6,
    // Wall-clock time spent on the work, in milliseconds: no account charges it, the account's
    // time budget is tested at each check for a stop.
    Time = 7,
};

// Why an account refused. Variant order is part of the contract.
enum class RefusalReason : std::uint8_t {
    Limit = 0,
    Overflow = 1,
    Allocation = 2,
    UnsupportedCoverage = 3,
};

// The variant name ("Work", "CopyBytes", ...).
std::string_view dimension_name(Dimension dimension);
// The variant name ("Limit", "Overflow", ...).
std::string_view refusal_reason_name(RefusalReason reason);

struct ResourceFailure {
    Dimension dimension = Dimension::Work;
    std::uint64_t requested = 0;
    std::uint64_t remaining = 0;
    RefusalReason reason = RefusalReason::Limit;

    bool operator==(const ResourceFailure&) const = default;

    // The structure form: "ResourceFailure { dimension: Work, requested: 5, remaining: 3,
    // reason: Limit }".
    std::string debug() const;
};

class ProgramStop {
public:
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };
    struct Refused {
        ResourceFailure failure;
        bool operator==(const Refused&) const = default;
    };
    using Kind = std::variant<Cancelled, Refused>;

    ProgramStop(Cancelled c) : kind_(c) {}
    ProgramStop(Refused r) : kind_(r) {}

    static ProgramStop cancelled() { return ProgramStop(Cancelled{}); }
    static ProgramStop refused(ResourceFailure failure) { return ProgramStop(Refused{failure}); }

    const Kind& kind() const { return kind_; }
    bool is_cancelled() const { return std::holds_alternative<Cancelled>(kind_); }
    // The failure of a `Refused` stop; null for `Cancelled`.
    const ResourceFailure* refused_failure() const {
        const auto* r = std::get_if<Refused>(&kind_);
        return r ? &r->failure : nullptr;
    }

    // The display text: "execution cancelled", or "resource admission refused: " followed by
    // the failure's structure form.
    std::string message() const;

    bool operator==(const ProgramStop&) const = default;

private:
    Kind kind_;
};

} // namespace tessik::core::resource_stop

namespace tessik::core {
using resource_stop::Dimension;
using resource_stop::ProgramStop;
using resource_stop::RefusalReason;
using resource_stop::ResourceFailure;
} // namespace tessik::core
