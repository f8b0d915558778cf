// Helpers of the point-cloud reader tests: a file written for one test and removed after it, and
// a plan decoded on its own thread as the consumers run it, with everything that arrived.
#pragma once

#include "models/scan_native/decoder.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quovix::test_support {

// Owns one file in the temporary folder for as long as the object lives. Copying is deleted
// because the destructor removes the path, so a copy going out of scope would delete the file its
// twin still names.
class ScanFile {
public:
    explicit ScanFile(std::string_view bytes, std::string_view suffix = ".las") {
        // The process id separates test programs running side by side, and the counter separates
        // files within one: process 4242 gets quovix-scan-4242-0.las, then quovix-scan-4242-1.las.
        static int next = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("quovix-scan-" + std::to_string(::getpid()) + "-" + std::to_string(next++) +
                 std::string(suffix));
        write(bytes);
    }
    explicit ScanFile(const std::vector<std::uint8_t>& bytes, std::string_view suffix = ".las")
        : ScanFile(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                   suffix) {}
    ScanFile(const ScanFile&) = delete;
    ScanFile& operator=(const ScanFile&) = delete;
    ~ScanFile() { std::filesystem::remove(path_); }

    // Replaces the whole content under the same path. The stream is a temporary that closes at the
    // end of the statement, so the bytes are handed over before a reader opens the file.
    void write(std::string_view bytes) const {
        std::ofstream(path_, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), std::streamsize(bytes.size()));
    }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

struct ScanStream {
    std::vector<scan_native::Chunk> chunks;
    std::optional<std::string> error;

    std::size_t points() const {
        std::size_t n = 0;
        for (const auto& c : chunks) n += c.size();
        return n;
    }
    // Coordinate `axis` of every point, in arrival order.
    std::vector<float> axis(int axis) const {
        std::vector<float> out;
        // Positions lie as x, y, z triples, so `axis` must be 0, 1 or 2; axis 1 of point 2 in a
        // chunk is element 7.
        for (const auto& c : chunks)
            for (std::size_t i = 0; i < c.size(); ++i) out.push_back(c.positions[3 * i + axis]);
        return out;
    }
};

inline ScanStream decode_all(const scan_native::Plan& plan, std::size_t chunk_size,
                             std::uint64_t stride, scan_native::Origin origin = {0, 0, 0}) {
    // The sender moves into the thread, which leaves no live one here to hold the channel open
    // once the decoder is done.
    auto [sender, receiver] = runtime::channel<scan_native::DecoderItem>(2);
    // Nothing here sets this flag, so the decoder is not cancelled from this side.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread thread(scan_native::run_decoder, plan, chunk_size, stride, origin, cancel,
                       std::move(sender));
    ScanStream out;
    // Two layers: an empty item ends the stream, while an item that arrived holds a chunk or an
    // error. Chunks received before an error are kept. The join follows the loop so that the
    // channel is drained while the decoder still sends.
    while (auto item = receiver.recv()) {
        if (item->has_value())
            out.chunks.push_back(std::move(**item));
        else
            out.error = item->error();
    }
    thread.join();
    return out;
}

} // namespace quovix::test_support
