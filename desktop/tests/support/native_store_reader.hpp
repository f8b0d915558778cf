// A reader of the data service's payloads for tests: the binary entity store and the entity
// text payload, read back field by field (little-endian, unaligned), failing on any overrun.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quovix::test_support {

// Decodes binary payloads into plain structs through one forward-only cursor. Each read passes a
// bounds check that either advances the cursor or sets a sticky failure flag, after which reads
// return zero or empty values without moving. The two free functions below therefore read fields
// in payload order without testing each one, stop their loops once the flag is set, and decide at
// the end whether the result counts. The reader holds a view, so the underlying bytes must outlive
// it, while the decoded structs own copies.
class PayloadReader {
public:
    explicit PayloadReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    bool at_end() const { return at_ == bytes_.size(); }
    std::size_t position() const { return at_; }

    std::uint8_t u8() { return static_cast<std::uint8_t>(read(1)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(read(4)); }
    std::uint64_t u64() { return read(8); }
    double f64() {
        const std::uint64_t bits = read(8);
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    std::string bytes(std::size_t n) {
        // The length is checked before the string is built, so an oversized prefix fails without
        // allocating for it.
        if (!take(n)) return {};
        return std::string(reinterpret_cast<const char*>(bytes_.data()) + at_ - n, n);
    }
    std::string string() { return bytes(u32()); }
    std::vector<std::uint32_t> u32s() {
        const std::uint32_t n = u32();
        std::vector<std::uint32_t> out;
        // The count comes from the payload, so the loop also stops at the first failed read; that
        // read still appends a zero, which matters only if the caller ignores ok().
        for (std::uint32_t i = 0; i < n && ok_; ++i) out.push_back(u32());
        return out;
    }

private:
    bool take(std::size_t n) {
        // The cursor never passes the end, so this subtraction can't wrap, whereas at_ + n could
        // for a huge n.
        if (!ok_ || bytes_.size() - at_ < n) {
            ok_ = false;
            return false;
        }
        at_ += n;
        return true;
    }
    std::uint64_t read(std::size_t n) {
        if (!take(n)) return 0;
        std::uint64_t v = 0;
        // The cursor has already moved, so the field starts at at_ - n. The lowest byte comes
        // first: 34 12 00 00 in hex gives 0x1234.
        for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{bytes_[at_ - n + i]} << (8 * i);
        return v;
    }
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

struct StoreEntity {
    std::uint32_t id = 0;
    std::uint8_t flags = 0;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::string type_name, global_id, name, description, object_type;
};

struct StoreGroup {
    std::uint32_t from = 0;
    std::uint8_t kind = 0;
    std::uint32_t relationship = 0;
    std::vector<std::uint32_t> to;
};

using StoreMap = std::map<std::uint32_t, std::vector<std::uint32_t>>;

struct Store {
    std::uint32_t magic = 0, version = 0, project = 0;
    std::vector<StoreEntity> entities;
    std::vector<StoreGroup> groups;
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> by_type;
    std::vector<std::uint8_t> map_kinds;
    // Indexed directly by kind code, so element 0 stays empty.
    StoreMap maps[6]; // by kind code 1..5
    std::string header;
    double unit = -1.0;

    // Linear search returning the first match; the pointer is valid only while the entities vector
    // is left unmodified.
    const StoreEntity* entity(std::uint32_t id) const {
        for (const auto& e : entities)
            if (e.id == id) return &e;
        return nullptr;
    }
    const std::vector<std::uint32_t>* type_ids(const std::string& keyword) const {
        for (const auto& [k, ids] : by_type)
            if (k == keyword) return &ids;
        return nullptr;
    }
    // Counts groups, not their targets: two groups of kind 3 give {3: 2} however many ids each
    // holds.
    std::map<unsigned, std::size_t> groups_by_kind() const {
        std::map<unsigned, std::size_t> out;
        for (const auto& g : groups) ++out[g.kind];
        return out;
    }
};

// The whole payload read back; nothing when it overruns or has bytes left over.
inline std::optional<Store> read_store(std::span<const std::uint8_t> bytes) {
    PayloadReader r(bytes);
    Store s;
    s.magic = r.u32();
    s.version = r.u32();
    // The entity count sits between the version and the project id, so these reads can't be
    // reordered.
    const std::uint32_t n = r.u32();
    s.project = r.u32();
    for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
        StoreEntity e;
        e.id = r.u32();
        e.flags = r.u8();
        e.offset = r.u64();
        e.length = r.u32();
        e.type_name = r.string();
        e.global_id = r.string();
        e.name = r.string();
        e.description = r.string();
        e.object_type = r.string();
        s.entities.push_back(std::move(e));
    }
    const std::uint32_t groups = r.u32();
    for (std::uint32_t i = 0; i < groups && r.ok(); ++i) {
        StoreGroup g;
        g.from = r.u32();
        g.kind = r.u8();
        g.relationship = r.u32();
        g.to = r.u32s();
        s.groups.push_back(std::move(g));
    }
    const std::uint32_t types = r.u32();
    for (std::uint32_t i = 0; i < types && r.ok(); ++i) {
        // Read in its own statement because the evaluation order of function arguments is
        // unspecified, and the keyword must be consumed before its ids.
        std::string keyword = r.string();
        s.by_type.emplace_back(std::move(keyword), r.u32s());
    }
    const std::uint8_t maps = r.u8();
    for (std::uint8_t m = 0; m < maps && r.ok(); ++m) {
        const std::uint8_t kind = r.u8();
        s.map_kinds.push_back(kind);
        const std::uint32_t keys = r.u32();
        for (std::uint32_t k = 0; k < keys && r.ok(); ++k) {
            const std::uint32_t key = r.u32();
            auto values = r.u32s();
            // The values are read before the kind is tested, so an entry of another kind is
            // dropped yet the cursor still lands on the next key. A repeated key keeps its last
            // list.
            if (kind >= 1 && kind <= 5) s.maps[kind][key] = std::move(values);
        }
    }
    s.header = r.string();
    s.unit = r.f64();
    if (!r.ok() || !r.at_end()) return std::nullopt;
    return s;
}

struct TextRecord {
    std::uint32_t id = 0;
    std::uint64_t offset = 0;
    std::string keyword;
    std::string bytes;
};

// An entity text payload read back; nothing when it overruns or has bytes left over.
inline std::optional<std::vector<TextRecord>>
read_entity_text(std::span<const std::uint8_t> bytes) {
    PayloadReader r(bytes);
    const std::uint32_t n = r.u32();
    std::vector<TextRecord> out;
    for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
        TextRecord t;
        t.id = r.u32();
        t.offset = r.u64();
        // This length precedes the keyword but measures the bytes after it; the keyword has its
        // own prefix.
        const std::uint32_t length = r.u32();
        t.keyword = r.string();
        t.bytes = r.bytes(length);
        out.push_back(std::move(t));
    }
    // Four zero bytes yield an empty list, while an empty payload fails on the count and yields
    // nothing.
    if (!r.ok() || !r.at_end()) return std::nullopt;
    return out;
}

} // namespace quovix::test_support
