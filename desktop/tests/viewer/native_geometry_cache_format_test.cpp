// The native geometry cache's records and checks: index and vertex bytes, the header, packet and
// tail payloads, and the digests against the xxhsum tool.
#include "../support/native_geometry_cache_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

namespace quovix::ngc_test {
namespace {

// Checks the encoders and decoders of the cache's payloads on bytes in memory; only the last test
// writes a file. A typical case takes a good packet, header or tail, edits a field before encoding
// or a byte after it, and expects the decoder to answer INVALID. The encoders for groups and tails
// let bad field values through, so decoding is where these are caught, while the header's encoder
// checks for itself. Byte edits rely on fixed offsets and have to follow any change of layout. The
// digests are compared with a record framed by hand and with the xxhsum tool.
const ngc::Error INVALID = ngc::invalid_data();

// ---- index bytes ------------------------------------------------------------------------------

TEST(NativeGeometryCacheIndexBytes, EncodeTruncatesToTheChosenWidthAndDecodesBack) {
    const std::vector<std::uint32_t> list{0, 1, 65535, 70000};
    // In 16 bits 70000 turns into 4464 without an error, so the caller has to choose the width
    // from the vertex count before encoding.
    const Bytes u16 = ngc::encode_index_bytes(list, true);
    ASSERT_EQ(u16.size(), 8u);
    EXPECT_EQ(get<std::uint16_t>(u16, 6), 70000 - 65536); // the low 16 bits
    const Bytes u32 = ngc::encode_index_bytes(list, false);
    ASSERT_EQ(u32.size(), 16u);
    // The last argument is the vertex count, an exclusive bound: 70001 just admits index 70000.
    // The narrow list below passes with 65536, because the lost high bits cannot be seen in the
    // bytes.
    auto back = ngc::decode_index_bytes(u32, 4, false, 70001);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, list);
    auto narrow = ngc::decode_index_bytes(u16, 4, true, 65536);
    ASSERT_TRUE(narrow.has_value());
    EXPECT_EQ(*narrow, (std::vector<std::uint32_t>{0, 1, 65535, 4464}));
}

// The byte count is given apart from the index count, so that a case can make the two contradict
// each other.
struct IndexCase {
    const char* name;
    std::vector<std::uint32_t> indices;
    bool u16;
    std::size_t byte_count; // bytes handed over (the list's encoding cut or padded to this)
    std::uint32_t index_count;
    std::uint32_t vertex_count;
    bool ok;
};
// Lets GoogleTest show the case by name; its default would be the struct's raw bytes.
void PrintTo(const IndexCase& c, std::ostream* os) {
    *os << c.name;
}

class NativeGeometryCacheIndexChecks : public ::testing::TestWithParam<IndexCase> {};

TEST_P(NativeGeometryCacheIndexChecks, ByteCountAndRangeDecide) {
    const IndexCase& c = GetParam();
    Bytes bytes = ngc::encode_index_bytes(c.indices, c.u16);
    // Three 16-bit indices take 6 bytes. Both 5 and 12 are refused, so the size must match
    // exactly; having enough bytes is not sufficient.
    bytes.resize(c.byte_count, 0);
    // Validating and decoding must give the same verdict, otherwise a list that passed the check
    // alone could still fail when it is decoded.
    const auto validated = ngc::validate_index_bytes(bytes, c.index_count, c.u16, c.vertex_count);
    const auto decoded = ngc::decode_index_bytes(bytes, c.index_count, c.u16, c.vertex_count);
    EXPECT_EQ(validated.has_value(), c.ok);
    EXPECT_EQ(decoded.has_value(), c.ok);
    if (!c.ok) {
        EXPECT_EQ(decoded.error(), INVALID);
    }
}

// An index equal to the vertex count is already out of range: 3 of 3 vertices and 100000 of 100000
// fail. With no vertices even index 0 fails, while an empty list over no vertices passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, NativeGeometryCacheIndexChecks,
    ::testing::Values(IndexCase{"u16_all_below", {0, 1, 2}, true, 6, 3, 3, true},
                      IndexCase{"u16_index_at_count", {0, 1, 3}, true, 6, 3, 3, false},
                      IndexCase{"u32_all_below", {0, 1, 99999}, false, 12, 3, 100000, true},
                      IndexCase{"u32_index_at_count", {0, 100000, 1}, false, 12, 3, 100000, false},
                      IndexCase{"u16_one_byte_short", {0, 1, 2}, true, 5, 3, 3, false},
                      IndexCase{"u16_bytes_of_u32_width", {0, 1, 2}, true, 12, 3, 3, false},
                      IndexCase{"u32_one_byte_over", {0, 1, 2}, false, 13, 3, 3, false},
                      IndexCase{"empty", {}, false, 0, 0, 0, true},
                      IndexCase{"no_vertices", {0}, true, 2, 1, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- vertex bytes -----------------------------------------------------------------------------

struct VertexCase {
    const char* name;
    std::function<void(ngc::CachedPacket&)> edit;
    bool ok;
};
void PrintTo(const VertexCase& c, std::ostream* os) {
    *os << c.name;
}

ngc::CachedVertexEncoding& encoding(ngc::CachedPacket& p) {
    return p.encoding;
}
// Meant for compact and dictionary packets. A plain float packet has no table, and std::get would
// throw bad_variant_access for it.
std::vector<float>& table(ngc::CachedPacket& p) {
    if (auto* c = std::get_if<vx::CachedCompact>(&p.encoding)) return c->position_table;
    return std::get<vx::CachedDictionary>(p.encoding).position_table;
}

class NativeGeometryCacheVertexChecks
    : public ::testing::TestWithParam<std::pair<int, VertexCase>> {};

TEST_P(NativeGeometryCacheVertexChecks, RecordsMustFitTheirTable) {
    const auto& [tag, c] = GetParam();
    // The tag picks the encoding: 0 plain floats, 1 compact, 2 dictionary, with 24, 20 and 16
    // bytes per vertex. The offsets in the cases follow from these sizes: byte 40 starts vertex 2
    // of a compact packet, byte 32 vertex 2 of a dictionary packet.
    ngc::CachedPacket p = packet(tag);
    c.edit(p);
    const auto status =
        ngc::validate_encoded_vertex_bytes(p.encoding, p.vertex_bytes, p.vertex_count);
    EXPECT_EQ(status.has_value(), c.ok);
}

// In a plain vertex only the 12 position bytes must be finite; a NaN pattern in the colour after
// them passes. A table offset needs three floats from there on: 7 + 3 = 10 exceeds a table of 9.
// The low half of 0x10006 alone would be valid, so the full 32 bits must be compared. 0xfffffffe +
// 3 wraps to 1 in 32 bits, so the check may not add that way. A compact vertex keeps its row index
// at byte 6, hence 6 and 20 + 6 = 26.
INSTANTIATE_TEST_SUITE_P(
    Cases, NativeGeometryCacheVertexChecks,
    ::testing::Values(
        std::pair{0, VertexCase{"f32_valid", [](auto&) {}, true}},
        std::pair{0, VertexCase{"f32_one_vertex_more", [](auto& p) { p.vertex_count = 4; }, false}},
        std::pair{0,
                  VertexCase{"f32_nan_position",
                             [](auto& p) { set(p.vertex_bytes, 24 + 8, std::nanf("")); }, false}},
        std::pair{0, VertexCase{"f32_infinite_position",
                                [](auto& p) {
                                    set(p.vertex_bytes, 48, std::numeric_limits<float>::infinity());
                                },
                                false}},
        std::pair{0, VertexCase{"f32_nan_colour_bytes_are_not_positions",
                                [](auto& p) { set(p.vertex_bytes, 12, 0xffffffffu); }, true}},
        std::pair{1, VertexCase{"compact_valid", [](auto&) {}, true}},
        // The escaped vertex's offset 6 in a table of 9 floats reads its last three floats.
        std::pair{1, VertexCase{"compact_escape_at_last_two_floats",
                                [](auto& p) { set<std::uint32_t>(p.vertex_bytes, 40, 7); }, false}},
        std::pair{1, VertexCase{"compact_escape_offset_high_half",
                                [](auto& p) { set<std::uint32_t>(p.vertex_bytes, 40, 0x10006); },
                                false}},
        std::pair{1, VertexCase{"compact_row_index_at_row_count",
                                [](auto& p) { set<std::uint16_t>(p.vertex_bytes, 6, 1); }, false}},
        std::pair{1, VertexCase{"compact_row_65534_without_the_rows",
                                [](auto& p) { set<std::uint16_t>(p.vertex_bytes, 26, 65534); },
                                false}},
        std::pair{1, VertexCase{"compact_table_below_its_rows", [](auto& p) { table(p).resize(5); },
                                false}},
        std::pair{
            1, VertexCase{"compact_two_rows_in_nine_floats",
                          [](auto& p) { std::get<vx::CachedCompact>(encoding(p)).decode_rows = 2; },
                          false}},
        std::pair{1, VertexCase{"compact_bytes_of_the_plain_stride",
                                [](auto& p) { p.vertex_bytes.resize(72); }, false}},
        std::pair{2, VertexCase{"dictionary_valid", [](auto&) {}, true}},
        std::pair{2, VertexCase{"dictionary_offset_at_last_two_floats",
                                [](auto& p) { set<std::uint32_t>(p.vertex_bytes, 32, 7); }, false}},
        std::pair{2, VertexCase{"dictionary_offset_past_the_table",
                                [](auto& p) { set<std::uint32_t>(p.vertex_bytes, 0, 0xfffffffeu); },
                                false}},
        std::pair{2, VertexCase{"dictionary_one_byte_short",
                                [](auto& p) { p.vertex_bytes.pop_back(); }, false}}),
    [](const auto& info) { return std::string(info.param.second.name); });

// ---- header -----------------------------------------------------------------------------------

TEST(NativeGeometryCacheHeader, EncodesTo153BytesAndBack) {
    ngc::CachedHeader h = turned_header();
    // Set to a value other than the default, so that a flag lost on the way would make the
    // comparison fail.
    h.reserved_flag = 1;
    auto bytes = ngc::encode_header(h);
    ASSERT_TRUE(bytes.has_value());
    // 16 doubles for the frame (128 bytes), 3 reserved doubles (24) and the flag byte make 153.
    ASSERT_EQ(bytes->size(), ngc::HEADER_PAYLOAD_SIZE);
    EXPECT_EQ(get<double>(*bytes, 3 * 8), 10.0); // row-major: row 0, column 3
    auto back = ngc::decode_header(*bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, h);
}

struct HeaderCase {
    const char* name;
    std::function<void(Bytes&)> edit;
    bool ok;
};
void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class NativeGeometryCacheHeaderChecks : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(NativeGeometryCacheHeaderChecks, LengthValuesAndFlag) {
    // The cases edit bytes because the encoder refuses values that are not finite. Through the
    // struct, the decoder's own check could not be reached.
    Bytes bytes = *ngc::encode_header(turned_header());
    GetParam().edit(bytes);
    const auto decoded = ngc::decode_header(bytes);
    EXPECT_EQ(decoded.has_value(), GetParam().ok);
    if (!GetParam().ok) {
        EXPECT_EQ(decoded.error(), INVALID);
    }
}

// Byte 40 is element 5 of the frame, byte 128 the first reserved double and byte 152 the flag. A
// flag other than 0 or 1 is refused and not read as true.
INSTANTIATE_TEST_SUITE_P(
    Cases, NativeGeometryCacheHeaderChecks,
    ::testing::Values(
        HeaderCase{"valid", [](Bytes&) {}, true},
        HeaderCase{"one_byte_short", [](Bytes& b) { b.pop_back(); }, false},
        HeaderCase{"one_byte_over", [](Bytes& b) { b.push_back(0); }, false},
        HeaderCase{"nan_in_the_frame", [](Bytes& b) { set(b, 5 * 8, std::nan("")); }, false},
        HeaderCase{"infinite_reserved",
                   [](Bytes& b) { set(b, 128, -std::numeric_limits<double>::infinity()); }, false},
        HeaderCase{"flag_one", [](Bytes& b) { b[152] = 1; }, true},
        HeaderCase{"flag_two", [](Bytes& b) { b[152] = 2; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NativeGeometryCacheHeader, EncodingRefusesAValueThatIsNotFinite) {
    ngc::CachedHeader h;
    // The reserved values fall under the same check as the frame, although the frame itself is
    // fine here.
    h.reserved[1] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(ngc::encode_header(h).error(), INVALID);
}

// ---- packet groups ----------------------------------------------------------------------------

TEST(NativeGeometryCachePacketGroups, EveryEncodingAndWidthDecodesEqual) {
    // Encodings and index widths are mixed within one group, so the decoder has to take both from
    // the packet at hand and cannot carry them over from the one before.
    const ngc::CachedPacketGroup groups{{packet(0, true), packet(1, false), packet(2, true)},
                                        {packet(2, false)}};
    auto bytes = ngc::encode_packet_group(groups);
    ASSERT_TRUE(bytes.has_value());
    auto back = ngc::decode_packet_group(*bytes);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, groups);
}

struct PacketCase {
    const char* name;
    // A function and not a finished value, so the cases with 65,537 vertices are built only when
    // their test runs.
    std::function<ngc::CachedPacketGroup()> groups;
    bool ok;
};
void PrintTo(const PacketCase& c, std::ostream* os) {
    *os << c.name;
}

// One group with one packet, edited before it is encoded. The edit gets a fresh packet each time,
// so the cases do not influence one another.
ngc::CachedPacketGroup one(std::function<void(ngc::CachedPacket&)> edit, int tag = 0) {
    ngc::CachedPacket p = packet(tag);
    edit(p);
    return {{p}};
}

// A dictionary packet of `n` vertices sharing one position, with one triangle.
ngc::CachedPacket many_vertices(std::uint32_t n, bool u16) {
    // Vertex bytes of zero point at table offset 0, so the table need not grow with n. For 65537
    // vertices the triangle names vertex 65536, which becomes 0 in 16 bits, a valid index. The
    // range check alone would let it pass, so the vertex count itself must be held against the u16
    // flag. n must be at least 2, since index 1 is used.
    ngc::CachedPacket p = packet(2, u16);
    p.vertex_count = n;
    p.vertex_bytes.assign(std::size_t{n} * 16, 0);
    p.opaque = indices({0, 1, n - 1}, u16);
    p.transparent = indices({}, u16);
    p.edges = indices({}, u16);
    return p;
}

class NativeGeometryCachePacketChecks : public ::testing::TestWithParam<PacketCase> {};

TEST_P(NativeGeometryCachePacketChecks, FieldChecks) {
    auto bytes = ngc::encode_packet_group(GetParam().groups());
    // Encoding has to succeed even for the bad values, which leaves the refusal to the decoder.
    ASSERT_TRUE(bytes.has_value());
    const auto decoded = ngc::decode_packet_group(*bytes);
    EXPECT_EQ(decoded.has_value(), GetParam().ok);
    if (!GetParam().ok) {
        EXPECT_EQ(decoded.error(), INVALID);
    }
}

// A group holds 1 to 32 packets, yet a record without groups is allowed; the inner braces of
// group_of_0_packets make one empty group. With the u16 flag 65536 vertices are the most, as
// indices then run from 0 to 65535. A cell size of -0.0 passes because it compares equal to 0.
// Triangle lists come in threes and edge lists in pairs.
INSTANTIATE_TEST_SUITE_P(
    Cases, NativeGeometryCachePacketChecks,
    ::testing::Values(
        PacketCase{"no_groups", [] { return ngc::CachedPacketGroup{}; }, true},
        PacketCase{"group_of_0_packets", [] { return ngc::CachedPacketGroup{{}}; }, false},
        PacketCase{"group_of_1_packet", [] { return one([](auto&) {}); }, true},
        PacketCase{"group_of_32_packets",
                   [] { return ngc::CachedPacketGroup{std::vector(32, packet(1))}; }, true},
        PacketCase{"group_of_33_packets",
                   [] { return ngc::CachedPacketGroup{std::vector(33, packet(1))}; }, false},
        PacketCase{"u16_flag_with_65536_vertices",
                   [] { return ngc::CachedPacketGroup{{many_vertices(65536, true)}}; }, true},
        PacketCase{"u16_flag_with_65537_vertices",
                   [] { return ngc::CachedPacketGroup{{many_vertices(65537, true)}}; }, false},
        PacketCase{"u32_with_65537_vertices",
                   [] { return ngc::CachedPacketGroup{{many_vertices(65537, false)}}; }, true},
        PacketCase{"cell_size_negative_zero",
                   [] { return one([](auto& p) { p.lod_threshold = -0.0f; }); }, true},
        PacketCase{"cell_size_minus_one",
                   [] { return one([](auto& p) { p.lod_threshold = -1.0f; }); }, false},
        PacketCase{"cell_size_nan",
                   [] { return one([](auto& p) { p.lod_threshold = std::nanf(""); }); }, false},
        PacketCase{"bounds_infinite",
                   [] {
                       return one([](auto& p) {
                           p.bounds_max[1] = std::numeric_limits<float>::infinity();
                       });
                   },
                   false},
        PacketCase{"compact_error_negative",
                   [] { return one([](auto& p) { p.max_world_error = -0.001f; }, 1); }, false},
        PacketCase{"compact_error_nan",
                   [] { return one([](auto& p) { p.max_world_error = std::nanf(""); }, 1); },
                   false},
        PacketCase{
            "compact_escape_at_last_two_floats",
            [] { return one([](auto& p) { set<std::uint32_t>(p.vertex_bytes, 40, 7); }, 1); },
            false},
        PacketCase{
            "compact_escape_at_last_three_floats",
            [] { return one([](auto& p) { set<std::uint32_t>(p.vertex_bytes, 40, 6); }, 1); },
            true},
        PacketCase{"table_nan", [] { return one([](auto& p) { table(p)[4] = std::nanf(""); }, 2); },
                   false},
        PacketCase{"opaque_count_not_triangles",
                   [] { return one([](auto& p) {
                            p.opaque = indices({0, 1}, true);
                        }); }, false},
        PacketCase{"transparent_index_out_of_range",
                   [] { return one([](auto& p) {
                            // The packet has three vertices, so 2 is the highest index it allows.
                            p.transparent = indices({0, 1, 3}, true);
                        }); },
                   false},
        PacketCase{"edge_count_odd",
                   [] { return one([](auto& p) {
                            p.edges = indices({0, 1, 2}, true);
                        }); }, false},
        PacketCase{"index_bytes_of_the_other_width",
                   [] { return one([](auto& p) {
                            // 12 bytes where the packet's u16 flag calls for 6. The lists carry no
                            // width of their own, so the size is what gives the mismatch away.
                            p.opaque = indices({0, 1, 2}, false);
                        }); },
                   false},
        PacketCase{"fit_sample_infinite",
                   [] {
                       return one([](auto& p) {
                           // The last component of the second sample: a check that looked only at
                           // the first sample would miss it.
                           p.fit_samples[1][2] = -std::numeric_limits<float>::infinity();
                       });
                   },
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// Byte edits of one encoded single-packet record (the packet starts at offset 8).
struct PacketByteCase {
    const char* name;
    std::function<void(Bytes&)> edit;
};
void PrintTo(const PacketByteCase& c, std::ostream* os) {
    *os << c.name;
}

class NativeGeometryCachePacketBytes : public ::testing::TestWithParam<PacketByteCase> {};

TEST_P(NativeGeometryCachePacketBytes, Refused) {
    Bytes bytes = *ngc::encode_packet_group({{packet(1)}});
    // The untouched bytes must decode first; otherwise the refusal below could have a cause other
    // than the edit.
    ASSERT_TRUE(ngc::decode_packet_group(bytes).has_value());
    GetParam().edit(bytes);
    EXPECT_EQ(ngc::decode_packet_group(bytes).error(), INVALID);
}

// The u16 flag's offset, 8 + 34 + 12 + 40 + 64 = 158, holds for this packet only, since the table
// and the vertex bytes vary in length. The sample count stands before two samples of 12 bytes,
// hence size - 28. A count of 0x40000000 would need 3 * 2^32 bytes, which is 0 in 32 bits, so the
// size check must not be done in that width.
INSTANTIATE_TEST_SUITE_P(
    Cases, NativeGeometryCachePacketBytes,
    ::testing::Values(PacketByteCase{"exact_flag_2", [](Bytes& b) { b[8 + 4] = 2; }},
                      PacketByteCase{"encoding_tag_3", [](Bytes& b) { b[8 + 33] = 3; }},
                      PacketByteCase{"u16_flag_2",
                                     [](Bytes& b) {
                                         // after tag, rows, error, escaped, table (4 + 36) and
                                         // bytes (4 + 60)
                                         b[8 + 34 + 12 + 40 + 64] = 2;
                                     }},
                      PacketByteCase{"one_byte_left_over", [](Bytes& b) { b.push_back(0); }},
                      PacketByteCase{"cut_short", [](Bytes& b) { b.pop_back(); }},
                      PacketByteCase{
                          "fit_samples_beyond_the_payload",
                          [](Bytes& b) { set<std::uint32_t>(b, b.size() - 28, 0x40000000u); }},
                      PacketByteCase{"group_count_above_100000",
                                     [](Bytes& b) { set<std::uint32_t>(b, 0, 100001); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- tail -------------------------------------------------------------------------------------

TEST(NativeGeometryCacheTail, TemplatesOccurrencesAndTypesDecodeEqual) {
    auto bytes = ngc::encode_tail(tail());
    ASSERT_TRUE(bytes.has_value());
    auto back = ngc::decode_tail(*bytes);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, tail());
    // An absent item has to come back as absent, because 0 would be a value of its own.
    EXPECT_FALSE(back->occurrences[1].geometry_item.has_value());
}

TEST(NativeGeometryCacheTail, TheSmallestTailHas52Bytes) {
    auto bytes = ngc::encode_tail({});
    ASSERT_TRUE(bytes.has_value());
    // This is the fixed part of a tail; names, types, templates and occurrences add to it.
    EXPECT_EQ(bytes->size(), 52u);
    EXPECT_TRUE(ngc::decode_tail(*bytes).has_value());
}

struct TailCase {
    const char* name;
    std::function<void(ngc::CachedTail&)> edit;
    bool ok;
};
void PrintTo(const TailCase& c, std::ostream* os) {
    *os << c.name;
}

class NativeGeometryCacheTailChecks : public ::testing::TestWithParam<TailCase> {};

TEST_P(NativeGeometryCacheTailChecks, FieldChecks) {
    ngc::CachedTail t = tail();
    GetParam().edit(t);
    auto bytes = ngc::encode_tail(t);
    // encode_tail() does not judge the edited fields, so the verdict below is the decoder's.
    ASSERT_TRUE(bytes.has_value());
    const auto decoded = ngc::decode_tail(*bytes);
    EXPECT_EQ(decoded.has_value(), GetParam().ok);
    if (!GetParam().ok) {
        EXPECT_EQ(decoded.error(), INVALID);
    }
}

// A lone C3 begins a two-byte character that is not completed, and ED A0 80 spells the surrogate
// D800, which UTF-8 forbids. Indices are held against the list they point into: type 3 of three
// names and vertex 4 of four vertices are one too far. As for packets, 16-bit indices allow 65536
// vertices, here 3 * 65536 floats. A template may come without normals.
INSTANTIATE_TEST_SUITE_P(
    Cases, NativeGeometryCacheTailChecks,
    ::testing::Values(
        TailCase{"valid", [](auto&) {}, true},
        TailCase{"type_name_not_utf8", [](auto& t) { t.type_names[1] = "Ifc\xC3"; }, false},
        TailCase{"type_name_surrogate", [](auto& t) { t.type_names[0] = "\xED\xA0\x80"; }, false},
        TailCase{"entity_type_index_at_name_count",
                 [](auto& t) { t.entity_types[1].type_index = 3; }, false},
        TailCase{"occurrence_type_index_at_name_count",
                 [](auto& t) { t.occurrences[0].type_index = 3; }, false},
        TailCase{"occurrence_colour_nan",
                 [](auto& t) { t.occurrences[1].color[3] = std::nanf(""); }, false},
        TailCase{
            "occurrence_transform_infinite",
            [](auto& t) { t.occurrences[0].transform[7] = std::numeric_limits<float>::infinity(); },
            false},
        TailCase{"template_positions_not_triplets",
                 [](auto& t) { t.templates[0].positions.push_back(1.0f); }, false},
        TailCase{"template_origin_nan", [](auto& t) { t.templates[1].origin[0] = std::nan(""); },
                 false},
        TailCase{"template_index_at_vertex_count",
                 [](auto& t) {
                     t.templates[0].triangles = indices({0, 1, 4}, true);
                 },
                 false},
        TailCase{"template_edges_odd", [](auto& t) { t.templates[1].edges = indices({0}, false); },
                 false},
        TailCase{"template_u16_with_65537_vertices",
                 [](auto& t) { t.templates[0].positions.assign(3 * 65537, 0.0f); }, false},
        TailCase{"template_u16_with_65536_vertices",
                 [](auto& t) { t.templates[0].positions.assign(3 * 65536, 0.0f); }, true},
        TailCase{"template_without_normals", [](auto& t) { t.templates[0].normals.clear(); },
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

struct TailByteCase {
    const char* name;
    std::function<void(Bytes&)> edit;
};
void PrintTo(const TailByteCase& c, std::ostream* os) {
    *os << c.name;
}

class NativeGeometryCacheTailBytes : public ::testing::TestWithParam<TailByteCase> {};

TEST_P(NativeGeometryCacheTailBytes, Refused) {
    // The dereference assumes that the unchanged tail encodes; the edit then works on the bytes,
    // where it can produce flags and counts the struct cannot express.
    Bytes bytes = *ngc::encode_tail(tail());
    GetParam().edit(bytes);
    EXPECT_EQ(ngc::decode_tail(bytes).error(), INVALID);
}

// The type name count occupies bytes 36 to 39, so a payload of 39 bytes ends inside it. An
// occurrence takes 111 bytes; two of them close the payload and their count sits 4 bytes before
// them. A count of 3 would need 333 bytes where 222 are left.
INSTANTIATE_TEST_SUITE_P(
    Cases, NativeGeometryCacheTailBytes,
    ::testing::Values(
        TailByteCase{"one_extra_byte", [](Bytes& b) { b.push_back(0); }},
        TailByteCase{"cut_by_one_byte", [](Bytes& b) { b.pop_back(); }},
        TailByteCase{"shorter_than_40_bytes", [](Bytes& b) { b.resize(39); }},
        TailByteCase{"type_name_count_above_100000",
                     [](Bytes& b) { set<std::uint32_t>(b, 36, 100001); }},
        // The last occurrence's presence flag sits 7 bytes before the payload's end.
        TailByteCase{"occurrence_presence_flag_2", [](Bytes& b) { b[b.size() - 7] = 2; }},
        TailByteCase{"occurrence_count_beyond_the_payload",
                     [](Bytes& b) { set<std::uint32_t>(b, b.size() - 2 * 111 - 4, 3); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NativeGeometryCacheTail, AnAbsentOptionalValueIsStoredAsZero) {
    ngc::CachedTail t;
    t.type_names = {"IfcWall"};
    t.occurrences.resize(1);
    t.occurrences[0].geometry_item.reset();
    const Bytes bytes = *ngc::encode_tail(t);
    // 52 fixed bytes, 4 + 7 for the name's length and text, and 111 for the occurrence make 174.
    ASSERT_EQ(bytes.size(), 52u + 4 + 7 + 111);
    EXPECT_EQ(bytes[bytes.size() - 7], 0);
    // The four value bytes follow the presence flag even when there is no value. This keeps an
    // occurrence at 111 bytes, and tails that are equal give equal bytes.
    EXPECT_EQ(get<std::uint32_t>(bytes, bytes.size() - 6), 0u);
}

// ---- digests ----------------------------------------------------------------------------------

TEST(NativeGeometryCacheDigest, RecordDigestCoversKindLengthAndPayload) {
    const Bytes payload{1, 2, 3};
    // Builds by hand what the digest has to cover: the kind byte 2, the length 3 in 8 bytes and
    // the payload, 12 bytes in all.
    Bytes framed{2};
    put<std::uint64_t>(framed, 3);
    framed.insert(framed.end(), payload.begin(), payload.end());
    ngc::StreamDigest d;
    d.update(framed);
    // The cast keeps the low 64 bits, which is what a record stores; the trailer stores the full
    // 128-bit value of its own digest.
    EXPECT_EQ(ngc::record_digest(2, payload), static_cast<std::uint64_t>(d.digest()));
    EXPECT_NE(ngc::record_digest(3, payload), ngc::record_digest(2, payload));
    // An added zero changes the digest, as another kind does above, so a relabelled or lengthened
    // record does not match its old digest.
    EXPECT_NE(ngc::record_digest(2, Bytes{1, 2, 3, 0}), ngc::record_digest(2, payload));
}

// Runs `command` and returns its standard output, or none when it cannot run.
std::optional<std::string> run(const std::string& command) {
    // popen() hands the text to the shell, so pipes and `command -v` work, and quoting is up to
    // the caller.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
    // The status is the shell's, and for a pipeline that of its last command. A program that is
    // not found ends with 127, which gives none here.
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

TEST(NativeGeometryCacheDigest, TrailerDigestIsXxhsumOfTheBody) {
    if (!run("command -v xxhsum")) GTEST_SKIP() << "xxhsum is not installed";
    TempDir dir;
    const auto path = dir.path() / "0123456789abcdef0123456789abcdef.ngc";
    write_cache(path, {{{packet(0), packet(1)}}, {{packet(2)}}});
    const Bytes file = read_bytes(path);
    // The digest starts at the magic and stops before the trailer, so this is also the number of
    // bytes head has to pass on.
    const std::size_t body = file.size() - ngc::TRAILER_SIZE;
    // xxhsum prints the 128-bit value most significant byte first; the trailer stores it low
    // 64 bits first, each half little-endian.
    std::string expected;
    // Reads the file backwards from its end. The last 16 bytes form one little-endian 128-bit
    // number, so reversing them gives the order xxhsum prints: stored bytes ending in 12 ab give a
    // text that begins with ab12.
    for (std::size_t i = 0; i < 16; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", file[file.size() - 1 - i]);
        expected += hex;
    }
    const auto printed =
        run("head -c " + std::to_string(body) + " '" + path.string() + "' | xxhsum -H2");
    ASSERT_TRUE(printed.has_value());
    // 16 bytes make 32 hex digits. xxhsum prints the input's name after them, so only that part is
    // compared.
    EXPECT_EQ(printed->substr(0, 32), expected) << *printed;
}

} // namespace
} // namespace quovix::ngc_test
