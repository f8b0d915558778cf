// The binary entity store: one little-endian payload that spares the web front end any STEP
// parsing. It carries what the front end holds per entity (id, geometry flag, byte span, type
// name, plus GlobalId, Name, Description and ObjectType), the relationship graph, a keyword
// index of the other records, the five on-demand maps, the STEP header and the length unit.
//
// Head: u32 magic "QVST" (bytes 54 53 56 51), u32 version 9, u32 entity count N, u32 project id.
// Then the entity section, the relationship section (edge groups sorted by (from, kind,
// relationship id)), the type index (keywords in order of first appearance), the five maps
// (kinds 1 to 5, keys ascending), u32 H and the header slice, f64 metres per length unit (0.0
// when unknown). Strings are a u32 byte count and UTF-8 without a terminator; an entity's four
// texts are cut to `utf8::PAGE_TEXT_CAP` bytes with "…", as the page shows them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_model {
class NativeModel;
}

namespace quovix::native_store {

using Payload = std::vector<std::uint8_t>;

inline constexpr std::uint32_t STORE_MAGIC = 0x51565354; // "QVST" read as a big-endian number
inline constexpr std::uint32_t STORE_VERSION = 9;

// The decision for one record keyword, made once per distinct keyword.
struct TypeInfo {
    bool emit = false;          // gets an entity record
    bool is_root = false;       // IfcRoot or a subtype: Description is taken
    bool is_object = false;     // IfcObject subtype: ObjectType is taken
    bool is_product = false;    // IfcProduct subtype: the geometry flag is computed
    bool index_by_type = false; // listed in the type index when not emitted
};

// The decision for `keyword` (as written in the file, upper case), and its type name: the
// schema's canonical name, or the keyword itself when the schema does not know it.
TypeInfo type_info(std::string_view keyword, std::string* type_name = nullptr);

// Head and sections 1 to 4 over a file's bytes.
Payload build_store_payload(std::string_view bytes);

// The STEP header slice: bytes [0, end of the first "ENDSEC;" after "HEADER;"), both wholly
// within the first 64 KiB; else the first min(length, 65,536) bytes.
std::string_view header_slice(std::string_view bytes);

// Metres per model length unit from the project's units; 0.0 without a project, for a model
// indexed by the map form, or when the unit cannot be read.
double length_unit(const native_model::NativeModel& model, std::uint32_t project_id);

// The whole payload of an open model: the body, the header slice and the length unit.
Payload store_payload(const native_model::NativeModel& model);

// The IPC body: the model acquired as a page may (`acquire_opened`; the acquisition stays for
// the front end to release with `native_model_close`), then its payload.
std::expected<Payload, std::string> get_native_store(const std::string& path);

namespace testing {
// What get_native_store answers instead, for a test that needs a load to block or fail; called
// from the workers, several at once. An empty reader restores the module's own.
using StoreReader = std::function<std::expected<Payload, std::string>(const std::string& path)>;
void set_store_reader(StoreReader reader);
} // namespace testing

} // namespace quovix::native_store
