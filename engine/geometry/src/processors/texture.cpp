/*
 * Finds the triangle texture maps in a file's bytes and resolves each usable one into texture
 * coordinates, an optional index and a texture source, keyed by the face set it applies to.
 * `build_texture_index` drives the scan and hands each record to `resolve_triangle_texture_map`,
 * which reads the texture through a cache shared over the scan. A texture is either decoded pixels
 * or a reference to an image. Unusable input yields an empty optional instead of an error, so a
 * bad map is passed over and the scan goes on.
 */
#include "tessik/geometry/processors/texture.hpp"

#include "processors/texture/raster.hpp"
#include "tessik/core/parser/lexical.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/step_encoding.hpp"
#include "tessik/geometry/processors/tessellated.hpp"

namespace tessik::geometry::processors::texture {

namespace {

using core::AttributeValue;

constexpr std::string_view MAP_KEYWORD = "IFCINDEXEDTRIANGLETEXTUREMAP";

bool same_ascii_case_insensitive(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Blob and image textures repeat unless the flag is written F or FALSE.
bool repeat_flag(const core::DecodedEntity& e, std::size_t index) {
    // A missing attribute counts as repeating, and so does a value that is not an enumeration.
    const AttributeValue* v = e.get(index);
    if (!v) return true;
    const auto* en = v->unwrapped().get_if<AttributeValue::Enum>();
    return !(en && (en->text == "F" || en->text == "FALSE"));
}

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trim(std::string_view s) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The pixels are moved into a shared, read-only buffer, so copies of the texture source share one
// image instead of duplicating it.
std::shared_ptr<const MeshTexture> decoded(std::vector<std::uint8_t> pixels, std::uint32_t width,
                                           std::uint32_t height, bool repeat_s, bool repeat_t,
                                           bool rows_bottom_up = false) {
    auto texture = std::make_shared<MeshTexture>();
    texture->rows_bottom_up = rows_bottom_up;
    texture->pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels));
    texture->width = width;
    texture->height = height;
    texture->repeat_s = repeat_s;
    texture->repeat_t = repeat_t;
    return texture;
}

// Chooses by entity type and checks the attribute count before reading by position. Any missing or
// malformed part rejects the whole texture.
std::optional<TextureSource> read_texture(std::uint32_t id, core::EntityDecoder& decoder) {
    auto entity = decoder.decode_by_id(id);
    if (!entity) return std::nullopt;
    const core::DecodedEntity& e = *entity;
    if (e.ifc_type == core::IfcType(core::IfcType::IfcBlobTexture)) {
        if (e.attribute_count() < 7) return std::nullopt;
        const auto bytes = texture_binary(*e.get(6));
        if (!bytes || bytes->size() < 8) return std::nullopt;
        auto image = raster::decode_raster_image(*bytes);
        if (!image) return std::nullopt;
        return TextureSource(decoded(std::move(image->pixels), image->width, image->height,
                                     repeat_flag(e, 0), repeat_flag(e, 1)));
    }
    if (e.ifc_type == core::IfcType(core::IfcType::IfcImageTexture)) {
        if (e.attribute_count() < 6) return std::nullopt;
        const auto url = e.get(5)->as_string();
        if (!url) return std::nullopt;
        const std::string_view trimmed = trim(*url);
        if (trimmed.empty()) return std::nullopt;
        // The trimmed view is copied into a string here, as the reference outlives the decoded
        // entity. The image itself is not loaded.
        return TextureSource(
            ImageReference{std::string(trimmed), repeat_flag(e, 0), repeat_flag(e, 1)});
    }
    if (e.ifc_type == core::IfcType(core::IfcType::IfcPixelTexture)) {
        if (e.attribute_count() < 9) return std::nullopt;
        const auto width = e.get(5)->as_int(), height = e.get(6)->as_int();
        const auto components = e.get(7)->as_int();
        if (!width || !height || !components) return std::nullopt;
        // These limits come before the casts below, so a negative size cannot wrap into a huge
        // count and the buffer size stays bounded.
        if (*width < 1 || *width > raster::MAX_SIDE || *height < 1 || *height > raster::MAX_SIDE ||
            *components < 1 || *components > 4)
            return std::nullopt;
        const auto* list = e.get(8)->get_if<AttributeValue::List>();
        const std::size_t count = std::size_t(*width) * std::size_t(*height);
        // The list needs exactly one entry per pixel: a 2 by 3 texture takes 6, and 5 or 7 reject
        // it.
        if (!list || list->size() != count) return std::nullopt;
        std::vector<std::uint8_t> pixels;
        pixels.reserve(count * 4);
        for (const AttributeValue& element : *list) {
            const auto px = texture_binary(element);
            // Too few bytes in one pixel reject the texture, while surplus bytes are ignored.
            if (!px || px->size() < std::size_t(*components)) return std::nullopt;
            const auto& b = *px;
            // Widens to four bytes per pixel. One or two components repeat the first as grey, and
            // a missing alpha becomes 255: the two bytes 40 and 128 give 40, 40, 40, 128.
            switch (*components) {
            case 1:
                pixels.insert(pixels.end(), {b[0], b[0], b[0], 255});
                break;
            case 2:
                pixels.insert(pixels.end(), {b[0], b[0], b[0], b[1]});
                break;
            case 3:
                pixels.insert(pixels.end(), {b[0], b[1], b[2], 255});
                break;
            default:
                pixels.insert(pixels.end(), {b[0], b[1], b[2], b[3]});
                break;
            }
        }
        // A flag that reads as anything but false repeats, so an unset one does too.
        const bool rs = e.get_bool(0) != core::schema_gen::BOOL_FALSE;
        const bool rt = e.get_bool(1) != core::schema_gen::BOOL_FALSE;
        return TextureSource(
            decoded(std::move(pixels), std::uint32_t(*width), std::uint32_t(*height), rs, rt, true));
    }
    return std::nullopt;
}

// One bad pair rejects the whole list: the index refers to coordinates by position, so leaving a
// pair out would shift those after it. Numbers past the second in an entry are ignored.
std::optional<std::vector<std::array<float, 2>>> read_tex_coords(const AttributeValue& ref,
                                                                 core::EntityDecoder& decoder) {
    const auto* r = ref.get_if<AttributeValue::EntityRef>();
    if (!r) return std::nullopt;
    auto list_entity = decoder.decode_by_id(r->id);
    if (!list_entity || list_entity->attribute_count() == 0) return std::nullopt;
    const auto* list = list_entity->get(0)->get_if<AttributeValue::List>();
    if (!list || list->empty()) return std::nullopt;
    std::vector<std::array<float, 2>> out;
    out.reserve(list->size());
    for (const AttributeValue& element : *list) {
        const auto* pair = element.get_if<AttributeValue::List>();
        if (!pair || pair->size() < 2) return std::nullopt;
        const auto u = pair->float_at(0), v = pair->float_at(1);
        if (!u || !v) return std::nullopt;
        out.push_back({tessellated::to_f32(*u), tessellated::to_f32(*v)});
    }
    return out;
}

// Absent attribute or $/*: no index (a present optional holding none); an unusable list: nothing.
std::optional<std::optional<std::vector<std::array<std::uint32_t, 3>>>>
read_tex_coord_index(const core::DecodedEntity& map) {
    using Index = std::optional<std::vector<std::array<std::uint32_t, 3>>>;
    const AttributeValue* v = map.get(3);
    // The two kinds of empty must stay apart: an empty inner optional makes the texture follow the
    // face set's own indices, while an empty outer one rejects the map.
    if (!v || v->is<AttributeValue::Null>() || v->is<AttributeValue::Derived>()) return Index{};
    const auto* list = v->get_if<AttributeValue::List>();
    if (!list || list->empty()) return std::nullopt;
    std::vector<std::array<std::uint32_t, 3>> out;
    out.reserve(list->size());
    for (const AttributeValue& element : *list) {
        const auto* triple = element.get_if<AttributeValue::List>();
        if (!triple || triple->size() < 3) return std::nullopt;
        std::array<std::uint32_t, 3> t{};
        for (int k = 0; k < 3; ++k) {
            const auto i = triple->int_at(k);
            if (!i) return std::nullopt;
            // Beyond 32 bits no texture coordinate can be meant: 0 is never a usable index.
            t[k] = *i >= 0 && *i <= 0xFFFFFFFFll ? std::uint32_t(*i) : 0u;
        }
        out.push_back(t);
    }
    return Index(std::move(out));
}

} // namespace

