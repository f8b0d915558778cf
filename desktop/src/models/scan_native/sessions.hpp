// The web viewer's scan sessions: `open` reads a scan's header through its family's opener and
// keeps the plan under a new id; the first `next` of a session starts its decoder on a thread of
// its own ("scan-decode-" and the id), feeding a channel of two chunks, and every `next` hands
// on one chunk as its "SCN1" body (empty once the stream has ended); `close` cancels and forgets
// the session. Sessions are bounded: at most MAX_OPEN stay open (an open beyond closes the one
// least recently used), and a page's sessions close when the web view that opened them starts
// another page (`close_owned_by`). Every call may run on any thread; `next` blocks until its
// chunk is there, so it runs on the blocking pool, never on an IPC thread.
#pragma once

#include "models/scan_native/decoder.hpp"
#include "models/scan_native/format.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::scan_native::sessions {

inline constexpr std::size_t MAX_OPEN = 8;
inline constexpr std::string_view DECODER_THREAD_PREFIX = "scan-decode-";

struct OpenRequest {
    std::string path;
    ScanFormat format = ScanFormat::las;
    std::optional<std::uint64_t> stride;                // none or 0: every point
    std::optional<std::array<double, 3>> origin_offset; // none: (0, 0, 0)
    std::string owner;                                  // the opening web view's label
};

// The format a page names ("las", ..., "pcd"), or none.
std::optional<ScanFormat> format_named(std::string_view name);

// The reply of an open: {"session", "totalPointCount", "bboxMin", "bboxMax", "hasColor",
// "hasClassification", "hasIntensity"}, in this order. The opener's failure text unchanged.
std::expected<std::string, std::string> open(const OpenRequest& request);

// The next chunk's body; an empty body once the stream has ended; a decode failure's text once;
// "scan: no open session {id}" for an id that is not open. The first call's `max_points` (at
// least 1) is the session's chunk size for good.
std::expected<std::vector<std::uint8_t>, std::string> next(std::uint32_t session,
                                                           std::uint32_t max_points);

// Cancels and forgets the session; an id that is not open is ignored.
void close(std::uint32_t session);

// Closes every session `owner` opened.
void close_owned_by(std::string_view owner);

std::size_t open_count();

std::string no_session_text(std::uint32_t session);

namespace testing {
// The decoder thread's body in place of run_decoder (none: run_decoder).
using DecoderBody = std::function<void(Plan, std::size_t, std::uint64_t, Origin, Cancel,
                                       ChunkSender)>;
void set_decoder_body(DecoderBody body);
// Closes every session and starts the ids at 1 again.
void reset();
// The id the next open takes.
void set_next_id(std::uint32_t id);
} // namespace testing

} // namespace quovix::scan_native::sessions
