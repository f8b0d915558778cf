/*
 * Names and wraps protocol errors, compares payloads by the tag their kind uses, and issues
 * program ids out of blocks that each thread reserves from one shared counter.
 */
#include "program/program.hpp"

#include <atomic>

#include "tessik/geometry/error.hpp"

namespace tessik::geometry::program {

namespace {
constinit std::atomic<std::uint64_t> NEXT_BLOCK{1};
constinit thread_local std::uint64_t next_id = 0;
constinit thread_local std::uint64_t block_end = 0;
} // namespace

std::string_view program_error_name(ProgramError error) {
    switch (error) {
    case ProgramError::UnsupportedRetained:
        return "UnsupportedRetained";
    case ProgramError::WrongPayload:
        return "WrongPayload";
    case ProgramError::WrongOwner:
        return "WrongOwner";
    case ProgramError::Outstanding:
        return "Outstanding";
    case ProgramError::StaleRequest:
        return "StaleRequest";
    case ProgramError::AlreadyExecuted:
        return "AlreadyExecuted";
    case ProgramError::NotExecuted:
        break;
    }
    // The last case breaks out to this line, so a value outside the enum gets this name too.
    return "NotExecuted";
}

std::string program_error_message(ProgramError error) {
    std::string out(PROTOCOL_ERROR_PREFIX);
    out += program_error_name(error);
    return out;
}

Error into_error(ProgramError error) {
    return Error::geometry(program_error_message(error));
}

bool operator==(const Payload& a, const Payload& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == RootKind::Item) return true;
    if (a.kind == RootKind::Styled) return a.styled_tag == b.styled_tag;
    return a.sub_tag == b.sub_tag;
}

std::uint64_t next_program_id() {
    // Both thread values start at 0, so a thread's first call reserves a block: the process's
    // first holds ids 1 to 0x100000, the next starts at 0x100001.
    if (next_id == block_end) {
        next_id = NEXT_BLOCK.fetch_add(PROGRAM_ID_BLOCK);
        block_end = next_id + PROGRAM_ID_BLOCK;
    }
    return next_id++;
}

} // namespace tessik::geometry::program
