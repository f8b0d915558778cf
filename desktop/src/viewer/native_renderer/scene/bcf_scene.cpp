// A BCF viewpoint's scene taken by the renderer: its bitmaps become the scene's planes, its
// lines the overlay's BCF lines, its clipping plane and box the section state. The bitmaps go
// first, since only they can fail; a failure leaves everything as it was.
#include "viewer/native_renderer/renderer.hpp"

#include "viewer/native_bitmap/bitmap.hpp"

namespace quovix::native_renderer {

Status NativeRenderer::replace_bitmaps(std::vector<native_bitmap::Bitmap> records) {
    return bitmaps_.replace(gpu_.device, queue_, std::move(records));
}

Status NativeRenderer::apply_bcf_scene(const BcfScene& scene) {
    // The records as the scene read them, with the pixels its checks decoded.
    if (Status replaced = bitmaps_.replace_scene(gpu_.device, queue_, scene.bitmaps); !replaced)
        return replaced;

    bcf_lines_.assign(scene.lines.begin(), scene.lines.end());

    // The viewpoint's clipping replaces the view's: a plane through the point of the plane
    // nearest the origin (an anchored plane at the middle fraction resolves to exactly
    // normal . p <= offset), an explicit box; none of either clears it.
    if (scene.plane) {
        const auto& p = *scene.plane;
        const float squared = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
        const float k = p[3] / squared; // the scene's validation refused a vanishing normal
        section_.apply(AnchoredPlane{.normal = {p[0], p[1], p[2]},
                                     .point = {p[0] * k, p[1] * k, p[2] * k},
                                     .fraction = 0.5f,
                                     .flip = false,
                                     .caps = false});
    } else {
        section_.apply(ClearPlane{});
    }
    if (scene.clip_box) {
        set_clip_box(Bounds{(*scene.clip_box)[0], (*scene.clip_box)[1]}, 0.0f);
        publish_clip(false);
    } else {
        section_.apply(ClearBox{});
    }
    invalidate_point_check();
    drop_section_caps();
    fields_.section_caps_dirty = true;
    fields_.section_cap_vertices = 0;
    return {};
}

} // namespace quovix::native_renderer
