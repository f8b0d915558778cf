// The scene's targets, buffers and bind groups as the recording fake receives them: sizes that
// never reach zero, the shadow map when shadows are off, the entity state buffer's first
// contents, the position tables, the layouts' bindings and the surface format choice.
#include "viewer/native_renderer/frame/camera_uniform.hpp"
#include "viewer/native_renderer/device/targets.hpp"

#include "system/gpu/fake.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace quovix::native_renderer {
namespace {

namespace g = gpu;

g::DeviceDesc device_desc() {
    g::DeviceDesc desc;
    desc.label = "Quovix native renderer device";
    return desc;
}
using g::TextureFormat;
using g::TextureUsage;

// The members are initialised in the order they are declared, and each is made from the one before
// it: instance, adapter, device. Moving one would use a member that does not exist yet.
struct FakeDevice {
    g::Instance instance = g::fake::create_instance();
    g::Adapter adapter = *instance.request_adapter({});
    g::Device device = *adapter.request_device(device_desc());
    const g::fake::Journal& journal() const { return *g::fake::journal(device); }

    // A view handle carries no description of its texture, so this finds the view's record in the
    // journal and follows the texture named there. An unknown view fails the test without ending
    // it; the static description then gives the returned reference something that outlives the
    // call.
    const g::TextureDesc& texture_of(g::TextureView view) const {
        for (const auto& v : journal().views)
            if (v.id == view.id) return journal().texture(v.desc.texture)->desc;
        ADD_FAILURE() << "no view " << view.id;
        static const g::TextureDesc none;
        return none;
    }
};

// Bound from offset 0 to its end (the layer records the resolved size).
void expect_whole_buffer(const FakeDevice& fake, const g::BindGroupEntry& entry, g::Buffer buffer) {
    EXPECT_EQ(entry.buffer, buffer);
    EXPECT_EQ(entry.offset, 0u);
    // An entry without a size reaches to the end of the buffer, so it passes as it is. A size that
    // was recorded has to equal the full size the buffer was created with.
    if (entry.size) {
        for (const auto& b : fake.journal().buffers) {
            if (b.id == buffer.id) {
                EXPECT_EQ(*entry.size, b.desc.size);
            }
        }
    }
}

std::vector<EntityAppearance> records_of(const std::vector<std::byte>& bytes) {
    // The division drops a trailing part of a record. Copying the bytes into real records avoids
    // reading byte storage through a pointer of another type.
    std::vector<EntityAppearance> records(bytes.size() / sizeof(EntityAppearance));
    std::memcpy(records.data(), bytes.data(), records.size() * sizeof(EntityAppearance));
    return records;
}

TEST(NativeTargets, TheSurfaceFormatIsTheFirstSrgbOneOffered) {
    using F = TextureFormat;
    struct Case {
        std::vector<F> offered;
        F chosen;
    };
    // The order offered decides between two sRGB formats, and an sRGB format wins over a plain one
    // listed before it. Without any sRGB format the first one offered is taken, and an empty list
    // gives undefined.
    const Case cases[] = {
        {{F::bgra8_unorm, F::bgra8_unorm_srgb}, F::bgra8_unorm_srgb},
        {{F::rgba8_unorm_srgb, F::bgra8_unorm_srgb}, F::rgba8_unorm_srgb},
        {{F::rgb10a2_unorm, F::bgra8_unorm}, F::rgb10a2_unorm},
        {{}, F::undefined},
    };
    for (const auto& c : cases) EXPECT_EQ(g::choose_surface_format(c.offered), c.chosen);
}

TEST(NativeTargets, AMinimisedWindowStillGetsOneByOneTargets) {
    FakeDevice fake;
    // A zero width or height is raised to 1 on its own for each target. The sample count is not
    // touched by this: the depth and colour targets keep their 4 samples at one pixel.
    auto depth = g::create_depth_view(fake.device, 0, 0, 4);
    auto msaa = g::create_msaa_color_view(fake.device, 0, 0, TextureFormat::bgra8_unorm_srgb, 4);
    auto ao = g::create_ao_targets(fake.device, 0, 0, true);
    auto ids = g::create_entity_id_target(fake.device, 0, 0);
    ASSERT_TRUE(msaa);
    const g::Extent3d one{1, 1, 1};
    const g::TextureDesc& d = fake.texture_of(depth);
    EXPECT_EQ(d.label, "native renderer depth");
    EXPECT_EQ(d.size, one);
    EXPECT_EQ(d.sample_count, 4u);
    EXPECT_EQ(d.format, TextureFormat::depth32_float);
    EXPECT_EQ(d.usage, TextureUsage::texture_binding | TextureUsage::render_attachment);
    const g::TextureDesc& m = fake.texture_of(*msaa);
    EXPECT_EQ(m.label, "native scene MSAA color");
    EXPECT_EQ(m.size, one);
    EXPECT_EQ(m.sample_count, 4u);
    EXPECT_EQ(m.format, TextureFormat::bgra8_unorm_srgb);
    // The comparison is exact, so one more use on this texture fails the test. A single flag has
    // to be turned into the set type first to be compared.
    EXPECT_EQ(m.usage, g::TextureUsages(TextureUsage::render_attachment));
    EXPECT_EQ(fake.texture_of(ao.geometry).size, one);
    EXPECT_EQ(fake.texture_of(ao.depth).size, one);
    // The texture is looked up by its own handle, not through a view, because the target hands the
    // texture out for copying; hence also copy_src among its uses.
    const auto* id = fake.journal().texture(ids.texture);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->desc.label, "native entity-id target");
    EXPECT_EQ(id->desc.size, one);
    EXPECT_EQ(id->desc.format, TextureFormat::r32_uint);
    EXPECT_EQ(id->desc.usage, TextureUsage::render_attachment | TextureUsage::copy_src);
    EXPECT_FALSE(id->destroyed) << "picking copies from the entity-id texture";
    // This runs over everything created so far, the SSAO pair included, so a new target with mip
    // levels or layers would be noticed here.
    for (const auto& t : fake.journal().textures) {
        EXPECT_EQ(t.desc.mip_level_count, 1u) << t.desc.label;
        EXPECT_EQ(t.desc.size.depth_or_array_layers, 1u) << t.desc.label;
    }
}

