// A tiny TrueType font written in memory: every code point it is given maps to one box glyph of
// advance 1000 (units per em 1000) spanning x 100..900, y 0..700. It stands in for a system
// font collection that the test machine does not have.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace quovix::welcome_test {

inline constexpr int BOX_UPEM = 1000;
inline constexpr int BOX_ADVANCE = 1000;
inline constexpr int BOX_TOP = 700;

class Bytes {
public:
    std::vector<unsigned char> data;
    void u8(unsigned v) { data.push_back(static_cast<unsigned char>(v)); }
    void u16(unsigned v) {
        u8((v >> 8) & 0xff);
        u8(v & 0xff);
    }
    void i16(int v) { u16(static_cast<unsigned>(static_cast<std::uint16_t>(v))); }
    void u32(std::uint32_t v) {
        u16(v >> 16);
        u16(v & 0xffff);
    }
    void pad4() {
        while (data.size() % 4) u8(0);
    }
};

inline std::vector<unsigned char> box_font(std::vector<char32_t> code_points) {
    std::sort(code_points.begin(), code_points.end());
    code_points.erase(std::unique(code_points.begin(), code_points.end()), code_points.end());
    constexpr unsigned GLYPHS = 2; // .notdef (empty) and the box

    Bytes head;
    head.u32(0x00010000);
    head.u32(0x00010000);
    head.u32(0);
    head.u32(0x5F0F3CF5);
    head.u16(0);
    head.u16(BOX_UPEM);
    for (int i = 0; i < 4; ++i) head.u32(0); // created, modified
    head.i16(100);
    head.i16(0);
    head.i16(900);
    head.i16(BOX_TOP);
    head.u16(0);
    head.u16(8);
    head.i16(2);
    head.i16(1); // long offsets
    head.i16(0);

    Bytes hhea;
    hhea.u32(0x00010000);
    hhea.i16(800);
    hhea.i16(-200);
    hhea.i16(0);
    hhea.u16(BOX_ADVANCE);
    hhea.i16(0);
    hhea.i16(0);
    hhea.i16(900);
    hhea.i16(1);
    hhea.i16(0);
    hhea.i16(0);
    for (int i = 0; i < 4; ++i) hhea.i16(0);
    hhea.i16(0);
    hhea.u16(GLYPHS);

    Bytes maxp;
    maxp.u32(0x00010000);
    maxp.u16(GLYPHS);
    maxp.u16(4);
    maxp.u16(1);
    maxp.u16(0);
    maxp.u16(0);
    maxp.u16(2);
    for (int i = 0; i < 7; ++i) maxp.u16(0);
    maxp.u16(0);
    maxp.u16(0);

    Bytes hmtx;
    hmtx.u16(BOX_ADVANCE);
    hmtx.i16(0);
    hmtx.u16(BOX_ADVANCE);
    hmtx.i16(100);

    // The box, turning clockwise as TrueType outer contours do: points as int16 deltas.
    Bytes glyf;
    glyf.i16(1);
    glyf.i16(100);
    glyf.i16(0);
    glyf.i16(900);
    glyf.i16(BOX_TOP);
    glyf.u16(3);
    glyf.u16(0);
    for (int i = 0; i < 4; ++i) glyf.u8(0x01);
    for (int dx : {100, 0, 800, 0}) glyf.i16(dx);
    for (int dy : {0, BOX_TOP, 0, -BOX_TOP}) glyf.i16(dy);
    glyf.pad4();

    Bytes loca;
    loca.u32(0);
    loca.u32(0);
    loca.u32(static_cast<std::uint32_t>(glyf.data.size()));

    Bytes cmap;
    cmap.u16(0);
    cmap.u16(1);
    cmap.u16(3);
    cmap.u16(10);
    cmap.u32(12);
    cmap.u16(12);
    cmap.u16(0);
    cmap.u32(static_cast<std::uint32_t>(16 + 12 * code_points.size()));
    cmap.u32(0);
    cmap.u32(static_cast<std::uint32_t>(code_points.size()));
    for (char32_t c : code_points) {
        cmap.u32(c);
        cmap.u32(c);
        cmap.u32(1);
    }

    Bytes name;
    name.u16(0);
    name.u16(0);
    name.u16(6);

    Bytes post;
    post.u32(0x00030000);
    for (int i = 0; i < 7; ++i) post.u32(0);

    struct Table {
        const char* tag;
        const Bytes* bytes;
    };
    // Sorted by tag, as the table directory must be.
    const Table tables[] = {{"cmap", &cmap}, {"glyf", &glyf}, {"head", &head},
                            {"hhea", &hhea}, {"hmtx", &hmtx}, {"loca", &loca},
                            {"maxp", &maxp}, {"name", &name}, {"post", &post}};
    constexpr unsigned COUNT = sizeof(tables) / sizeof(tables[0]);
    Bytes font;
    font.u32(0x00010000);
    font.u16(COUNT);
    font.u16(128);
    font.u16(3);
    font.u16(COUNT * 16 - 128);
    std::uint32_t offset = 12 + 16 * COUNT;
    for (const Table& t : tables) {
        for (int i = 0; i < 4; ++i) font.u8(static_cast<unsigned char>(t.tag[i]));
        font.u32(0); // checksums are not checked on load
        font.u32(offset);
        font.u32(static_cast<std::uint32_t>(t.bytes->data.size()));
        offset += static_cast<std::uint32_t>((t.bytes->data.size() + 3) / 4 * 4);
    }
    for (const Table& t : tables) {
        font.data.insert(font.data.end(), t.bytes->data.begin(), t.bytes->data.end());
        font.pad4();
    }
    return font.data;
}

} // namespace quovix::welcome_test
