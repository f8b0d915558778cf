#include "models/native_model/native_model.hpp"

#include "models/ifczip/ifczip.hpp"
#include "bridge/path_registry/path_registry.hpp"

#include <tessik/core/columnar_index.hpp>
#include <tessik/core/decoder.hpp>
#include <tessik/core/entity_index_map.hpp>
#include <tessik/core/parser/scan_report.hpp>
#include <tessik/core/parser/scanner.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quovix::native_model {

namespace {

namespace core = tessik::core;
namespace parser = tessik::core::parser;

constexpr std::string_view STEP_MAGIC = "ISO-10303-21;";

std::string system_error(std::string_view what) {
    return std::string(what) + std::strerror(errno);
}

struct Entry {
    ModelShare model;
    std::uint64_t acquires = 0;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, Entry> models;
    CloseListener on_close;
};

// `MODELS`: created on first use, never destroyed, so that a command finishing during exit
// still finds it.
Registry& models() {
    static auto* registry = new Registry;
    return *registry;
}

std::atomic<std::uint64_t> g_columnar_limit{COLUMNAR_LIMIT};
std::atomic<std::uint64_t> g_next_identity{1};

// Every record's span in a hash map of 64-bit offsets: serves files of any size.
SpanIndex map_index(std::string_view bytes) {
    auto map = std::make_shared<core::EntityIndexMap>();
    parser::EntityScanner scanner(bytes, parser::scanner_header::data_section_start(bytes));
    while (auto record = scanner.next_entity())
        map->insert_or_assign(record->id, core::EntitySpan{record->start, record->end});
    parser::report_scan_diagnostics(scanner.oversized_starts().size(),
                                    !scanner.malformed_starts().empty());
    return SpanIndex{SpanIndex::Map(std::move(map))};
}

// The sorted 32-bit columns; nothing when a record does not fit them, and the map form is used.
std::optional<SpanIndex> columnar_index(std::string_view bytes, std::uint64_t limit) {
    std::vector<std::uint32_t> ids;
    std::vector<std::uint32_t> starts;
    std::vector<std::uint32_t> lengths;
    if (bytes.size() >= 50) {
        // About one record per 50 bytes in real files: one allocation per column.
        const std::size_t room = bytes.size() / 50;
        ids.reserve(room);
        starts.reserve(room);
        lengths.reserve(room);
    }
    parser::EntityScanner scanner(bytes, parser::scanner_header::data_section_start(bytes));
    while (auto record = scanner.next_entity()) {
        if (record->start >= limit || record->end >= limit || record->start > record->end)
            return std::nullopt;
        ids.push_back(record->id);
        starts.push_back(static_cast<std::uint32_t>(record->start));
        lengths.push_back(static_cast<std::uint32_t>(record->end - record->start));
    }
    parser::report_scan_diagnostics(scanner.oversized_starts().size(),
                                    !scanner.malformed_starts().empty());
    auto index =
        std::make_shared<const core::ColumnarEntityIndex>(core::ColumnarEntityIndex::from_unsorted(
            std::move(ids), std::move(starts), std::move(lengths)));
    return SpanIndex{SpanIndex::Columnar(std::move(index))};
}

SpanIndex build_index(std::string_view bytes) {
    const std::uint64_t limit = g_columnar_limit.load(std::memory_order_relaxed);
    if (bytes.size() < limit)
        if (auto columnar = columnar_index(bytes, limit)) return std::move(*columnar);
    return map_index(bytes);
}

// The open queue takes a file whose "ISO-10303-21;" follows byte order marks and blank space;
// a page may read every file the queue takes.
bool starts_as_step(std::string_view bytes) {
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.substr(at).starts_with(BOM))
            at += BOM.size();
        else if (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n')
            ++at;
        else
            break;
    }
    return bytes.substr(at).starts_with(STEP_MAGIC);
}

// Counts one acquisition of an existing entry; nothing when there is none, or when `accept`
// refuses its model (then nothing is counted either).
template <class Accept>
std::optional<ModelResult> take_existing(const std::string& path, Accept accept) {
    auto& r = models();
    std::lock_guard lock(r.mutex);
    auto it = r.models.find(path);
    if (it == r.models.end()) return std::nullopt;
    if (auto refused = accept(*it->second.model)) return ModelResult(std::unexpected(*refused));
    ++it->second.acquires;
    return ModelResult(it->second.model);
}

// Opens, checks and indexes the file, then adopts the entry another caller may have inserted
// meanwhile. `check` sees the mapped bytes before they are indexed.
template <class Check>
ModelResult open_and_insert(const std::string& path, Check check) {
    auto file = ifczip::resolve_path(path);
    if (!file) return std::unexpected(std::move(file.error()));
    auto mapped = MappedFile::open(file->string());
    if (!mapped) return std::unexpected(std::move(mapped.error()));
    if (auto refused = check(mapped->text())) return std::unexpected(std::move(*refused));
    SpanIndex index = build_index(mapped->text());
    auto model = std::make_shared<const NativeModel>(
        std::move(*mapped), std::move(index),
        g_next_identity.fetch_add(1, std::memory_order_relaxed));
    auto& r = models();
    std::lock_guard lock(r.mutex);
    auto it = r.models.find(path);
    // Another caller may have opened it meanwhile: everyone shares the first model, and the one
    // built here is unmapped when `model` goes, after the lock.
    if (it == r.models.end()) it = r.models.emplace(path, Entry{model, 0}).first;
    ++it->second.acquires;
    return it->second.model;
}

} // namespace

