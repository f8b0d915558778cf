// The open-model registry of the native data service: every IFC file the front end reads entity
// data from is mapped once per path and indexed by express id, and kept in `MODELS` until every
// acquisition of it has been released.
//
// A `NativeModel` is immutable once built and shared by reference counting; its mapping is
// released with the last share, which may be after the registry dropped its entry while a
// command still reads the model. The registry's mutex is held only for look-ups, insertions,
// count updates and removals, never while a file is opened, mapped or scanned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tessik::core {
namespace columnar_index {
class ColumnarEntityIndex;
}
class EntityIndexMap;
namespace decoder {
class EntityDecoder;
}
} // namespace tessik::core

namespace quovix::native_model {

// A read-only private mapping of a whole file, unmapped when the object goes. An empty file
// maps nothing and has empty bytes.
class MappedFile {
public:
    // Errors: "read error: {system error}" when the file cannot be opened or is not a regular
    // file, "mmap error: {system error}" when its length cannot be read or it cannot be mapped.
    static std::expected<MappedFile, std::string> open(const std::string& path);

    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    std::string_view text() const { return {reinterpret_cast<const char*>(data_), size_}; }
    std::size_t size() const { return size_; }

private:
    MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// A record's byte span in the file: [start, end).
struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const Span&) const = default;
};

// The express-id index of one file's records: sorted 32-bit columns for files whose records lie
// below the columnar threshold (4 GiB), else a hash map of 64-bit spans.
struct SpanIndex {
    using Columnar = std::shared_ptr<const tessik::core::columnar_index::ColumnarEntityIndex>;
    using Map = std::shared_ptr<const tessik::core::EntityIndexMap>;
    std::variant<Columnar, Map> form;

    bool is_columnar() const { return form.index() == 0; }
};

class NativeModel {
public:
    NativeModel(MappedFile file, SpanIndex index, std::uint64_t identity);

    const SpanIndex& index() const { return index_; }
    // The whole file, exactly the bytes the index offsets point into.
    std::string_view bytes() const { return file_.text(); }
    // The span of the record with express id `id`, or nothing when the id has no record.
    std::optional<Span> span(std::uint32_t id) const;
    // A new decoder over the bytes with the columnar index installed (empty caches each call);
    // nothing for a model indexed by the map form.
    std::optional<tessik::core::decoder::EntityDecoder> decoder() const;
    // Distinct for every model built in this process, so that state kept per path (the query
    // index) can tell a reopened file from the one it was built for.
    std::uint64_t identity() const { return identity_; }

private:
    MappedFile file_;
    SpanIndex index_;
    std::uint64_t identity_;
};

using ModelShare = std::shared_ptr<const NativeModel>;
using ModelResult = std::expected<ModelShare, std::string>;

// The open model for `path` (the key exactly as given), opened and indexed when the registry has
// none; counts one acquisition. An .ifczip path is keyed as given while its bytes are those of
// the extracted model (`ifczip::resolve_path`, whose errors pass through unchanged); open and map
// errors give "read error: {}" and "mmap error: {}". On any error the registry is unchanged.
ModelResult acquire(const std::string& path);

// `acquire` for a path a page names: refused, the registry unchanged and nothing mapped, unless
// the user opened the file in this run (compared canonically by the path registry; the key stays
// as given) and it starts with "ISO-10303-21;".
ModelResult acquire_opened(const std::string& path);

// The open model for `path`; never opens and does not count. "native model not open: {path}".
ModelResult get(const std::string& path);

// Releases one acquisition; the last one removes the entry and, under the registry lock, tells
// the close listener. A path that is not open is ignored.
void native_model_close(const std::string& path);

// The error texts of the registry.
std::string not_open_error(std::string_view path);
std::string not_opened_error(std::string_view path);
std::string not_ifc_error(std::string_view path);

// Called with the path whenever an entry is removed, while the registry lock is held, so the
// query index can forget what it built for the path in the same step (lock order: the
// registry, then the listener's own lock). One listener; an empty function removes it.
using CloseListener = std::function<void(const std::string& path)>;
void set_close_listener(CloseListener listener);

// The file length (and record offset) from which the map form is used: 2^32. Tests lower it
// to exercise the map form on small files; returns the previous value.
inline constexpr std::uint64_t COLUMNAR_LIMIT = std::uint64_t{1} << 32;
std::uint64_t set_columnar_limit(std::uint64_t limit);

// Tests and diagnostics: the number of entries, and the acquisitions counted for `path`
// (nothing when it is not open).
std::size_t open_count();
std::optional<std::uint64_t> acquires(const std::string& path);

} // namespace quovix::native_model
