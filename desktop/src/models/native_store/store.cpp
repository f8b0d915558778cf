/*
 * Builds the binary entity store that the front end loads instead of parsing the STEP file.
 * get_native_store acquires the model and store_payload assembles the result: build_store_payload
 * writes the head, entities, edge groups, type index and maps, then the header slice and length
 * unit are appended. Two passes over the same bytes run side by side, one for the relationships
 * and one for the entities, and the head fields they determine are patched in afterwards. Whatever
 * comes out of a hash map is sorted before writing, so equal input gives equal bytes.
 */
#include "models/native_store/store.hpp"

#include "base/utf8/utf8.hpp"
#include "models/native_model/native_model.hpp"
#include "models/native_model/payload_writer.hpp"
#include "models/native_store/relationships.hpp"

#include <tessik/core/decoder.hpp>
#include <tessik/core/parser/scanner.hpp>
#include <tessik/core/project_units/scales.hpp>
#include <tessik/core/schema_helpers.hpp>
#include <tessik/core/worker_pool.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace quovix::native_store {

namespace {

namespace core = tessik::core;
namespace parser = tessik::core::parser;
using core::AttributeValue;
using core::IfcType;
using native_model::PayloadWriter;

// Upper bound on the bytes header_slice searches and returns, so a file without a recognisable
// header cannot put its whole content into the payload.
constexpr std::size_t HEADER_WINDOW = 65536;

// Property, quantity and assignment records: never in the entity table, the front end reads
// them by span when it shows an element's data.
constexpr std::array<std::string_view, 19> ON_DEMAND{
    "IFCPROPERTYSET",
    "IFCELEMENTQUANTITY",
    "IFCRELDEFINESBYPROPERTIES",
    "IFCRELASSOCIATESMATERIAL",
    "IFCRELASSOCIATESDOCUMENT",
    "IFCRELASSOCIATESCLASSIFICATION",
    "IFCPROPERTYSINGLEVALUE",
    "IFCPROPERTYENUMERATEDVALUE",
    "IFCPROPERTYBOUNDEDVALUE",
    "IFCPROPERTYLISTVALUE",
    "IFCPROPERTYTABLEVALUE",
    "IFCPROPERTYREFERENCEVALUE",
    "IFCQUANTITYLENGTH",
    "IFCQUANTITYAREA",
    "IFCQUANTITYVOLUME",
    "IFCQUANTITYCOUNT",
    "IFCQUANTITYWEIGHT",
    "IFCQUANTITYTIME",
    "IFCQUANTITYNUMBER",
};

// Resources the panels show although they are no IfcRoot: units, contexts, georeferencing,
// materials, classifications and documents.
constexpr std::array<std::string_view, 23> ALSO_EMITTED{
    "IFCGEOMETRICREPRESENTATIONCONTEXT",
    "IFCGEOMETRICREPRESENTATIONSUBCONTEXT",
    "IFCUNITASSIGNMENT",
    "IFCSIUNIT",
    "IFCCONVERSIONBASEDUNIT",
    "IFCDERIVEDUNIT",
    "IFCDERIVEDUNITELEMENT",
    "IFCMEASUREWITHUNIT",
    "IFCDIMENSIONALEXPONENTS",
    "IFCMAPCONVERSION",
    "IFCPROJECTEDCRS",
    "IFCMATERIAL",
    "IFCMATERIALLAYER",
    "IFCMATERIALLAYERSET",
    "IFCMATERIALLAYERSETUSAGE",
    "IFCMATERIALCONSTITUENT",
    "IFCMATERIALCONSTITUENTSET",
    "IFCMATERIALPROFILE",
    "IFCMATERIALPROFILESET",
    "IFCCLASSIFICATION",
    "IFCCLASSIFICATIONREFERENCE",
    "IFCDOCUMENTINFORMATION",
    "IFCDOCUMENTREFERENCE",
};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view keyword) {
    return std::find(names.begin(), names.end(), keyword) != names.end();
}

// The is_transparent tag, together with std::equal_to<>, lets a map keyed by std::string be
// searched with a string_view, without building a string for each record.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

// The result of type_info for one keyword, kept because the schema lookups and name searches
// behind it would otherwise be repeated for each record.
struct CachedType {
    TypeInfo info;
    std::string type_name;
};

