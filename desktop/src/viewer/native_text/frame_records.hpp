// The frame's overlay records (native_renderer::native_text) in the overlay's own terms: a boxed
// item gets its box as the background, and the frame's shape kinds map onto rectangles, dots,
// rings and lines.
#pragma once

#include "viewer/native_renderer/overlays/native_text.hpp"
#include "viewer/native_text/overlay.hpp"

#include <span>
#include <vector>

namespace quovix::native_text {

TextItem from_frame(const native_renderer::native_text::TextItem& item);
Shape from_frame(const native_renderer::native_text::Shape& shape);
std::vector<TextItem> from_frame(std::span<const native_renderer::native_text::TextItem> items);
std::vector<Shape> from_frame(std::span<const native_renderer::native_text::Shape> shapes);

} // namespace quovix::native_text
