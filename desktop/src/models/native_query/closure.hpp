// Reference closures: the records of the given express ids plus everything they reach through
// references, breadth first, so one request gives the front end all it needs to decode an
// element together with its definition. Products reached through a reference are sent but not
// followed; representation items, representations, placements and contexts are walked only
// when geometry is requested.
#pragma once

#include "models/native_query/entity_text.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_query {

// How the closure treats a record reached by a reference, by its keyword.
enum class Walk : std::uint8_t {
    Geometry = 0, // representation items, representations, placements, contexts
    Leaf = 1,     // other products: sent, not followed
    Follow = 2,   // everything else, and keywords the schema does not know
};

Walk walk_class(std::string_view keyword);

// Calls `visit` with every reference "#n" (n below 2^32) after the record's first "=", in order,
// outside quoted strings.
template <class Visit>
void for_each_reference(std::string_view record, Visit&& visit);

// The express ids of the closure of `roots`, in visiting order. Refused with `too_large_error`
// once the records' bytes add up to more than the payload cap.
std::expected<std::vector<std::uint32_t>, std::string>
closure_ids(const native_model::NativeModel& model, std::span<const std::uint32_t> roots,
            bool geometry);

// The IPC body: the model of `path` taken with `get`, then the entity text payload of the
// closure.
std::expected<Payload, std::string>
native_entity_closure(const std::string& path, std::span<const std::uint32_t> ids, bool geometry);

template <class Visit>
void for_each_reference(std::string_view record, Visit&& visit) {
    const std::size_t equals = record.find('=');
    if (equals == std::string_view::npos) return;
    bool in_string = false;
    for (std::size_t i = equals + 1; i < record.size();) {
        const char c = record[i];
        if (c == '\'') {
            // A doubled quote inside a string leaves and re-enters it: the string goes on.
            in_string = !in_string;
            ++i;
            continue;
        }
        if (in_string || c != '#') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::uint64_t value = 0;
        bool fits = true;
        while (j < record.size() && record[j] >= '0' && record[j] <= '9') {
            if (fits) {
                value = value * 10 + static_cast<std::uint64_t>(record[j] - '0');
                if (value >= (std::uint64_t{1} << 32)) fits = false;
            }
            ++j;
        }
        if (j > i + 1 && fits) visit(static_cast<std::uint32_t>(value));
        i = j;
    }
}

} // namespace quovix::native_query
