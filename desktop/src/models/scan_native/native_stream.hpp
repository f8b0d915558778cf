// A scan as the native renderer's loader streams it: `open_native_reader` opens the file and checks
// it can be drawn (a count, finite bounds), and `NativeReader::stream` decodes it on the thread
// "native-scan-decode" into a channel of two chunks, handing each chunk to a sink on the
// caller's thread. A decoder that throws ends the stream with DECODER_PANICKED, whatever else
// happened.
#pragma once

#include "models/scan_native/decoder.hpp"
#include "models/scan_native/plan.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quovix::scan_native {

inline constexpr std::string_view UNSUPPORTED_FORMAT = "Unsupported native scan format";
inline constexpr std::string_view NO_POINTS = "The scan contains no points";
inline constexpr std::string_view NO_FINITE_BOUNDS = "The scan has no finite bounds";
inline constexpr std::string_view STREAM_CANCELLED = "Scan loading cancelled";
inline constexpr std::string_view DECODER_PANICKED = "Scan decoder panicked";
inline constexpr std::string_view DECODE_THREAD = "native-scan-decode";
inline constexpr std::size_t NATIVE_CHUNK_POINTS = 262'144;
inline constexpr std::size_t NATIVE_CHANNEL_CHUNKS = 2;

using ChunkSink = std::function<std::expected<void, std::string>(Chunk&&)>;

struct NativeReader {
    Plan plan;
    std::uint64_t total = 0;
    std::array<double, 3> min{};
    std::array<double, 3> max{};
    bool has_colour = false;
    bool has_classification = false;
    bool has_intensity = false;

    // Decodes every max(stride, 1)-th point, positions less `origin`, until the decoder ends,
    // the sink fails or `cancel` is found set after an item arrived.
    std::expected<void, std::string> stream(std::uint64_t stride, const Origin& origin,
                                            const Cancel& cancel, const ChunkSink& sink) &&;
};

std::expected<NativeReader, std::string> open_native_reader(const std::string& path);
// The open queue's question: whether `path` opens as a drawable scan (the reader is dropped at
// once). Recorded in base's call record as "scan_native::native_reader" with the path.
std::expected<void, std::string> check_native_reader(const std::string& path);

namespace testing {
// The decoder thread's body in place of run_decoder (none: run_decoder).
using DecoderBody = std::function<void(Plan, std::size_t, std::uint64_t, Origin, Cancel,
                                       ChunkSender)>;
void set_decoder_body(DecoderBody body);
} // namespace testing

} // namespace quovix::scan_native
