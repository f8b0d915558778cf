// Entity text payloads: the raw STEP records of given express ids of an open model, which the
// front end places at their byte offsets in its sparse copy of the file.
//
// Payload (little-endian, unaligned): u32 R, then per record u32 express id, u64 byte offset of
// its "#", u32 L, u32 k and k keyword bytes as written (0 when none can be read), L record bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_model {
class NativeModel;
}

namespace quovix::native_query {

using Payload = std::vector<std::uint8_t>;

// The most record bytes one reply carries: 256 MiB. A larger request is refused whole with
// `too_large_error`, so that the front end splits it instead of taking a cut reply as complete.
inline constexpr std::uint64_t PAYLOAD_CAP = std::uint64_t{1} << 28;

// "TOO_LARGE: closure over {cap} bytes".
std::string too_large_error(std::uint64_t cap);

// The cap in force (PAYLOAD_CAP unless a test lowered it); `set_payload_cap` returns the old.
std::uint64_t payload_cap();
std::uint64_t set_payload_cap(std::uint64_t cap);

// The record's keyword as the STEP scanner reads it from the record's bytes alone; empty when
// it yields no record.
std::string_view record_keyword(std::string_view record);

// The payload for `ids` in the given order, duplicates included; ids without a record are left
// out. Refused with `too_large_error` when the records' bytes add up to more than the cap.
std::expected<Payload, std::string> entity_text_payload(const native_model::NativeModel& model,
                                                        std::span<const std::uint32_t> ids);

// The IPC body: the model of `path` taken with `get` (never opened here), then the payload.
std::expected<Payload, std::string> native_entity_text(const std::string& path,
                                                       std::span<const std::uint32_t> ids);

} // namespace quovix::native_query
