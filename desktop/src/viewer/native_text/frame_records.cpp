/*
 * Copies the frame's overlay records into the types the overlay draws. The span overloads convert
 * in input order through the single-record ones, and that order is later the drawing order.
 */
#include "viewer/native_text/frame_records.hpp"

namespace quovix::native_text {

TextItem from_frame(const native_renderer::native_text::TextItem& item) {
    TextItem out{.text = item.text,
                 .position = item.position,
                 .anchor = item.anchor,
                 .size = item.size,
                 .color = item.color,
                 .padding = item.padding,
                 .radius = item.corner_radius};
    out.halo = item.halo;
    // An unboxed item leaves `background` empty and push_text then draws no box, so the `radius`
    // copied above has no effect.
    if (item.boxed) out.background = item.box_color;
    return out;
}

Shape from_frame(const native_renderer::native_text::Shape& shape) {
    using Kind = native_renderer::native_text::Shape::Kind;
    // What `a` and `b` hold depends on the kind: a radius in `a` for a disc, outer and inner
    // radius for a ring, the end point for a line, width and height for a rectangle.
    switch (shape.kind) {
    case Kind::disc:
        return {Shape::Dot{.centre = {shape.x, shape.y}, .radius = shape.a, .color = shape.color}};
    case Kind::ring:
        return {Shape::Ring{.centre = {shape.x, shape.y},
                            .radius = shape.a,
                            .inner_radius = shape.b,
                            .color = shape.color}};
    case Kind::line:
        return {Shape::Line{.width = shape.width,
                            .from = {shape.x, shape.y},
                            .to = {shape.a, shape.b},
                            .color = shape.color}};
    case Kind::rectangle:
        break;
    }
    // Rectangles leave the switch to get here, as would a value outside the four kinds.
    return {Shape::Rect{.rect = {shape.x, shape.y, shape.a, shape.b}, .color = shape.color}};
}

std::vector<TextItem> from_frame(std::span<const native_renderer::native_text::TextItem> items) {
    std::vector<TextItem> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(from_frame(item));
    return out;
}

std::vector<Shape> from_frame(std::span<const native_renderer::native_text::Shape> shapes) {
    std::vector<Shape> out;
    out.reserve(shapes.size());
    for (const auto& shape : shapes) out.push_back(from_frame(shape));
    return out;
}

} // namespace quovix::native_text