// The text of attribute `index` when it is a string (a typed value unwrapped), else empty.
std::string_view text_at(const core::DecodedEntity& entity, std::size_t index) {
    const AttributeValue* value = entity.get(index);
    if (value == nullptr) return {};
    return value->as_string().value_or(std::string_view());
}

// Attribute 6 is where an IfcProduct holds its Representation, so the answer means something only
// for products; the caller checks is_product first. A null or derived value counts as no geometry.
bool has_representation(const core::DecodedEntity& entity) {
    if (entity.attribute_count() <= 6) return false;
    const AttributeValue* value = entity.get(6);
    return value != nullptr && value->get_if<AttributeValue::Null>() == nullptr &&
           value->get_if<AttributeValue::Derived>() == nullptr;
}

// Writes the kind, the number of keys, then each key with its list. The lists keep the order they
// were built in; only the keys are sorted. An empty map still writes its kind and a zero count, so
// the reader finds all the maps.
template <class Map>
void write_map(PayloadWriter& out, std::uint8_t kind, const Map& map) {
    out.u8(kind);
    std::vector<std::uint32_t> keys;
    keys.reserve(map.size());
    for (const auto& [key, values] : map) keys.push_back(key);
    // Keys ascending, so that one file always gives the same payload.
    std::sort(keys.begin(), keys.end());
    out.u32(static_cast<std::uint32_t>(keys.size()));
    for (const std::uint32_t key : keys) {
        out.u32(key);
        out.u32s(map.at(key));
    }
}

bool valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = utf8::sequence_length(text.substr(at));
        // A length of 0 marks an invalid sequence. Stopping here also keeps the loop from standing
        // still, as `at` would no longer advance.
        if (n == 0) return false;
        at += n;
    }
    return true;
}

// Writes one diagnostic line to stderr when IFC_AUTO_OPEN is set to valid UTF-8, an empty value
// included. Groups are counted by kind in ascending order: kinds 10, 2 and 2 print as {2: 2, 10:
// 1}. The line is built whole and written with one call.
void report_summary(std::uint32_t entities, const std::vector<const EdgeMap::value_type*>& groups,
                    std::size_t payload_bytes) {
    const char* auto_open = std::getenv("IFC_AUTO_OPEN");
    if (auto_open == nullptr || !valid_utf8(auto_open)) return;
    std::map<unsigned, std::size_t> by_kind;
    for (const auto* group : groups) ++by_kind[group->first.kind];
    std::string kinds = "{";
    for (const auto& [kind, count] : by_kind) {
        if (kinds.size() > 1) kinds += ", ";
        kinds += std::to_string(kind) + ": " + std::to_string(count);
    }
    kinds += "}";
    const std::string line = "[native-store] entities=" + std::to_string(entities) +
                             " edge groups=" + std::to_string(groups.size()) + " by kind " + kinds +
                             " payload=" + std::to_string(payload_bytes) + " bytes\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Guards g_reader, which a test may replace while workers are reading it.
std::mutex g_reader_mutex;
testing::StoreReader g_reader;

// A copy, so the test's reader runs outside the lock (it may wait for another load).
testing::StoreReader store_reader() {
    std::lock_guard lock(g_reader_mutex);
    return g_reader;
}

} // namespace

// Examples: IFCWALL is an IfcRoot subtype and is emitted; IFCOWNERHISTORY is not and goes to the
// type index; IFCCARTESIANPOINT is a geometry item and appears in neither. A keyword the schema
// does not know keeps all subtype flags false, so only its spelling can get it emitted.
TypeInfo type_info(std::string_view keyword, std::string* type_name) {
    const IfcType type = core::schema_helpers::ifc_type_from_keyword(keyword);
    TypeInfo info;
    bool geometry_item = false;
    if (!type.is_unknown()) {
        info.is_root = type.is_subtype_of(IfcType::IfcRoot);
        info.is_object = type.is_subtype_of(IfcType::IfcObject);
        info.is_product = type.is_subtype_of(IfcType::IfcProduct);
        // Styled items are representation items in the schema, but are excepted here so that they
        // reach the type index instead of being dropped as geometry.
        geometry_item = type.is_subtype_of(IfcType::IfcRepresentationItem) &&
                        !type.is_subtype_of(IfcType::IfcStyledItem);
    }
    if (type_name != nullptr)
        *type_name = type.is_unknown() ? std::string(keyword) : std::string(type.name());
    const bool on_demand = one_of(ON_DEMAND, keyword);
    if (!on_demand)
        info.emit = keyword.ends_with("TYPE") || info.is_root || keyword.ends_with("STYLE") ||
                    keyword.starts_with("IFCREL") || one_of(ALSO_EMITTED, keyword);
    // Emitted and indexed exclude each other. Among the on-demand keywords, the four IFCREL ones
    // are indexed, while property sets, quantities and their values are in neither place and are
    // reached through the maps.
    info.index_by_type =
        !info.emit && !geometry_item && !(on_demand && !keyword.starts_with("IFCREL"));
    return info;
}