TEST(NativeTargets, OneSampleGivesNoMultisampledColour) {
    FakeDevice fake;
    // One sample needs no separate colour target to resolve from. The result is empty, and the
    // journal shows that no texture was made and then thrown away.
    EXPECT_FALSE(g::create_msaa_color_view(fake.device, 640, 480, TextureFormat::bgra8_unorm, 1));
    EXPECT_TRUE(fake.journal().textures.empty());
}

TEST(NativeTargets, SsaoTargetsFollowTheViewportOnlyWhenEnabled) {
    FakeDevice fake;
    auto on = g::create_ao_targets(fake.device, 300, 200, true);
    // Switched off, the pair still exists at one pixel. The camera bind group needs a geometry
    // view at binding 4 in either case, so it can be built without a second layout.
    auto off = g::create_ao_targets(fake.device, 300, 200, false);
    const g::TextureDesc& geometry = fake.texture_of(on.geometry);
    EXPECT_EQ(geometry.label, "native SSAO geometry");
    EXPECT_EQ(geometry.format, TextureFormat::rgba32_float);
    EXPECT_EQ(geometry.usage, TextureUsage::texture_binding | TextureUsage::render_attachment);
    EXPECT_EQ(geometry.size, (g::Extent3d{300, 200, 1}));
    EXPECT_EQ(fake.texture_of(on.depth).size, (g::Extent3d{300, 200, 1}));
    EXPECT_EQ(fake.texture_of(on.depth).sample_count, 1u);
    EXPECT_EQ(fake.texture_of(off.geometry).size, (g::Extent3d{1, 1, 1}));
    // The SSAO depth carries the same label as the main depth target, so a search by this label
    // alone cannot tell the two apart.
    EXPECT_EQ(fake.texture_of(off.depth).label, "native renderer depth");
}

