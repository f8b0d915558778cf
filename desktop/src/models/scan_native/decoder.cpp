/*
 * Routes a scan to the reader for its format, first to open it and then to decode it. The opened
 * plan's type picks the decoder, so the format need not be passed again. Chunks and a possible
 * final error travel through the same sender, and releasing it ends the stream.
 */
#include "models/scan_native/decoder.hpp"

#include <type_traits>
#include <utility>

namespace quovix::scan_native {

bool emit(const ChunkSender& sender, const std::atomic<bool>& cancel, Chunk chunk) {
    // Relaxed order is enough because the flag only asks for a stop and publishes no other data.
    if (cancel.load(std::memory_order_relaxed)) return false;
    return sender.send(DecoderItem(std::move(chunk)));
}

void run_decoder(Plan plan, std::size_t chunk_size, std::uint64_t stride, Origin origin,
                 Cancel cancel, ChunkSender sender) {
    // Zeros are raised to 1 before any decoder runs: `ascii_decode` would not advance with empty
    // chunks.
    if (chunk_size == 0) chunk_size = 1;
    if (stride == 0) stride = 1;
    const Decoded done = std::visit(
        [&](const auto& p) -> Decoded {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, LasPlan>)
                return las_decode(p, chunk_size, stride, origin, *cancel, sender);
            else if constexpr (std::is_same_v<P, E57Plan>)
                return e57_decode(p, chunk_size, stride, origin, *cancel, sender);
            else if constexpr (std::is_same_v<P, AsciiPlan>)
                return ascii_decode(p, chunk_size, stride, origin, *cancel, sender);
            else
                return extra::decode(p, chunk_size, stride, origin, *cancel, sender);
        },
        plan);
    // An error is the last item sent. A cancelled ASCII decode returns success, so it ends the
    // stream without one.
    if (!done) sender.send(DecoderItem(std::unexpected(done.error())));
    // Released here rather than whenever the caller's frame goes: the sender's release is the
    // receiver's end of stream.
    { const ChunkSender gone = std::move(sender); }
    // The decoders use the flag and the plan by reference, so both may go only after the visit has
    // returned.
    cancel.reset();
    plan = Plan{};
}

std::expected<Opened, std::string> open_scan(const std::string& path, ScanFormat format,
                                             std::uint64_t stride, const Origin& origin) {
    if (stride == 0) stride = 1;
    switch (format) {
    case ScanFormat::las:
    case ScanFormat::laz: return las_open(path, stride, origin);
    case ScanFormat::e57: return e57_open(path, stride);
    case ScanFormat::pts:
    case ScanFormat::xyz: return ascii_open(path, format, stride, origin);
    case ScanFormat::ply:
    case ScanFormat::pcd: return extra::open_impl(path, format);
    }
    // Reached only by a value outside the listed formats, such as one cast from an integer.
    return std::unexpected(std::string("unknown scan format"));
}

} // namespace quovix::scan_native