std::optional<std::vector<std::uint8_t>> texture_binary(const AttributeValue& value) {
    const auto* b = value.get_if<AttributeValue::Binary>();
    if (!b) return std::nullopt;
    return core::step_encoding::decode_step_binary(b->text);
}

// Returns the id of the face set the map applies to, together with the resolved map. Being unable
// to read the texture, the coordinates or a present index fails the map as a whole.
std::optional<std::pair<std::uint32_t, ResolvedTextureMap>>
resolve_triangle_texture_map(const core::DecodedEntity& map, core::EntityDecoder& decoder,
                             TextureCache& cache) {
    if (map.attribute_count() < 2) return std::nullopt;
    const auto* maps = map.get(0)->get_if<AttributeValue::List>();
    const auto* mapped_to = map.get(1)->get_if<AttributeValue::EntityRef>();
    if (!maps || !mapped_to) return std::nullopt;
    std::optional<std::uint32_t> texture_id;
    // The first entity reference in the list supplies the texture; later ones are not looked at.
    for (const AttributeValue& m : *maps)
        if (const auto* r = m.get_if<AttributeValue::EntityRef>()) {
            texture_id = r->id;
            break;
        }
    if (!texture_id) return std::nullopt;
    // A failed read is cached as an empty entry as well, so a broken texture used by many maps is
    // tried once.
    auto cached = cache.find(*texture_id);
    if (cached == cache.end())
        cached = cache.emplace(*texture_id, read_texture(*texture_id, decoder)).first;
    if (!cached->second) return std::nullopt;
    if (map.attribute_count() < 3) return std::nullopt;
    auto coords = read_tex_coords(*map.get(2), decoder);
    if (!coords) return std::nullopt;
    auto index = read_tex_coord_index(map);
    if (!index) return std::nullopt;
    // The source is copied and stays in the cache for later maps; the coordinates and index belong
    // to this map and are moved.
    ResolvedTextureMap resolved{std::move(*coords), std::move(*index), *cached->second,
                                *texture_id};
    return std::pair{mapped_to->id, std::move(resolved)};
}

TextureIndex build_texture_index(std::string_view bytes, core::EntityDecoder& decoder) {
    TextureIndex index;
    // A plain keyword search spares files without texture maps the scan over their records.
    if (!core::parser::keyword::find_keyword(bytes, MAP_KEYWORD)) return index;
    TextureCache cache;
    core::parser::EntityScanner scanner(bytes);
    while (const auto record = scanner.next_entity()) {
        if (!same_ascii_case_insensitive(record->keyword, MAP_KEYWORD)) continue;
        auto entity = decoder.decode_at_with_id(record->id, record->start, record->end);
        // A record that cannot be decoded or resolved is skipped, so one bad map does not cost the
        // others.
        if (!entity) continue;
        auto resolved = resolve_triangle_texture_map(*entity, decoder, cache);
        if (!resolved) continue;
        // `try_emplace` leaves an existing entry alone: if two usable maps name the same face set,
        // the one earlier in the file wins.
        index.try_emplace(resolved->first, std::move(resolved->second));
    }
    return index;
}

} // namespace tessik::geometry::processors::texture
