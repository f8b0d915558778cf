// The geometry-record sampling pass: a lazy walk over a file's records that hands each record
// whose type carries geometry to a sampling callback and gives the callback's answers as
// samples, at most SAMPLE_LIMIT of them. The geometry router derives its relative-to-centre
// anchor from the samples before any geometry is built.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "tessik/core/parser/scanner.hpp"

namespace tessik::core::parser::geometry_sampling {

// The translation of one element's placement.
using Sample = std::array<double, 3>;

// Called with (express id, record start, record end) for every record the pass takes; answers
// the record's sample, or none to have the pass try the next record.
using SamplingCallback =
    std::function<std::optional<Sample>(std::uint32_t id, std::size_t start, std::size_t end)>;

inline constexpr std::size_t SAMPLE_LIMIT = 50;

// Owned by one thread for one anchor computation. The scanner's notes of oversized and dropped
// records are never reported: the pass is a look-ahead, not a read of the file.
class GeometrySamplingPass {
public:
    GeometrySamplingPass(std::string_view bytes, SamplingCallback callback);

    // The next sample; none once the limit is reached or the records run out, and from then on.
    std::optional<Sample> next_sample();

    std::size_t samples_given() const { return given_; }

private:
    std::string_view bytes_;
    EntityScanner scanner_;
    SamplingCallback callback_;
    std::size_t given_ = 0;
    bool over_ = false;
};

// Whether the pass hands a record with this keyword and text to the callback: its type carries
// geometry, or it is a spatial container whose Representation (attribute 6) holds a value.
bool takes_record(std::string_view keyword, std::string_view record);

} // namespace tessik::core::parser::geometry_sampling