TEST(NativeTargets, ShadowsOffGiveAOneTexelMapAndStillACompleteCameraBindGroup) {
    // With shadows on, the side is the smaller of the wanted size and the device's limit: 4096
    // against 2048 gives 2048, and 2048 against 8192 stays 2048. With shadows off it is 1 whatever
    // the other two say.
    EXPECT_EQ(g::shadow_map_side(false, 4096, 8192), 1u);
    EXPECT_EQ(g::shadow_map_side(true, 4096, 2048), 2048u) << "the device's largest texture";
    EXPECT_EQ(g::shadow_map_side(true, 2048, 8192), 2048u);

    FakeDevice fake;
    auto map = g::create_shadow_map(fake.device, g::shadow_map_side(false, 2048, 8192));
    const g::TextureDesc& texture = fake.texture_of(map.view);
    EXPECT_EQ(texture.label, "native directional shadow map");
    EXPECT_EQ(texture.size, (g::Extent3d{1, 1, 1}));
    EXPECT_EQ(texture.format, TextureFormat::depth32_float);
    const auto* sampler = fake.journal().sampler("native directional shadow sampler");
    ASSERT_NE(sampler, nullptr);
    // A compare function makes this a comparison sampler, which is the kind the camera layout asks
    // for at binding 3. Linear filtering then blends the results of the comparisons.
    EXPECT_EQ(sampler->desc.compare, g::CompareFunction::less_equal);
    EXPECT_EQ(sampler->desc.mag_filter, g::FilterMode::linear);
    EXPECT_EQ(sampler->desc.min_filter, g::FilterMode::linear);
    EXPECT_EQ(sampler->desc.mipmap_filter, g::FilterMode::nearest);
    EXPECT_EQ(sampler->desc.address_mode_u, g::AddressMode::clamp_to_edge);
    EXPECT_EQ(sampler->desc.address_mode_v, g::AddressMode::clamp_to_edge);
    EXPECT_EQ(sampler->desc.address_mode_w, g::AddressMode::clamp_to_edge);
    EXPECT_EQ(sampler->desc.lod_min_clamp, 0.0f);
    EXPECT_EQ(sampler->desc.lod_max_clamp, 32.0f);
    EXPECT_EQ(sampler->desc.max_anisotropy, 1u);

    // The group is built from the smallest resources there are: a one-texel shadow map and SSAO
    // targets that are switched off. It must still fill all five bindings.
    auto layout = g::create_camera_layout(fake.device);
    auto camera = g::create_camera_buffer(fake.device);
    auto state = g::create_state_buffer(fake.device, g::INITIAL_STATE_ENTRIES);
    auto ao = g::create_ao_targets(fake.device, 0, 0, false);
    auto group = g::create_camera_bind_group(fake.device, layout, camera, state, map.view,
                                             map.sampler, ao.geometry);
    const auto* made = fake.journal().bind_group("native renderer camera");
    ASSERT_NE(made, nullptr);
    // The record was found by its label; comparing the ids proves that it is the group just
    // returned.
    EXPECT_EQ(made->id, group.id);
    EXPECT_EQ(made->desc.layout, layout);
    const auto& e = made->desc.entries;
    ASSERT_EQ(e.size(), 5u);
    // The entries have to stand in binding order, because the checks below index them by position.
    for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(e[i].binding, i);
    expect_whole_buffer(fake, e[0], camera);
    expect_whole_buffer(fake, e[1], state);
    EXPECT_EQ(e[2].texture_view, map.view);
    EXPECT_EQ(e[3].sampler, map.sampler);
    EXPECT_EQ(e[4].texture_view, ao.geometry);
}

TEST(NativeTargets, TheStateBufferStartsAsPlainSlotsWithoutOpacity) {
    FakeDevice fake;
    // Both buffers get the same label, and the search by label below expects 8 bytes, the size of
    // this one. The order of the two calls therefore matters: the other buffer holds 64 entries of
    // 8 bytes, 512 in all.
    auto empty = g::create_state_buffer(fake.device, 0);
    auto initial = g::create_state_buffer(fake.device, g::INITIAL_STATE_ENTRIES);
    const auto* made = fake.journal().buffer("native entity state");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->desc.size, 8u) << "an empty entity set still gets one entry";
    EXPECT_TRUE(made->desc.usage.has(g::BufferUsage::storage | g::BufferUsage::copy_dst));
    auto one = records_of(g::fake::buffer_contents(fake.device, empty));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].word, 0u);
    // Opacity runs from 0 to 1, so -1 cannot be mistaken for a real value and marks a slot that
    // has none. A buffer left at zero would instead read as fully transparent.
    EXPECT_EQ(one[0].alpha, -1.0f);
    auto records = records_of(g::fake::buffer_contents(fake.device, initial));
    ASSERT_EQ(records.size(), 64u);
    for (const auto& r : records) {
        EXPECT_EQ(r.word, 0u);
        EXPECT_EQ(r.alpha, -1.0f);
    }
    // The entry count goes up to the next power of two and is at least 1. An exact power stays, so
    // 64 gives 64 while 65 gives 128.
    const std::pair<std::uint64_t, std::uint64_t> growth[] = {
        {0, 1}, {1, 1}, {64, 64}, {65, 128}, {1000, 1024}};
    for (auto [needed, entries] : growth) EXPECT_EQ(g::grown_state_entries(needed), entries);
}

