// The property query index of one open model: its property sets and element quantities, the
// entities that carry each, and every named member with its display text and value, so that
// property rows are filtered and copied, never decoded, once the index exists.
//
// Indexes are built lazily, once per open model, and kept in the process-wide `INDEXES`, keyed by
// the path text and by the model's identity: an index built for a model that was closed (and
// the path reopened since) is never served for the new model. The open-model registry drops a
// path's index when it releases the path for the last time (`forget`). A built index is
// immutable and shared.
#pragma once

#include "models/native_query/js_value.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quovix::native_model {
class NativeModel;
}

namespace quovix::native_query {

struct SetInfo {
    std::string name;                    // the set's Name when it is a string, else empty
    std::vector<std::uint32_t> elements; // carriers, no repeats, in order of first appearance
    std::uint32_t id = 0;                // the set record's express id
    bool is_quantity = false;            // an IFCELEMENTQUANTITY
};

struct Member {
    std::optional<double> quantity; // present exactly for members of element quantities
    std::string name;               // never empty
    std::string text;               // the display text
    JsVal value;
    std::uint32_t set = 0; // index into QueryIndex::sets
};

// No position: the pair (set, entity) is not a type object's own set.
inline constexpr std::uint32_t NO_TYPE_POSITION = 0xFFFFFFFFu;

struct QueryIndex {
    std::vector<SetInfo> sets;   // in file order
    std::vector<Member> members; // set by set, in list order within a set
    std::unordered_map<std::string, std::vector<std::uint32_t>> by_name; // lower-cased name
    // (set express id << 32 | type object express id) -> the set's place in the type's
    // HasPropertySets.
    std::unordered_map<std::uint64_t, std::uint32_t> type_positions;

    std::uint32_t type_position(std::uint32_t set_id, std::uint32_t entity) const;
};

inline std::uint64_t type_position_key(std::uint32_t set_id, std::uint32_t type_id) {
    return (std::uint64_t{set_id} << 32) | type_id;
}

// Never fails: records that cannot be decoded are left out. Set records and their members are
// decoded in parallel on the engine's worker pool.
QueryIndex build_index(const native_model::NativeModel& model);

// The index of `model`, open under `path`: built on the first request (one caller builds,
// concurrent callers for the same model wait), shared afterwards.
std::shared_ptr<const QueryIndex>
index_for(const std::string& path, const std::shared_ptr<const native_model::NativeModel>& model);

// Drops the index kept for `path`; requests holding it finish with it. Called by the open-model
// registry under its own lock (lock order: the registry, then `INDEXES`).
void forget(const std::string& path);

// Makes `forget` the open-model registry's close listener. Done once by the first request;
// callable again (a test that put a listener of its own in place restores this one).
void install_close_listener();

// Tests: whether `INDEXES` holds an entry for `path`.
bool has_index(const std::string& path);

} // namespace quovix::native_query