namespace {

// The entity section in file order, and the lists of the type index by keyword in order of
// first appearance; the number of entities.
std::uint32_t
entity_pass(std::string_view bytes, PayloadWriter& out,
            std::vector<std::pair<std::string_view, std::vector<std::uint32_t>>>& by_type) {
    std::unordered_map<std::string, CachedType, StringHash, std::equal_to<>> types;
    // Maps a keyword to its position in by_type. Positions stay right when the vector grows, where
    // pointers to its elements would not.
    std::unordered_map<std::string_view, std::size_t> by_type_slot;
    core::decoder::EntityDecoder decoder(bytes);
    std::uint32_t count = 0;

    parser::EntityScanner scanner(bytes, parser::scanner_header::data_section_start(bytes));
    while (auto record = scanner.next_entity()) {
        // After a keyword's first record, its decision and type name come from this cache.
        auto it = types.find(record->keyword);
        if (it == types.end()) {
            CachedType cached;
            cached.info = type_info(record->keyword, &cached.type_name);
            it = types.emplace(std::string(record->keyword), std::move(cached)).first;
        }
        const TypeInfo& info = it->second.info;
        if (!info.emit) {
            if (info.index_by_type) {
                // The keyword's view points into the file, which outlives the build.
                auto [slot, fresh] = by_type_slot.try_emplace(record->keyword, by_type.size());
                if (fresh) by_type.emplace_back(record->keyword, std::vector<std::uint32_t>{});
                by_type[slot->second].second.push_back(record->id);
            }
            continue;
        }
        auto entity = decoder.decode_at_uncached(record->start, record->end);
        // Nothing has been written for this record yet, so skipping it leaves the section whole
        // and the count right.
        if (!entity) continue;
        std::uint8_t flags = 0;
        // Bit 0 is the geometry flag; the other bits stay 0.
        if (info.is_product && has_representation(*entity)) flags |= 1;
        out.u32(record->id);
        out.u8(flags);
        out.u64(record->start);
        out.u32(static_cast<std::uint32_t>(record->end - record->start));
        out.string(it->second.type_name);
        // The page shows these texts; a huge one is sent cut, never whole.
        out.string(utf8::cap_text(text_at(*entity, 0)));
        out.string(utf8::cap_text(text_at(*entity, 2)));
        // Description and ObjectType exist at these positions only for the matching subtypes.
        // Other entities write an empty string, because each record must carry four texts for the
        // reader to stay in step.
        out.string(info.is_root ? utf8::cap_text(text_at(*entity, 3)) : std::string());
        out.string(info.is_object ? utf8::cap_text(text_at(*entity, 4)) : std::string());
        ++count;
    }
    return count;
}

} // namespace

