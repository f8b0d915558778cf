// Small IFC models written inline for the curve reader tests: the DATA records of one file,
// decoded with the model's length and plane-angle units preset.
#pragma once

#include "tessik/core/decoder.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace tessik::test {

class CurveModel {
public:
    // `length_scale` is metres per model unit, `angle_factor` radians per plane-angle unit.
    explicit CurveModel(const std::string& data, double length_scale = 1.0,
                        double angle_factor = 1.0)
        : text_("ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4X3_ADD2'));\nENDSEC;\nDATA;\n" + data +
                "\nENDSEC;\nEND-ISO-10303-21;\n"),
          decoder_(text_) {
        decoder_.seed_unit_scales(length_scale, angle_factor);
    }
    CurveModel(const CurveModel&) = delete;
    CurveModel& operator=(const CurveModel&) = delete;

    core::EntityDecoder& decoder() { return decoder_; }

    // The decoded record; a missing one fails the test and gives an empty IfcCurve record.
    core::DecodedEntity entity(std::uint32_t id) {
        auto e = decoder_.decode_by_id(id);
        EXPECT_TRUE(e.has_value()) << "#" << id << ": " << (e ? "" : e.error().message());
        if (!e) return core::DecodedEntity(id, core::IfcType(core::IfcType::IfcCurve), {});
        return *e;
    }

private:
    std::string text_;
    core::EntityDecoder decoder_;
};

} // namespace tessik::test
