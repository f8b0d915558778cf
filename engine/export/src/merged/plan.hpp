// What the merge needs to know about one model before copying it: its record index, the set of
// records it writes, and its plan (records replaced by earlier ones, renumbering, new GlobalIds).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "merged/guid.hpp"
#include "merged/spatial.hpp"
#include "tessik/core/id_map.hpp"

namespace tessik::exporter::merged::plan {

// A set of record ids: a bit per id up to a bound chosen for the model, a hash set above it, so
// that the per-record membership tests of the write stay off hash chains for dense files.
class IdBits {
public:
    explicit IdBits(std::uint32_t dense_bound = 0) : bound_(dense_bound) {}
    bool insert(std::uint32_t id) {
        bool fresh = false;
        if (id < bound_) {
            const std::size_t w = id >> 6;
            if (w >= words_.size())
                words_.resize(std::min<std::size_t>(bound_ / 64 + 1, w * 2 + 16));
            const std::uint64_t bit = std::uint64_t{1} << (id & 63);
            fresh = (words_[w] & bit) == 0;
            words_[w] |= bit;
        } else {
            fresh = sparse_.insert(id).second;
        }
        if (fresh) {
            ++size_;
            if (id > max_) max_ = id;
        }
        return fresh;
    }
    bool contains(std::uint32_t id) const {
        if (id < bound_) {
            const std::size_t w = id >> 6;
            return w < words_.size() && ((words_[w] >> (id & 63)) & 1) != 0;
        }
        return sparse_.contains(id);
    }
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    // The largest id held; 0 when empty.
    std::uint32_t max() const { return max_; }

private:
    std::uint32_t bound_;
    std::vector<std::uint64_t> words_;
    core::IdSet sparse_;
    std::size_t size_ = 0;
    std::uint32_t max_ = 0;
};

struct ModelIndex {
    std::vector<std::uint32_t> order;      // file order, each id at its last record
    std::vector<std::uint32_t> duplicates; // one entry per repeated record
    struct Record {
        std::size_t start = 0, end = 0; // the last record of the id
        std::string_view type;          // upper-case, from `type_names`
    };
    // Ids of most files are dense enough for direct addressing; `sparse` serves the rest.
    std::vector<Record> dense;
    core::IdMap<Record> sparse;
    const Record* find(std::uint32_t id) const {
        if (!dense.empty() || sparse.empty()) {
            if (id >= dense.size() || dense[id].end == 0) return nullptr;
            return &dense[id];
        }
        const auto it = sparse.find(id);
        return it == sparse.end() ? nullptr : &it->second;
    }
    // Each distinct upper-case type name once; nodes stay put when the index moves.
    std::unordered_set<std::string> type_names;
    std::vector<std::uint32_t> projects;
    // IFCUNITASSIGNMENT, IFCGEOMETRICREPRESENTATIONCONTEXT, IFCGEOMETRICREPRESENTATIONSUBCONTEXT
    std::unordered_map<std::string, std::uint32_t> first_of_type;
    std::size_t site_count = 0;
    std::size_t building_count = 0;
    std::string_view bytes;

    static ModelIndex build(std::string_view bytes);
    std::optional<std::string_view> line_bytes(std::uint32_t id) const;
    std::optional<std::string_view> type_of(std::uint32_t id) const;
    // The bound below which id sets of this model are kept as bits.
    std::uint32_t dense_bound() const {
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>(4 * std::uint64_t{order.size()} + 4096, 0xFFFFFFFFull));
    }
};

inline constexpr const char* SHARED_CONTEXT_TYPES[] = {"IFCUNITASSIGNMENT",
                                                       "IFCGEOMETRICREPRESENTATIONCONTEXT",
                                                       "IFCGEOMETRICREPRESENTATIONSUBCONTEXT"};

// No list: every record, plus the highest reference so the next model starts above it.
IdBits resolve_included(const ModelIndex& index,
                        const std::optional<std::vector<std::uint32_t>>& list,
                        std::size_t* refused);

struct WrittenGuid {
    std::uint32_t merged_id = 0;
    double scale = 1.0;
};
using WrittenGuids = std::unordered_map<std::string, WrittenGuid, guid::TextHash, std::equal_to<>>;

struct PlanContext {
    std::string_view label;
    std::optional<std::uint32_t> project;
    const std::unordered_map<std::string, std::uint32_t>* shared_context = nullptr;
    const spatial::SpatialLookup* spatial = nullptr;
    const WrittenGuids* written_guids = nullptr;
    const guid::GuidSet* used_guids = nullptr;
    guid::GuidMinter* minter = nullptr;
    double reference_scale = 1.0;
    std::uint8_t merge_sites = 2, merge_buildings = 2, merge_storeys = 2;
};

struct ModelPlan {
    core::IdMap<std::uint32_t> remap;
    IdBits skip;
    core::IdMap<std::string> guid_rewrites;
    core::IdMap<std::string_view> global_ids; // views into the model's bytes
};

ModelPlan build_plan(const ModelIndex& index, bool first, bool shares_unit,
                     const PlanContext& context);

void unify_spatial(const spatial::SpatialLookup& spatial, const ModelIndex& index,
                   core::IdMap<std::uint32_t>& remap, IdBits& skip, std::uint8_t site_mode,
                   std::uint8_t building_mode, double scale, std::uint8_t storey_mode);

// Record bytes as text, invalid UTF-8 replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A type name that stands for a relationship.
inline bool is_relationship_type(std::string_view upper) {
    return upper.size() >= 6 && upper.starts_with("IFCREL");
}

} // namespace tessik::exporter::merged::plan