std::expected<MappedFile, std::string> MappedFile::open(const std::string& path) {
    // Non-blocking, so that a FIFO named by a page cannot hold the worker; refused just below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(system_error("read error: "));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        auto error = system_error("mmap error: ");
        ::close(fd);
        return std::unexpected(std::move(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected("read error: " + path + " is not a regular file");
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    void* data = nullptr;
    if (size > 0) {
        data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) {
            auto error = system_error("mmap error: ");
            ::close(fd);
            return std::unexpected(std::move(error));
        }
    }
    ::close(fd); // the mapping outlives the descriptor
    return MappedFile(static_cast<const std::uint8_t*>(data), size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        MappedFile gone(std::move(*this));
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (size_ > 0) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

NativeModel::NativeModel(MappedFile file, SpanIndex index, std::uint64_t identity)
    : file_(std::move(file)), index_(std::move(index)), identity_(identity) {}

std::optional<Span> NativeModel::span(std::uint32_t id) const {
    if (const auto* columnar = std::get_if<SpanIndex::Columnar>(&index_.form)) {
        const auto& ids = (*columnar)->ids();
        if (ids.empty()) return std::nullopt;
        std::size_t base = 0;
        std::size_t size = ids.size();
        while (size > 1) {
            const std::size_t half = size / 2;
            if (ids[base + half] <= id) base += half;
            size -= half;
        }
        if (ids[base] != id) return std::nullopt;
        const std::uint64_t start = (*columnar)->starts()[base];
        return Span{start, start + (*columnar)->lengths()[base]};
    }
    const auto& map = *std::get<SpanIndex::Map>(index_.form);
    const auto it = map.find(id);
    if (it == map.end()) return std::nullopt;
    return Span{it->second.start, it->second.end};
}

std::optional<core::decoder::EntityDecoder> NativeModel::decoder() const {
    const auto* columnar = std::get_if<SpanIndex::Columnar>(&index_.form);
    if (columnar == nullptr) return std::nullopt;
    core::decoder::EntityDecoder decoder(bytes());
    decoder.set_columnar_index(*columnar);
    return decoder;
}

std::string not_open_error(std::string_view path) {
    return "native model not open: " + std::string(path);
}

std::string not_opened_error(std::string_view path) {
    return "native model refused: " + std::string(path) + " was not opened";
}

std::string not_ifc_error(std::string_view path) {
    return "native model refused: " + std::string(path) + " is not an IFC file";
}

ModelResult acquire(const std::string& path) {
    auto accept_any = [](const NativeModel&) { return std::optional<std::string>(); };
    if (auto existing = take_existing(path, accept_any)) return std::move(*existing);
    return open_and_insert(path, [](std::string_view) { return std::optional<std::string>(); });
}

ModelResult acquire_opened(const std::string& path) {
    if (path.empty() || !PathRegistry::global().allows(path))
        return std::unexpected(not_opened_error(path));
    auto step_only = [&path](std::string_view bytes) {
        return starts_as_step(bytes) ? std::nullopt
                                     : std::optional<std::string>(not_ifc_error(path));
    };
    // An entry the open queue made for a file of another kind is no IFC file either.
    auto accept_step = [&](const NativeModel& model) { return step_only(model.bytes()); };
    if (auto existing = take_existing(path, accept_step)) return std::move(*existing);
    return open_and_insert(path, step_only);
}

ModelResult get(const std::string& path) {
    auto& r = models();
    std::lock_guard lock(r.mutex);
    auto it = r.models.find(path);
    if (it == r.models.end()) return std::unexpected(not_open_error(path));
    return it->second.model;
}

void native_model_close(const std::string& path) {
    auto& r = models();
    ModelShare gone; // unmapped, when it is the last share, after the lock is released
    std::lock_guard lock(r.mutex);
    auto it = r.models.find(path);
    if (it == r.models.end()) return;
    const std::uint64_t n = it->second.acquires;
    it->second.acquires = n == 0 ? 0 : n - 1;
    if (n > 1) return;
    gone = std::move(it->second.model);
    r.models.erase(it);
    if (r.on_close) r.on_close(path);
}

void set_close_listener(CloseListener listener) {
    auto& r = models();
    std::lock_guard lock(r.mutex);
    r.on_close = std::move(listener);
}

std::uint64_t set_columnar_limit(std::uint64_t limit) {
    return g_columnar_limit.exchange(limit);
}

std::size_t open_count() {
    auto& r = models();
    std::lock_guard lock(r.mutex);
    return r.models.size();
}

std::optional<std::uint64_t> acquires(const std::string& path) {
    auto& r = models();
    std::lock_guard lock(r.mutex);
    auto it = r.models.find(path);
    if (it == r.models.end()) return std::nullopt;
    return it->second.acquires;
}

} // namespace quovix::native_model
