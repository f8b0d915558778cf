// Memory figures of the machine and of this process, read afresh from the kernel's text files
// on every call. Nothing is cached and nothing fails: a file that cannot be read, or a line that
// does not parse, gives a missing figure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::memory {

// Byte counts; a missing one is null in the reply of `memory_status`.
struct MemoryStatus {
    std::optional<std::uint64_t> avail_commit;  // MemAvailable + SwapFree
    std::optional<std::uint64_t> total_commit;  // MemTotal + SwapTotal
    std::optional<std::uint64_t> avail_phys;    // MemAvailable
    std::optional<std::uint64_t> total_phys;    // MemTotal
    std::optional<std::uint64_t> commit_growth; // Linux has no such figure: always missing
    bool operator==(const MemoryStatus&) const = default;
};

// The value of `key` in a /proc/meminfo text, in bytes: the first line that starts with `key`
// and a colon, its second field read as an unsigned decimal count of KiB.
std::optional<std::uint64_t> query(std::string_view meminfo, std::string_view key);

// The status from a /proc/meminfo text; nullopt stands for a file that could not be read.
MemoryStatus status_from_meminfo(const std::optional<std::string>& meminfo);
// The resident size from a /proc/self/statm text: its second field in 4 KiB pages.
std::optional<std::uint64_t> resident_from_statm(std::string_view statm);

// The machine's figures now.
MemoryStatus memory_status();
// This process's resident size now, or nothing when it cannot be read.
std::optional<std::uint64_t> process_resident_bytes();

// The reply of `memory_status`: the five keys, always all present, in their fixed order.
std::string to_json(const MemoryStatus& status);

} // namespace quovix::memory
