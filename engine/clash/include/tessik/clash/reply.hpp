#pragma once
// The binary replies that carry a session's rows and a rule run's records to the front end. All
// values little-endian; every reply opens with magic, version 2 and two count words.

#include <tessik/clash/record.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tessik::clash::reply {

inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::uint32_t kPrepareMagic = 0x51434C50; // "PLCQ" in memory order
inline constexpr std::uint32_t kRunMagic = 0x51434C52;
inline constexpr std::uint32_t kBoundsMagic = 0x51434C42;
inline constexpr std::size_t kHeaderBytes = 16;
inline constexpr std::size_t kRowBytes = 32;
inline constexpr std::size_t kRecordBytes = 56;

// One element gathered from a model: its mesh (element-local indices) and its box.
struct ElementMesh {
    std::uint32_t model_index = 0;
    std::uint32_t express_id = 0;
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    std::array<float, 6> box{}; // min x, y, z, max x, y, z
};

struct Row {
    std::uint32_t model_index = 0;
    std::uint32_t express_id = 0;
    std::array<float, 6> box{};
};

// The session's ingest arrays over the elements that have at least one position value and one
// index, in the order given; `dropped` counts the others.
struct Prepared {
    std::vector<float> positions;
    std::vector<std::uint32_t> vertex_ranges;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> index_ranges;
    std::vector<float> bounds;
    std::vector<Row> rows;
    std::size_t dropped = 0;
};

Prepared prepare_elements(std::span<const ElementMesh> elements);

// 16 + 32n bytes: the session id at offset 8, the row count at 12.
std::vector<std::uint8_t> prepare_reply(std::uint32_t session_id, std::span<const Row> rows);
// 16 + 56n bytes: the record count at offset 8, 0 at 12; f64 values rounded to f32.
std::vector<std::uint8_t> run_reply(std::span<const ClashRecord> records);
// 16 + 32n bytes: 0 at offset 8, the row count at 12.
std::vector<std::uint8_t> bounds_reply(std::span<const Row> rows);

} // namespace tessik::clash::reply
