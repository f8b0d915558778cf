// The spill file: one process-private, unlinked scratch file holding a CPU copy of exactly the
// bytes uploaded for each flat batch and instanced group, so the residency pass may destroy their
// GPU buffers and rebuild them later. Records are appended and never rewritten or reclaimed; each
// writer reserves its whole range with one atomic add, so concurrent writers never overlap and no
// lock guards the file (all access is positional).
//
// A record has no header or padding between records. Its sections, in order: vertices, opaque
// indices, blended indices, crease-edge indices (each index list padded to 4 bytes), the position
// table, then (instanced groups only) opaque and blended 100-byte instance records.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quovix::native_residency {

inline constexpr std::uint64_t INSTANCE_RECORD_BYTES = 100;

enum class IndexFormat : std::uint8_t { uint16, uint32 };

// Where an entry's record sits and how it is cut. Absent: nothing backs the entry, so it is
// never evicted or reloaded.
struct SpillRef {
    std::uint64_t offset = 0;
    std::uint64_t vertex_bytes = 0;
    std::uint64_t position_bytes = 0; // 0 when the vertices carry their positions
    std::uint64_t checksum = 0;       // of the whole record
    std::uint32_t opaque_index_count = 0;
    std::uint32_t blended_index_count = 0; // 0 for instanced groups
    std::uint32_t edge_index_count = 0;
    std::uint32_t opaque_instance_count = 0;  // 0 for batches
    std::uint32_t blended_instance_count = 0; // 0 for batches
    IndexFormat index_format = IndexFormat::uint16;
    bool dictionary_positions = false; // the position table is a dictionary
    bool operator==(const SpillRef&) const = default;
};

// The next free byte of the spill file; only grows.
extern std::atomic<std::uint64_t> SPILL_NEXT;

// Why a spill file could not be had: the open (or create) failed, or the named fallback could
// not be unlinked (its descriptor is closed again).
struct SpillOpenError {
    bool unlink = false;
    std::string text; // the system's error text
};

// Opens a new, nameless, read-write file in `dir` with mode 0600: O_TMPFILE, or where the file
// system refuses that, a random name from mkostemp that is unlinked at once. Nothing another user
// put in `dir` (a file or a symlink of any name) is opened or written.
std::expected<int, SpillOpenError> open_spill_file(const std::filesystem::path& dir,
                                                   bool allow_tmpfile = true);

// The process's spill file descriptor, opened on first use in $TMPDIR (else /tmp); nothing when
// it could not be opened (logged once), and then for the rest of the process.
std::optional<int> spill_file();

// Appends `parts`, in order, as one record and returns where it starts; nothing without a spill
// file or on a failed write. With no parts (or only empty ones) the current end, reserving
// nothing.
std::optional<std::uint64_t> spill_write(std::span<const std::span<const std::uint8_t>> parts);

// Reads exactly `len` bytes at `offset`; nothing without a spill file, on a read error or on a
// short read.
std::optional<std::vector<std::uint8_t>> spill_read(std::uint64_t offset, std::uint64_t len);

// An index list section's length: `count` indices of the format's width, padded to 4 bytes.
std::uint64_t index_section_bytes(std::uint32_t count, IndexFormat format);

// A record read back, cut into its sections by its SpillRef. The views point into the record.
struct RecordSections {
    std::span<const std::uint8_t> vertices;
    std::span<const std::uint8_t> opaque_indices;
    std::span<const std::uint8_t> blended_indices;
    std::span<const std::uint8_t> edge_indices;
    std::span<const std::uint8_t> positions;
    std::span<const std::uint8_t> opaque_instances;
    std::span<const std::uint8_t> blended_instances; // everything after the opaque instances
};

// Cuts `record` by the counts of `ref`. Sections that add up to more than the record (or blended
// instances that would need more bytes than follow) are a read failure: nothing, never a view
// past the buffer.
std::optional<RecordSections> cut_record(std::span<const std::uint8_t> record, const SpillRef& ref);

} // namespace quovix::native_residency
