// The layered LAZ items of point formats 6 to 10: each field group of the record sits in a
// layer of its own with its own arithmetic decoder, and every item keeps four sets of models,
// one per scanner channel, switched by the base point.
#pragma once

#include "models/scan_native/laz_coder.hpp"
#include "models/scan_native/laz_items.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace quovix::scan_native::laz {

// One layer: its bytes inside the chunk and its decoder; absent layers leave their fields as
// they were.
struct Layer {
    Decoder decoder;
    bool present = false;
};

class LayeredPoint {
public:
    explicit LayeredPoint(const std::vector<Item>& items);
    ~LayeredPoint();
    LayeredPoint(LayeredPoint&&) noexcept;

    // `record` is the chunk's first record, raw; `rest` the chunk's bytes after it (count,
    // layer sizes, layers). A text when the layer sizes do not fit the chunk.
    std::expected<void, std::string> start(const std::uint8_t* record, const std::uint8_t* rest,
                                           std::size_t size);
    void decode(std::uint8_t* record);
    // Some layer was read past its end: the chunk is damaged.
    bool overrun() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quovix::scan_native::laz