Payload build_store_payload(std::string_view bytes) {
    // About 0.25 payload bytes per file byte in real models: one allocation, mostly.
    PayloadWriter out(bytes.size() / 4 + 64);
    out.u32(STORE_MAGIC);
    out.u32(STORE_VERSION);
    out.u32(0); // entity count, patched below
    out.u32(0); // project id, from the relationship scan

    std::vector<std::pair<std::string_view, std::vector<std::uint32_t>>> by_type;
    std::uint32_t count = 0;
    Relationships rel;
    // The relationship scan and the entity pass read the file independently: side by side.
    core::worker_pool::run_both([&] { rel = relationship_edges(bytes); },
                                [&] { count = entity_pass(bytes, out, by_type); });
    // The offsets follow from the head: magic at 0, version at 4, entity count at 8, project id at
    // 12. Both values are known only after the two passes have finished, and a field added before
    // them would shift these offsets and the read in store_payload.
    out.patch_u32(8, count);
    out.patch_u32(12, rel.project_id);

    // Pointers avoid copying the id lists for the sort. They stay valid because rel.edges is not
    // changed again.
    std::vector<const EdgeMap::value_type*> groups;
    groups.reserve(rel.edges.size());
    for (const auto& group : rel.edges) groups.push_back(&group);
    std::sort(groups.begin(), groups.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    out.u32(static_cast<std::uint32_t>(groups.size()));
    for (const auto* group : groups) {
        out.u32(group->first.from);
        out.u8(group->first.kind);
        out.u32(group->first.relationship);
        out.u32s(group->second);
    }

    out.u32(static_cast<std::uint32_t>(by_type.size()));
    for (const auto& [keyword, ids] : by_type) {
        out.string(keyword);
        out.u32s(ids);
    }

    out.u8(5);
    write_map(out, 1, rel.maps.properties);
    write_map(out, 2, rel.maps.quantities);
    write_map(out, 3, rel.maps.classifications);
    write_map(out, 4, rel.maps.materials);
    write_map(out, 5, rel.maps.documents);

    // The size reported is that of the body alone, before store_payload appends the header slice
    // and length unit.
    report_summary(count, groups, out.size());
    return std::move(out).take();
}

std::string_view header_slice(std::string_view bytes) {
    const std::string_view window = bytes.substr(0, std::min(bytes.size(), HEADER_WINDOW));
    const std::size_t header = window.find("HEADER;");
    if (header != std::string_view::npos) {
        // The search starts at the header, so an earlier "ENDSEC;" is not taken. In
        // "ISO-10303-21;HEADER;ENDSEC;" the match is at 20, and adding the 7 characters of the
        // token gives a slice of 27 bytes. A token cut by the end of the window is not found, and
        // the whole window is returned.
        const std::size_t endsec = window.find("ENDSEC;", header);
        if (endsec != std::string_view::npos) return window.substr(0, endsec + 7);
    }
    return window;
}

double length_unit(const native_model::NativeModel& model, std::uint32_t project_id) {
    // 0.0 stands for unknown throughout, so callers must test for it before scaling by the result.
    if (project_id == 0) return 0.0;
    auto decoder = model.decoder();
    if (!decoder) return 0.0;
    const auto scales = core::UnitScales::resolve(model.bytes(), project_id, *decoder);
    // A refused conversion factor leaves a scale that must not be used.
    if (scales.refused_length_factor) return 0.0;
    return scales.length_scale;
}

Payload store_payload(const native_model::NativeModel& model) {
    Payload body = build_store_payload(model.bytes());
    // Reads the project id back from the head, lowest byte first: 2A 01 00 00 gives 42 + 256 =
    // 298. The casts come before the shifts so that the top byte is shifted as an unsigned value.
    const std::uint32_t project_id =
        static_cast<std::uint32_t>(body[12]) | static_cast<std::uint32_t>(body[13]) << 8 |
        static_cast<std::uint32_t>(body[14]) << 16 | static_cast<std::uint32_t>(body[15]) << 24;
    const std::string_view header = header_slice(model.bytes());
    // The extra 12 bytes are the slice's u32 length and the f64 that follows it.
    PayloadWriter tail(header.size() + 12);
    tail.string(header);
    tail.f64(length_unit(model, project_id));
    const Payload rest = std::move(tail).take();
    body.insert(body.end(), rest.begin(), rest.end());
    return body;
}

std::expected<Payload, std::string> get_native_store(const std::string& path) {
    // An installed test reader replaces the whole load, so no model is acquired on that path.
    if (const testing::StoreReader reader = store_reader()) return reader(path);
    auto model = native_model::acquire_opened(path);
    if (!model) return std::unexpected(std::move(model.error()));
    return store_payload(**model);
}

namespace testing {
// Calls that have already copied the old reader finish with it; the new one applies from the next
// call on.
void set_store_reader(StoreReader reader) {
    std::lock_guard lock(g_reader_mutex);
    g_reader = std::move(reader);
}
} // namespace testing

} // namespace quovix::native_store
