/*
 * Reads the kernel's memory figures from /proc and turns them into byte counts and JSON. The
 * functions that read files only fetch text and pass it to parsers that work on strings alone, so
 * the parsing can run on any sample text. A figure that is absent or malformed travels as an empty
 * optional and ends up as null in the JSON, so it stays distinct from a real 0.
 */
#include "base/memory/memory.hpp"

#include "base/decimal/decimal.hpp"

#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

namespace quovix::memory {
namespace {

constexpr std::uint64_t KIB = 1024;
constexpr std::uint64_t PAGE_SIZE = 4096;
// Beyond this many pages the byte count would not fit in 64 bits.
constexpr std::uint64_t MAX_PAGES = (std::uint64_t{1} << 52) - 1;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The fields of `line` separated by runs of white space.
std::vector<std::string_view> fields(std::string_view line) {
    // The results are views into the caller's text, which must outlive them.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

using decimal::parse_unsigned;

std::optional<std::string> read_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Read to the end of the stream rather than by file size, because /proc files report a size of
    // 0.
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return text;
}

std::optional<std::uint64_t> add(std::optional<std::uint64_t> base,
                                 std::optional<std::uint64_t> extra) {
    // The two sides differ: without a base there is no sum, while a missing extra counts as 0.
    if (!base) return std::nullopt;
    const std::uint64_t more = extra.value_or(0);
    // Saturates: no real machine gets near, but a corrupt file must not wrap around.
    if (*base > std::numeric_limits<std::uint64_t>::max() - more)
        return std::numeric_limits<std::uint64_t>::max();
    return *base + more;
}

void put(std::string& out, std::string_view key, std::optional<std::uint64_t> value) {
    // The caller has already written "{", so a length above 1 means an earlier member needs a
    // comma after it.
    if (out.size() > 1) out += ',';
    out += '"';
    out += key;
    out += "\":";
    out += value ? std::to_string(*value) : "null";
}

} // namespace

// The first line with the key decides: if its value is unusable the result is empty and later
// lines aren't tried. "MemTotal:   16 kB" gives 16 * 1024 = 16384.
std::optional<std::uint64_t> query(std::string_view meminfo, std::string_view key) {
    while (!meminfo.empty()) {
        const std::size_t end = meminfo.find('\n');
        std::string_view line = meminfo.substr(0, end);
        meminfo = end == std::string_view::npos ? std::string_view{} : meminfo.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The colon must follow the key directly, so a longer name that merely begins with it
        // doesn't match.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':')
            continue;
        const auto parts = fields(line);
        if (parts.size() < 2) return std::nullopt;
        const auto kib = parse_unsigned(parts[1]);
        // Tested before multiplying, since the product would otherwise wrap to a small, plausible
        // number.
        if (!kib || *kib > std::numeric_limits<std::uint64_t>::max() / KIB) return std::nullopt;
        return *kib * KIB;
    }
    return std::nullopt;
}

MemoryStatus status_from_meminfo(const std::optional<std::string>& meminfo) {
    if (!meminfo) return {};
    const auto available = query(*meminfo, "MemAvailable");
    const auto swap_free = query(*meminfo, "SwapFree");
    const auto total = query(*meminfo, "MemTotal");
    const auto swap_total = query(*meminfo, "SwapTotal");
    // The first two values are RAM plus swap; with no swap figure they equal the RAM figure alone.
    // The initializer is positional, so its order must match the struct's members.
    return MemoryStatus{add(available, swap_free), add(total, swap_total), available, total,
                        std::nullopt};
}

std::optional<std::uint64_t> resident_from_statm(std::string_view statm) {
    const auto parts = fields(statm);
    if (parts.size() < 2) return std::nullopt;
    // The second field counts resident pages: "5000 300" gives 300 * 4096 = 1228800 bytes.
    const auto pages = parse_unsigned(parts[1]);
    if (!pages) return std::nullopt;
    // Too large a count saturates here, whereas query() returns nothing for one.
    if (*pages > MAX_PAGES) return std::numeric_limits<std::uint64_t>::max();
    return *pages * PAGE_SIZE;
}

MemoryStatus memory_status() {
    return status_from_meminfo(read_text("/proc/meminfo"));
}

std::optional<std::uint64_t> process_resident_bytes() {
    const auto statm = read_text("/proc/self/statm");
    if (!statm) return std::nullopt;
    return resident_from_statm(*statm);
}

std::string to_json(const MemoryStatus& status) {
    std::string out = "{";
    put(out, "availCommit", status.avail_commit);
    put(out, "totalCommit", status.total_commit);
    put(out, "availPhys", status.avail_phys);
    put(out, "totalPhys", status.total_phys);
    put(out, "commitGrowth", status.commit_growth);
    out += '}';
    return out;
}

} // namespace quovix::memory
