// The one product of a shared sample model routed into its parts, for the checks of whole
// sample products (boxes, volumes, closedness).
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sample_products.hpp"
#include "tessik/geometry/router/router.hpp"
#include "test_support.hpp"

namespace tessik::test {

// The parts of the single product of samples-ifc4x3/`file`; empty, with a failed expectation,
// when the file has not exactly one product or the product does not mesh.
inline std::vector<geometry::Mesh> sample_parts(const std::string& file) {
    const std::string text = read_file(shared_ifc_dir() / "samples-ifc4x3" / file);
    core::EntityDecoder decoder(text);
    auto router = geometry::router::GeometryRouter::with_scale(decoder.length_unit_scale());
    const auto products = products_of(decoder, text);
    EXPECT_EQ(products.size(), 1u) << file;
    if (products.size() != 1) return {};
    auto parts = router.process_element_parts(products[0], decoder);
    EXPECT_TRUE(parts.has_value()) << file << ": " << parts.error().message();
    EXPECT_TRUE(router.take_unsupported_items().empty()) << file;
    return parts ? std::move(*parts) : std::vector<geometry::Mesh>{};
}

} // namespace tessik::test
