// Finding the IfcProject and IfcSite records of a file cheaply: a raw keyword search over the
// bytes that reads only the few bytes before each occurrence, with record-by-record fallbacks.
// The raw search does not know about strings, so callers check the type of the record an id
// names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace tessik::core::project_locator {

// Calls `on_id` with the id of every occurrence of `keyword` (ignoring ASCII case) that stands
// right after "#digits=" at the start of a record (after ";" or the start of the bytes, with
// blanks and comments allowed), until it answers false. Gives the number of such records
// skipped because their id does not fit in 32 bits.
std::size_t scan_records(std::string_view bytes, std::string_view keyword,
                         const std::function<bool(std::uint32_t)>& on_id);

// The first "IFCPROJECT(" record of the raw search; reports the skipped oversized ids.
std::optional<std::uint32_t> find_project_id(std::string_view bytes);
// Every "IFCSITE(" record of the raw search, in file order.
std::vector<std::uint32_t> find_site_ids(std::string_view bytes);

// The fallbacks, record by record from the DATA section: the first record of type IFCPROJECT,
// and every record of type IFCSITE in file order (ignoring ASCII case).
std::optional<std::uint32_t> scan_for_project_id(std::string_view bytes);
std::vector<std::uint32_t> scan_for_site_ids(std::string_view bytes);

} // namespace tessik::core::project_locator
