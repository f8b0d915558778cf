// The reader interface every scan format plugs into: an opener turns a file into a plan and an
// open summary without producing points; a decoder turns a plan into chunks of at most the
// chunk size, every stride-th point of the file, in file order, positions relative to the
// origin, and hands them to a bounded channel through `emit`. Errors are texts; a text that
// begins "NATIVE_FALLBACK:" leaves the file to the front end's own reader.
#pragma once

#include "base/runtime/channel.hpp"
#include "models/scan_native/chunk.hpp"
#include "models/scan_native/plan.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace quovix::scan_native {

// A chunk, or the text of the failure that ended the decode.
using DecoderItem = std::expected<Chunk, std::string>;
using ChunkSender = runtime::Sender<DecoderItem>;
using ChunkReceiver = runtime::Receiver<DecoderItem>;
using Cancel = std::shared_ptr<std::atomic<bool>>;
using Decoded = std::expected<void, std::string>;

// Hands `chunk` on, waiting while the channel is full. False, with nothing sent, when `cancel`
// is set or the receiver is gone: the decoder then stops without an error.
bool emit(const ChunkSender& sender, const std::atomic<bool>& cancel, Chunk chunk);

// The body of a decoder thread: runs the plan's decoder, sends its failure (if any) as one error
// item, then drops the sender (the receiver's end of stream), the plan and the cancel flag.
void run_decoder(Plan plan, std::size_t chunk_size, std::uint64_t stride, Origin origin,
                 Cancel cancel, ChunkSender sender);

// Openers, one per family. Callers pass a stride of at least 1.
std::expected<Opened, std::string> las_open(const std::string& path, std::uint64_t stride,
                                            const Origin& origin);
std::expected<Opened, std::string> e57_open(const std::string& path, std::uint64_t stride);
std::expected<Opened, std::string> ascii_open(const std::string& path, ScanFormat format,
                                              std::uint64_t stride, const Origin& origin);
namespace extra {
// `bytes` replaces the file for scans embedded in other files; absent for files on disk.
std::expected<Opened, std::string>
open_impl(const std::string& path, ScanFormat format,
          std::shared_ptr<const std::vector<std::uint8_t>> bytes = nullptr);
} // namespace extra

// Decoders, one per plan kind.
Decoded las_decode(const LasPlan& plan, std::size_t chunk_size, std::uint64_t stride,
                   const Origin& origin, const std::atomic<bool>& cancel,
                   const ChunkSender& sender);
Decoded e57_decode(const E57Plan& plan, std::size_t chunk_size, std::uint64_t stride,
                   const Origin& origin, const std::atomic<bool>& cancel,
                   const ChunkSender& sender);
Decoded ascii_decode(const AsciiPlan& plan, std::size_t chunk_size, std::uint64_t stride,
                     const Origin& origin, const std::atomic<bool>& cancel,
                     const ChunkSender& sender);
namespace extra {
Decoded decode(const ExtraPlan& plan, std::size_t chunk_size, std::uint64_t stride,
               const Origin& origin, const std::atomic<bool>& cancel, const ChunkSender& sender);
} // namespace extra

// The opener of a format's family (las and laz to las_open, and so on): for consumers that
// start from a format.
std::expected<Opened, std::string> open_scan(const std::string& path, ScanFormat format,
                                             std::uint64_t stride, const Origin& origin);

} // namespace quovix::scan_native