TEST(NativeTargets, APositionTableBindsItsRowsAndReturnsTheLayoutTag) {
    FakeDevice fake;
    const std::vector<float> rows = {1.0f, 2.0f, 3.0f, -4.5f, 0.25f, 6.0f};
    // The 2 is the layout tag, which comes back unchanged; it is not a count of rows. The table's
    // size follows from the data alone: six floats of four bytes are 24 bytes.
    auto table = g::position_decode_raw(fake.device, rows, 2);
    EXPECT_EQ(table.layout_tag, 2);
    const auto& journal = fake.journal();
    const auto* buffer = journal.buffer("native local position table");
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->id, table.buffer.id);
    EXPECT_EQ(buffer->desc.size, 24u);
    EXPECT_TRUE(buffer->desc.usage.has(g::BufferUsage::storage));
    auto bytes = g::fake::buffer_contents(fake.device, table.buffer);
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(std::memcmp(bytes.data(), rows.data(), 24), 0);
    const auto* group = journal.bind_group("native local position table");
    ASSERT_NE(group, nullptr);
    // Buffer and bind group carry the same label but are kept in separate lists, so the ids are
    // compared to tie each record to the returned table.
    EXPECT_EQ(group->id, table.bind_group.id);
    ASSERT_EQ(group->desc.entries.size(), 1u);
    EXPECT_EQ(group->desc.entries[0].binding, 0u);
    expect_whole_buffer(fake, group->desc.entries[0], table.buffer);
    // The journal keeps the record of a released object, so the layout can still be examined after
    // its destruction.
    const auto* layout = journal.bind_group_layout(group->desc.layout);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->desc.label, "native compact position layout");
    EXPECT_TRUE(layout->destroyed) << "released once the bind group exists";
}

TEST(NativeTargets, TheLayoutsBindWhatTheSceneProgramReads) {
    FakeDevice fake;
    // The returned handles are not needed: the descriptions are read back from the journal by
    // label.
    g::create_camera_layout(fake.device);
    g::create_shadow_scene_state_layout(fake.device);
    g::create_compact_position_layout(fake.device);
    const auto vf = g::ShaderStage::vertex | g::ShaderStage::fragment;
    const g::ShaderStages f = g::ShaderStage::fragment;
    const g::ShaderStages v = g::ShaderStage::vertex;
    using E = g::BindGroupLayoutEntry;
    const g::BufferBindingLayout uniform{.type = g::BufferBindingType::uniform};
    const g::BufferBindingLayout storage{.type = g::BufferBindingType::read_only_storage};
    // The bindings 0 to 4 match the entries that create_camera_bind_group() fills in: uniform,
    // state buffer, shadow map, its sampler and the SSAO geometry. The geometry is declared
    // unfilterable because its format is rgba32_float.
    const std::vector<E> camera = {
        E::of_buffer(0, vf, uniform),
        E::of_buffer(1, vf, storage),
        E::of_texture(2, f, {.sample_type = g::TextureSampleType::depth}),
        E::of_sampler(3, f, g::SamplerBindingType::comparison),
        E::of_texture(4, f, {.sample_type = g::TextureSampleType::unfilterable_float}),
    };
    // The shadow pass reads the entity state in the vertex stage only, whereas the camera layout
    // shows it to the fragment stage too.
    const std::vector<E> shadow = {E::of_buffer(0, vf, uniform), E::of_buffer(1, v, storage)};
    const std::vector<E> positions = {E::of_buffer(0, v, storage)};
    const auto& journal = fake.journal();
    EXPECT_EQ(journal.bind_group_layout("native renderer camera layout")->desc.entries, camera);
    EXPECT_EQ(journal.bind_group_layout("native shadow scene-state layout")->desc.entries, shadow);
    EXPECT_EQ(journal.bind_group_layout("native compact position layout")->desc.entries, positions);
}

TEST(NativeTargets, TheFixedBuffersHaveTheirSizesAndUses) {
    FakeDevice fake;
    g::create_camera_buffer(fake.device);
    g::create_overlay_vertex_buffer(fake.device);
    const auto* camera = fake.journal().buffer("native renderer camera");
    ASSERT_NE(camera, nullptr);
    // Taking the size from the struct makes the buffer follow any field added to it.
    EXPECT_EQ(camera->desc.size, sizeof(CameraUniform));
    EXPECT_EQ(camera->desc.usage, g::BufferUsage::uniform | g::BufferUsage::copy_dst);
    const auto* overlay = fake.journal().buffer("native renderer overlay vertices");
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->desc.size, 1'966'080u);
    // Both fixed buffers are copy destinations, so their contents can be replaced by queue writes
    // after creation.
    EXPECT_EQ(overlay->desc.usage, g::BufferUsage::vertex | g::BufferUsage::copy_dst);
}

} // namespace
} // namespace quovix::native_renderer
