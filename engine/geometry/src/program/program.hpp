// The geometry program's protocol values: the kinds of root frame, the protocol errors, the
// request record a driver executes, and the process-wide program ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessik::geometry {
class Error;
}

namespace tessik::geometry::program {

// The kind index is what replies and payloads carry.
enum class RootKind : std::uint8_t {
    Item = 0,
    Cache = 1,
    Mapping = 2,
    Product = 3,
    Void = 4,
    Layer = 5,
    Styled = 6,
};

// The numeric code is the order of declaration.
enum class ProgramError : std::uint8_t {
    UnsupportedRetained = 0,
    WrongPayload = 1,
    WrongOwner = 2,
    Outstanding = 3,
    StaleRequest = 4,
    AlreadyExecuted = 5,
    NotExecuted = 6,
};

inline constexpr std::string_view PROTOCOL_ERROR_PREFIX = "geometry program protocol: ";

std::string_view program_error_name(ProgramError error);
// The text of the geometry error a protocol error becomes: the prefix and the variant's name.
std::string program_error_message(ProgramError error);
// The geometry error through which a protocol error reaches the program's caller.
Error into_error(ProgramError error);

// Request identity is equality of all three fields below.
struct ProgramRequest {
    std::uint64_t program_id = 0;
    // The request counter after its increment: the first request has sequence 1.
    std::uint64_t sequence = 0;
    // Chosen by the root control; opaque to the program.
    std::uint8_t step_kind = 0;
    bool operator==(const ProgramRequest&) const = default;
};

// What a reply answers: the frame kind, a sub-tag for kinds 1 to 5, a tag for kind 6.
struct Payload {
    RootKind kind = RootKind::Item;
    std::uint8_t sub_tag = 0;
    std::uint16_t styled_tag = 0;
    // Kind 0 payloads are always equal; kinds 1 to 5 compare sub-tags, kind 6 styled tags.
    friend bool operator==(const Payload& a, const Payload& b);
};

// Each thread takes blocks of this many ids from the process-wide counter.
inline constexpr std::uint64_t PROGRAM_ID_BLOCK = 0x100000;

// Unique within the process; 0 is never issued.
std::uint64_t next_program_id();

} // namespace tessik::geometry::program
