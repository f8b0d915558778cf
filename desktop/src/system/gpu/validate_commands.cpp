// Checks of a finished command list: every pass, binding, draw, dispatch and copy against
// WebGPU's rules, so that what reaches a backend is always well formed (in range, with the
// usages it needs, its pipeline and bind groups matching the pass).
#include "system/gpu/internal/device_state.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace quovix::gpu::detail {

namespace {

std::string num(std::uint64_t v) {
    return std::to_string(v);
}
// Labels go into messages between quotes, so an empty label still shows up as a pair of quotes
// instead of vanishing from the sentence.
std::string quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

// One mip level of one array layer of a texture, the unit in which texture conflicts are found.
// Two views of the same texture conflict only where their levels and layers meet: a view of mip 0
// and a view of mip 1 share no Sub and can be used side by side.
struct Sub {
    std::uint32_t texture;
    std::uint32_t mip;
    std::uint32_t layer;
    // std::set needs an ordering, and the defaulted operator compares texture, then mip, then
    // layer. Two Subs count as the same set element only when all three agree.
    auto operator<=>(const Sub&) const = default;
};

// A bind group as set at one index. A null rec means that no group has been set there in the
// current pass, which groups_match reports if the pipeline needs it.
struct BoundGroup {
    const BindGroupEntryRec* rec = nullptr;
    std::vector<std::uint32_t> offsets;
};

// A vertex buffer slot. The size is the length of the bound range, not of the whole buffer,
// because draws are measured against what was bound. A null buffer marks an empty slot.
struct VertexBinding {
    const BufferEntry* buffer = nullptr;
    std::uint64_t size = 0;
};

// State machine that check_recording feeds one command at a time. The value of `in` picks which of
// render_command, compute_command and outside_command sees the next command; those methods move
// `in` when a pass begins or ends. The pass state is what earlier commands left behind for later
// ones to be checked against. Pointers kept here lead into the device's tables, so the tables must
// not change while a walk is running. The handles used are collected in `out` along the way.
struct Walker {
    Walker(const DeviceState& device, CommandBufferRec& record) : d(device), out(record) {}
    const DeviceState& d;
    CommandBufferRec& out;
    std::string error;

    // Pass state.
    enum class In { none, render, compute } in = In::none;
    std::string pass_label;
    std::vector<TextureFormat> colour_formats;
    std::optional<TextureFormat> depth_format;
    bool depth_read_only = false;
    // A width of 0 means that no attachment has fixed the pass size yet; attachment_view relies on
    // this to recognise the first one.
    std::uint32_t samples = 1, width = 0, height = 0;
    std::set<Sub> attachments;
    const RenderPipelineRec* render_pipeline = nullptr;
    const ComputePipelineRec* compute_pipeline = nullptr;
    // Indexed directly by command values that were tested against the device's max_bind_groups and
    // max_vertex_buffers. The array sizes must therefore be at least as large as those limits;
    // raising a limit means raising the size here as well.
    std::array<BoundGroup, 8> groups{};
    std::array<VertexBinding, 16> vertex{};
    const BufferEntry* index = nullptr;
    IndexFormat index_format = IndexFormat::uint32;
    std::uint64_t index_size = 0;
    // Usage scope: buffers read and buffers written, texture subresources sampled and stored.
    std::set<std::uint32_t> read_buffers, written_buffers;
    // Read-only storage textures are also filed under `sampled`, since they only read. `stored`
    // holds subresources whose binding allows writes.
    std::set<Sub> sampled, stored;

    // Keeps the first message and drops later ones, so the report names the earliest cause. It
    // returns false in every case, which lets a check end with `return fail(...)`; methods that
    // return a pointer use the comma form to record the message and yield null.
    bool fail(std::string message) {
        if (error.empty()) error = std::move(message);
        return false;
    }

    // Looks up a buffer and tests that it is live, valid and has the needed usage. Null means that
    // the error is already recorded, so a caller just returns false. The handle goes to
    // out.buffers once these tests pass, before the caller checks offsets and sizes, and once for
    // each use, so the list can hold duplicates.
    const BufferEntry* buffer(Buffer b, BufferUsage need, std::string_view usage_name,
                              std::string_view what) {
        const BufferEntry* e = d.buffers.find(b.id);
        if (e == nullptr)
            return fail(std::string(what) + ": the buffer is not a live handle"), nullptr;
        if (!e->valid) return fail(std::string(what) + ": the buffer is an error object"), nullptr;
        if (!e->desc.usage.has(need))
            return fail(std::string(what) + ": buffer " + quoted(e->desc.label) + " lacks " +
                        std::string(usage_name) + " usage"),
                   nullptr;
        out.buffers.push_back(b);
        return e;
    }

    // The same contract as buffer(): null means the error has been recorded, and a handle that
    // passes is added to out.textures.
    const TextureEntry* texture(Texture t, TextureUsage need, std::string_view usage_name,
                                std::string_view what) {
        const TextureEntry* e = d.textures.find(t.id);
        if (e == nullptr)
            return fail(std::string(what) + ": the texture is not a live handle"), nullptr;
        if (!e->valid) return fail(std::string(what) + ": the texture is an error object"), nullptr;
        if (!e->desc.usage.has(need))
            return fail(std::string(what) + ": texture " + quoted(e->desc.label) + " lacks " +
                        std::string(usage_name) + " usage"),
                   nullptr;
        out.textures.push_back(t);
        return e;
    }

    // Unlike buffer() and texture(), this tests no usage. What a view must allow depends on its
    // role, so the callers look at the texture_desc it carries.
    const ViewEntry* view(TextureView v, std::string_view what) {
        const ViewEntry* e = d.views.find(v.id);
        if (e == nullptr)
            return fail(std::string(what) + ": the view is not a live handle"), nullptr;
        if (!e->valid) return fail(std::string(what) + ": the view is an error object"), nullptr;
        out.views.push_back(v);
        return e;
    }

    // Shared by render and compute passes, and run as the last step of beginning either. A pass
    // without timestamp writes passes at once.
    bool timestamps(const std::optional<PassTimestampWrites>& tw) {
        if (!tw) return true;
        const auto* q = d.query_sets.find(tw->query_set.id);
        if (q == nullptr) return fail("timestamp writes: the query set is not a live handle");
        if (!q->valid) return fail("timestamp writes: the query set is an error object");
        if (q->desc.type != QueryType::timestamp)
            return fail("timestamp writes: the query set does not hold timestamps");
        // Either index may be absent, so each is tested only when present. For a set of 8 queries,
        // index 7 passes and index 8 fails.
        for (const auto& i : {tw->beginning_index, tw->end_index})
            if (i && *i >= q->desc.count)
                return fail("timestamp writes: query " + num(*i) + " is past the set's " +
                            num(q->desc.count));
        // Timestamp writes that are present must name at least one query, and when they name both,
        // two different ones, or the end would overwrite the beginning.
        if (!tw->beginning_index && !tw->end_index) return fail("timestamp writes name no query");
        if (tw->beginning_index && tw->end_index && *tw->beginning_index == *tw->end_index)
            return fail("timestamp writes: the beginning and end write one query");
        out.query_sets.push_back(tw->query_set);
        return true;
    }

    // A pass inherits nothing from the one before it, so each pass starts with no pipeline,
    // groups, buffers or usage. A new field of pass state has to be cleared here too. `in` and
    // pass_label are left alone because the callers have just set them.
    void reset_pass() {
        colour_formats.clear();
        depth_format.reset();
        depth_read_only = false;
        samples = 1;
        width = height = 0;
        attachments.clear();
        render_pipeline = nullptr;
        compute_pipeline = nullptr;
        groups = {};
        vertex = {};
        // index_format keeps its old value, which does no harm: it is read only after `index` was
        // found to be non-null, and set_index_buffer sets both together.
        index = nullptr;
        index_size = 0;
        read_buffers.clear();
        written_buffers.clear();
        sampled.clear();
        stored.clear();
    }

    // Checks shared by colour and depth attachments; `colour` says which kind is expected. The
    // first attachment to get here sets the pass's width and height, and the following ones must
    // have the same size. On success the subresource joins `attachments`, so that check_scope can
    // find it bound elsewhere in the pass.
    bool attachment_view(const ViewEntry* v, std::string_view what, bool colour) {
        const TextureDesc& t = v->texture_desc;
        if (!t.usage.has(TextureUsage::render_attachment))
            return fail(std::string(what) + ": texture " + quoted(t.label) +
                        " lacks render-attachment usage");
        // The counts are optionals read without a test, so a valid view must have had them filled
        // in before it reaches this point.
        if (*v->desc.mip_level_count != 1 || *v->desc.array_layer_count != 1)
            return fail(std::string(what) + ": an attachment view covers one level and layer");
        // Equality of the two flags is the error case: a colour slot with a depth format gives
        // true == true, and a depth slot with a colour format gives false == false.
        if (colour == is_depth(t.format))
            return fail(std::string(what) + ": " + std::string(format_name(t.format)) +
                        (colour ? " is not a colour format" : " is not a depth format"));
        // The size compared is that of the chosen mip level, not of the texture. Mip 1 of a 512 x
        // 512 texture is 256 x 256 and fits a pass whose other attachment is a plain 256 x 256
        // texture.
        const Extent3d m = mip_extent(t, v->desc.base_mip_level);
        if (width == 0) {
            width = m.width;
            height = m.height;
        } else if (m.width != width || m.height != height) {
            return fail(std::string(what) + ": its size " + num(m.width) + " x " + num(m.height) +
                        " differs from the pass's " + num(width) + " x " + num(height));
        }
        attachments.insert(Sub{v->texture.id, v->desc.base_mip_level, v->desc.base_array_layer});
        return true;
    }

    // Sets `in` and the label before any check, so that a failure here is already reported as
    // belonging to this pass. reset_pass must come before the attachments are walked, since they
    // build up the formats, size and sample count that pipelines are compared with later.
    bool begin_render(const RenderPassDesc& p) {
        in = In::render;
        pass_label = p.label;
        reset_pass();
        if (p.color_attachments.empty() && !p.depth_stencil_attachment)
            return fail("the pass has no attachment");
        if (p.color_attachments.size() > d.limits.max_color_attachments)
            return fail("the pass has too many colour attachments");
        // Stays true if there are no colour attachments. The depth attachment then sets the sample
        // count itself instead of being compared with a colour one.
        bool first = true;
        for (std::size_t i = 0; i < p.color_attachments.size(); ++i) {
            const RenderPassColorAttachment& a = p.color_attachments[i];
            const std::string what = "colour attachment " + num(i);
            const ViewEntry* v = view(a.view, what);
            if (v == nullptr) return false;
            if (!attachment_view(v, what, true)) return false;
            if (first) samples = v->texture_desc.sample_count;
            first = false;
            if (v->texture_desc.sample_count != samples)
                return fail(what + ": its sample count differs from the pass's");
            // Kept in attachment order, because set_render_pipeline compares this list with the
            // pipeline's targets position by position.
            colour_formats.push_back(v->texture_desc.format);
            for (double c : {a.clear_value.r, a.clear_value.g, a.clear_value.b, a.clear_value.a})
                if (!std::isfinite(c)) return fail(what + ": the clear value is not finite");
            // A resolve target takes the averaged result of a multisampled attachment. It must
            // therefore be single-sampled, share the attachment's format and have the same size,
            // which attachment_view has already put in width and height.
            if (a.resolve_target) {
                const ViewEntry* r = view(a.resolve_target, what + " resolve target");
                if (r == nullptr) return false;
                if (samples == 1)
                    return fail(what + ": a single-sampled attachment has no resolve");
                if (r->texture_desc.sample_count != 1)
                    return fail(what + ": the resolve target is multisampled");
                if (r->texture_desc.format != v->texture_desc.format)
                    return fail(what + ": the resolve target's format differs");
                if (!r->texture_desc.usage.has(TextureUsage::render_attachment))
                    return fail(what + ": the resolve target lacks render-attachment usage");
                if (*r->desc.mip_level_count != 1 || *r->desc.array_layer_count != 1)
                    return fail(what + ": a resolve view covers one level and layer");
                const Extent3d m = mip_extent(r->texture_desc, r->desc.base_mip_level);
                if (m.width != width || m.height != height)
                    return fail(what + ": the resolve target's size differs");
                if (!d.format_features(v->texture_desc.format)
                         .flags.has(TextureFormatFeature::multisample_resolve))
                    return fail(what + ": " + std::string(format_name(v->texture_desc.format)) +
                                " cannot be resolved");
                // The resolve target is written by the pass as well, so binding it as a texture in
                // the same pass has to be found by check_scope too.
                attachments.insert(
                    Sub{r->texture.id, r->desc.base_mip_level, r->desc.base_array_layer});
            }
        }
        if (p.depth_stencil_attachment) {
            const auto& a = *p.depth_stencil_attachment;
            const ViewEntry* v = view(a.view, "depth attachment");
            if (v == nullptr) return false;
            if (!attachment_view(v, "depth attachment", false)) return false;
            if (!first && v->texture_desc.sample_count != samples)
                return fail("depth attachment: its sample count differs from the pass's");
            samples = v->texture_desc.sample_count;
            depth_format = v->texture_desc.format;
            depth_read_only = a.depth_read_only;
            // Written as a negated range test so that NaN fails as well: both comparisons are
            // false for NaN, while `< 0 || > 1` would let it through. A read-only depth attachment
            // is never cleared, so its clear value is not looked at.
            if (!a.depth_read_only && !(a.depth_clear_value >= 0.0f && a.depth_clear_value <= 1.0f))
                return fail("depth attachment: the clear value is not in 0..1");
        }
        return timestamps(p.timestamp_writes);
    }

    // Checks a bind group and its dynamic offsets, then stores it at its index and records what it
    // uses. Whether it suits the pipeline is left to groups_match at draw or dispatch time, so
    // groups and pipeline may be set in either order.
    bool set_bind_group(const cmd::SetBindGroup& c) {
        if (c.index >= d.limits.max_bind_groups)
            return fail("set_bind_group: index " + num(c.index) + " is above the limit");
        const BindGroupEntryRec* g = d.bind_groups.find(c.group.id);
        if (g == nullptr) return fail("set_bind_group: the bind group is not a live handle");
        if (!g->valid) return fail("set_bind_group: the bind group is an error object");
        out.bind_groups.push_back(c.group);
        // Counts the layout's dynamic buffer bindings and doubles as the position in
        // dynamic_offsets: offsets belong to the dynamic bindings in the order of the layout's
        // entries.
        std::size_t dynamic = 0;
        for (std::size_t i = 0; i < g->layout.entries.size(); ++i) {
            const BindGroupLayoutEntry& le = g->layout.entries[i];
            if (le.kind != BindGroupLayoutEntry::Kind::buffer || !le.buffer.has_dynamic_offset)
                continue;
            // With too few offsets the loop goes on counting instead of stopping, so the message
            // below can give the true total, such as 1 offset for 3 dynamic bindings.
            if (dynamic >= c.dynamic_offsets.size()) {
                ++dynamic;
                continue;
            }
            const std::uint32_t off = c.dynamic_offsets[dynamic++];
            const bool uniform = le.buffer.type == BufferBindingType::uniform;
            const std::uint32_t align = uniform ? d.limits.min_uniform_buffer_offset_alignment
                                                : d.limits.min_storage_buffer_offset_alignment;
            if (off % align != 0)
                return fail("set_bind_group: dynamic offset " + num(off) +
                            " is not a multiple of " + num(align));
            // Layout entry i and group entry i are taken to describe the same binding, here and in
            // note_group_usage. The two lists must stay in the same order and of the same length.
            const BindGroupEntry& e = g->desc.entries[i];
            const BufferEntry* b = d.buffers.find(e.buffer.id);
            // A buffer that is no longer found counts as 0 bytes long, so a binding of non-zero
            // size fails the test below.
            const std::uint64_t buffer_size = b != nullptr ? b->desc.size : 0;
            // The dynamic offset is added to the binding's own offset. A binding at 256 with size
            // 64 and a dynamic offset of 512 ends at 832, so the buffer needs at least 832 bytes.
            if (e.offset + off + *e.size > buffer_size)
                return fail("set_bind_group: dynamic offset " + num(off) +
                            " puts the binding past its buffer");
        }
        // Also catches too many offsets: with 3 offsets and 1 dynamic binding the loop stops at 1,
        // which differs from 3.
        if (dynamic != c.dynamic_offsets.size())
            return fail("set_bind_group: " + num(c.dynamic_offsets.size()) +
                        " dynamic offsets for " + num(dynamic) + " dynamic bindings");
        groups[c.index] = BoundGroup{g, c.dynamic_offsets};
        // In a render pass this usage stays in the scope until the pass ends, even if another
        // group replaces this one or no draw follows. In a compute pass each dispatch clears it
        // and builds it anew.
        note_group_usage(*g);
        return true;
    }

    // Sorts each resource of a group into the read or the written sets that check_scope compares.
    // Samplers hold no memory that could conflict and are skipped.
    void note_group_usage(const BindGroupEntryRec& g) {
        for (std::size_t i = 0; i < g.layout.entries.size(); ++i) {
            const BindGroupLayoutEntry& le = g.layout.entries[i];
            const BindGroupEntry& e = g.desc.entries[i];
            switch (le.kind) {
            case BindGroupLayoutEntry::Kind::buffer:
                // Only writable storage buffers count as written; uniform and the remaining buffer
                // types count as read. Buffers are keyed by slot_of(id) wherever they enter these
                // sets, and a new use has to do the same or check_scope would miss the match.
                if (le.buffer.type == BufferBindingType::storage)
                    written_buffers.insert(slot_of(e.buffer.id));
                else
                    read_buffers.insert(slot_of(e.buffer.id));
                break;
            case BindGroupLayoutEntry::Kind::sampler:
                break;
            case BindGroupLayoutEntry::Kind::texture:
            case BindGroupLayoutEntry::Kind::storage_texture: {
                const ViewEntry* v = d.views.find(e.texture_view.id);
                if (v == nullptr) break;
                const bool store = le.kind == BindGroupLayoutEntry::Kind::storage_texture &&
                                   le.storage_texture.access != StorageTextureAccess::read_only;
                // A view is spread out into its single subresources. One with 3 levels and 2
                // layers adds 6 Subs, numbered from the view's base level and layer.
                for (std::uint32_t m = 0; m < *v->desc.mip_level_count; ++m)
                    for (std::uint32_t l = 0; l < *v->desc.array_layer_count; ++l) {
                        const Sub s{v->texture.id, v->desc.base_mip_level + m,
                                    v->desc.base_array_layer + l};
                        (store ? stored : sampled).insert(s);
                    }
                break;
            }
            }
        }
    }

    // The usage scope closes: at the end of a render pass, after each dispatch.
    bool check_scope(std::string_view what) {
        for (std::uint32_t b : written_buffers)
            if (read_buffers.count(b))
                return fail(std::string(what) +
                            ": a buffer is written as storage and read in the same scope");
        for (const Sub& s : stored)
            if (sampled.count(s))
                return fail(std::string(what) +
                            ": a texture is written as storage and sampled in the same scope");
        // Attachments count as written, so being bound as well is an error. The exception is a
        // read-only depth attachment, which may be sampled in its own pass, for instance to fade
        // particles near surfaces. In a compute pass the set is empty and the loop does nothing.
        for (const Sub& s : attachments) {
            if (stored.count(s))
                return fail(std::string(what) +
                            ": an attachment is also bound as a storage texture");
            if (sampled.count(s) && !(depth_read_only && is_depth_sub(s)))
                return fail(std::string(what) + ": an attachment is also bound as a texture");
        }
        return true;
    }

    // Lets check_scope tell the depth attachment from the colour ones, since `attachments` mixes
    // both. A texture that is no longer found counts as not depth, so the read-only exception does
    // not apply to it.
    bool is_depth_sub(const Sub& s) const {
        const TextureEntry* t = d.textures.find(s.texture);
        return t != nullptr && is_depth(t->desc.format);
    }

    // A pipeline is built for fixed attachment formats and a fixed sample count, so these must
    // equal what begin_render collected. It is tested when set, not at each draw, because the
    // attachments cannot change within a pass.
    bool set_render_pipeline(const cmd::SetRenderPipeline& c) {
        const RenderPipelineRec* p = d.render_pipelines.find(c.pipeline.id);
        if (p == nullptr) return fail("set_pipeline: the pipeline is not a live handle");
        if (!p->valid) return fail("set_pipeline: the pipeline is an error object");
        const RenderPipelineDesc& pd = p->desc;
        // A pipeline without a fragment stage leaves the list empty and so fits only a pass
        // without colour attachments, such as a shadow map.
        std::vector<TextureFormat> formats;
        if (pd.fragment)
            for (const auto& t : pd.fragment->targets) formats.push_back(t.format);
        const std::string what = "set_pipeline " + quoted(pd.label);
        if (formats != colour_formats)
            return fail(what + ": its colour targets differ from the pass's attachments");
        // Comparing optionals covers both sides at once: a pipeline without depth in a pass with
        // depth fails, and so does the reverse.
        const std::optional<TextureFormat> depth =
            pd.depth_stencil ? std::optional(pd.depth_stencil->format) : std::nullopt;
        if (depth != depth_format)
            return fail(what + ": its depth format differs from the pass's depth attachment");
        if (pd.multisample.count != samples)
            return fail(what + ": it draws " + num(pd.multisample.count) +
                        " samples into a pass of " + num(samples));
        if (depth_read_only && pd.depth_stencil && pd.depth_stencil->depth_write_enabled)
            return fail(what + ": it writes depth into a read-only depth attachment");
        render_pipeline = p;
        return true;
    }

    // Compares the layouts by their entries, not by handle, so a group made from another layout
    // with equal entries is accepted. Groups set beyond those the pipeline wants are ignored here.
    bool groups_match(const std::vector<BindGroupLayoutDesc>& wanted, std::string_view what) {
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (groups[i].rec == nullptr)
                return fail(std::string(what) + ": bind group " + num(i) + " is not set");
            if (groups[i].rec->layout.entries != wanted[i].entries)
                return fail(std::string(what) + ": bind group " + num(i) + " " +
                            quoted(groups[i].rec->desc.label) +
                            " does not match the pipeline's layout");
        }
        return true;
    }

    // Must succeed before vertex_range or index checks run, because those read render_pipeline and
    // the vertex slots without testing for null.
    bool ready_to_draw(std::string_view what) {
        if (render_pipeline == nullptr) return fail(std::string(what) + ": no pipeline is set");
        if (!groups_match(render_pipeline->group_descs, what)) return false;
        const auto& buffers = render_pipeline->desc.vertex.buffers;
        for (std::size_t i = 0; i < buffers.size(); ++i)
            if (vertex[i].buffer == nullptr)
                return fail(std::string(what) + ": vertex buffer " + num(i) + " is not set");
        return true;
    }

    // Checks the buffers that advance in the given step mode. Draws call it once for vertices and
    // once for instances, with the matching first and count.
    bool vertex_range(VertexStepMode mode, std::uint64_t first, std::uint64_t count,
                      std::string_view what) {
        // Needed before the subtraction below: with first 0 and count 0, `first + count - 1` would
        // wrap round to a huge number. An empty draw reads nothing.
        if (count == 0) return true;
        const auto& buffers = render_pipeline->desc.vertex.buffers;
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            const VertexBufferLayout& l = buffers[i];
            if (l.step_mode != mode || l.attributes.empty()) continue;
            std::uint64_t last = 0;
            for (const auto& a : l.attributes)
                last = std::max(last, a.offset + vertex_format_size(a.format));
            // The last element needs only the bytes up to the end of its furthest attribute, not a
            // full stride. With stride 32 and a furthest attribute of 12 bytes at offset 16,
            // `last` is 28; vertices 10 to 14 then need 14 * 32 + 28 = 476 bytes, not 480.
            const std::uint64_t need = (first + count - 1) * l.array_stride + last;
            if (need > vertex[i].size)
                return fail(std::string(what) + ": vertex buffer " + num(i) + " holds " +
                            num(vertex[i].size) + " bytes, the draw reads " + num(need));
        }
        return true;
    }

    // Checks the place of the arguments of an indirect draw or dispatch, `record` being their size
    // in bytes. The values themselves are known only when the commands run, so no vertex, index or
    // workgroup range can be checked for these calls.
    bool indirect(Buffer b, std::uint64_t offset, std::uint64_t record, std::string_view what) {
        const BufferEntry* e = buffer(b, BufferUsage::indirect, "indirect", what);
        if (e == nullptr) return false;
        if (offset % 4 != 0) return fail(std::string(what) + ": offset is not a multiple of 4");
        if (offset + record > e->desc.size)
            return fail(std::string(what) + ": the record runs past the buffer");
        // Arguments are a read, so a buffer that a draw takes them from cannot be writable storage
        // in the same render pass.
        read_buffers.insert(slot_of(b.id));
        return true;
    }

    // Handles one command inside a render pass. Set commands check their values and store them for
    // later draws, draws check against that state, and EndPass closes the usage scope. Anything
    // else, such as a copy or the start of another pass, falls through to the error at the end.
    bool render_command(const cmd::Command& c) {
        if (const auto* s = std::get_if<cmd::SetRenderPipeline>(&c)) return set_render_pipeline(*s);
        if (const auto* s = std::get_if<cmd::SetBindGroup>(&c)) return set_bind_group(*s);
        if (const auto* s = std::get_if<cmd::SetVertexBuffer>(&c)) {
            if (s->slot >= d.limits.max_vertex_buffers)
                return fail("set_vertex_buffer: slot " + num(s->slot) + " is above the limit");
            const BufferEntry* b =
                buffer(s->buffer, BufferUsage::vertex, "vertex", "set_vertex_buffer");
            if (b == nullptr) return false;
            if (s->offset % 4 != 0) return fail("set_vertex_buffer: offset is not a multiple of 4");
            // Has to come before the default size is worked out: the subtraction is unsigned and
            // would wrap if the offset were larger than the buffer. The index buffer below and
            // clear_buffer keep the same order.
            if (s->offset > b->desc.size) return fail("set_vertex_buffer: offset is past the end");
            // Without a size the range reaches to the end of the buffer. An offset equal to the
            // buffer's size is allowed and binds an empty range.
            const std::uint64_t size = s->size.value_or(b->desc.size - s->offset);
            if (s->offset + size > b->desc.size)
                return fail("set_vertex_buffer: the range runs past the buffer");
            vertex[s->slot] = VertexBinding{b, size};
            read_buffers.insert(slot_of(s->buffer.id));
            return true;
        }
        if (const auto* s = std::get_if<cmd::SetIndexBuffer>(&c)) {
            const BufferEntry* b =
                buffer(s->buffer, BufferUsage::index, "index", "set_index_buffer");
            if (b == nullptr) return false;
            const std::uint64_t isize = s->format == IndexFormat::uint16 ? 2 : 4;
            // Indices are fetched at multiples of their own size, so offset 6 suits uint16 but not
            // uint32.
            if (s->offset % isize != 0)
                return fail("set_index_buffer: offset is not a multiple of the index size");
            if (s->offset > b->desc.size) return fail("set_index_buffer: offset is past the end");
            const std::uint64_t size = s->size.value_or(b->desc.size - s->offset);
            if (s->offset + size > b->desc.size)
                return fail("set_index_buffer: the range runs past the buffer");
            index = b;
            index_format = s->format;
            index_size = size;
            read_buffers.insert(slot_of(s->buffer.id));
            return true;
        }
        if (const auto* s = std::get_if<cmd::SetViewport>(&c)) {
            // The viewport may reach outside the attachments, but only within twice the largest
            // texture size. With a limit of 8192 the left edge can go down to -16384 and the right
            // edge up to 16383.
            const float bound = 2.0f * static_cast<float>(d.limits.max_texture_dimension_2d);
            for (float v : {s->x, s->y, s->width, s->height, s->min_depth, s->max_depth})
                if (!std::isfinite(v)) return fail("set_viewport: a value is not finite");
            if (s->width < 0 || s->height < 0)
                return fail("set_viewport: width and height are not negative");
            if (s->x < -bound || s->y < -bound || s->x + s->width > bound - 1 ||
                s->y + s->height > bound - 1)
                return fail("set_viewport: the rectangle is out of bounds");
            if (!(s->min_depth >= 0 && s->min_depth <= 1 && s->max_depth >= 0 &&
                  s->max_depth <= 1 && s->min_depth <= s->max_depth))
                return fail("set_viewport: the depth range is not within 0..1");
            return true;
        }
        if (const auto* s = std::get_if<cmd::SetScissorRect>(&c)) {
            // Unlike the viewport, the scissor must lie within the attachments. The sum is made in
            // 64 bits because in 32 bits an x of 4294967295 plus a width of 2 would wrap to 1 and
            // pass.
            if (std::uint64_t{s->x} + s->width > width || std::uint64_t{s->y} + s->height > height)
                return fail("set_scissor_rect: the rectangle runs past the attachments");
            return true;
        }
        if (std::holds_alternative<cmd::SetBlendConstant>(c)) {
            const auto& color = std::get<cmd::SetBlendConstant>(c).color;
            for (double v : {color.r, color.g, color.b, color.a})
                if (!std::isfinite(v)) return fail("set_blend_constant: a value is not finite");
            return true;
        }
        if (const auto* s = std::get_if<cmd::Draw>(&c)) {
            if (!ready_to_draw("draw")) return false;
            // The two ranges are independent: per-vertex buffers are measured by the vertices,
            // per-instance buffers by the instances.
            return vertex_range(VertexStepMode::vertex, s->first_vertex, s->vertex_count, "draw") &&
                   vertex_range(VertexStepMode::instance, s->first_instance, s->instance_count,
                                "draw");
        }
        if (const auto* s = std::get_if<cmd::DrawIndexed>(&c)) {
            if (!ready_to_draw("draw_indexed")) return false;
            if (index == nullptr) return fail("draw_indexed: no index buffer is set");
            const std::uint64_t isize = index_format == IndexFormat::uint16 ? 2 : 4;
            // The range is counted in indices and compared in bytes. First index 6 with 36 uint16
            // indices needs (6 + 36) * 2 = 84 bytes of the bound range.
            if ((std::uint64_t{s->first_index} + s->index_count) * isize > index_size)
                return fail("draw_indexed: indices " + num(s->first_index) + " + " +
                            num(s->index_count) + " run past the index buffer");
            const auto* pd = &render_pipeline->desc;
            // In strip topologies a special index value restarts the strip, and it depends on the
            // index width. The format the pipeline was made with must therefore be the one bound.
            if (pd->primitive.strip_index_format &&
                *pd->primitive.strip_index_format != index_format)
                return fail("draw_indexed: the index format differs from the strip index format");
            // Only the per-instance buffers are checked. Which vertices are read depends on the
            // index values in the buffer, and these are not known here.
            return vertex_range(VertexStepMode::instance, s->first_instance, s->instance_count,
                                "draw_indexed");
        }
        if (const auto* s = std::get_if<cmd::DrawIndirect>(&c)) {
            const char* what = s->indexed ? "draw_indexed_indirect" : "draw_indirect";
            if (!ready_to_draw(what)) return false;
            if (s->indexed && index == nullptr)
                return fail(std::string(what) + ": no index buffer");
            // An indexed record holds five 32-bit values (20 bytes), a plain one four (16 bytes).
            return indirect(s->buffer, s->offset, s->indexed ? 20 : 16, what);
        }
        // The scope is checked here because a whole render pass is one usage scope: a conflict
        // between the first and the last draw is still a conflict. `in` is already none when this
        // check fails, which check_recording allows for when it names the pass.
        if (std::holds_alternative<cmd::EndPass>(c)) {
            in = In::none;
            return check_scope("render pass " + quoted(pass_label));
        }
        return fail("a command that belongs outside a render pass is inside one");
    }

    // Handles one command inside a compute pass. Unlike a render pass, each dispatch checks a
    // usage scope of its own, so EndPass has nothing left to check.
    bool compute_command(const cmd::Command& c) {
        if (const auto* s = std::get_if<cmd::SetComputePipeline>(&c)) {
            const ComputePipelineRec* p = d.compute_pipelines.find(s->pipeline.id);
            if (p == nullptr) return fail("set_pipeline: the pipeline is not a live handle");
            if (!p->valid) return fail("set_pipeline: the pipeline is an error object");
            compute_pipeline = p;
            return true;
        }
        if (const auto* s = std::get_if<cmd::SetBindGroup>(&c)) return set_bind_group(*s);
        const bool direct = std::holds_alternative<cmd::Dispatch>(c);
        if (direct || std::holds_alternative<cmd::DispatchIndirect>(c)) {
            const char* what = direct ? "dispatch_workgroups" : "dispatch_workgroups_indirect";
            if (compute_pipeline == nullptr)
                return fail(std::string(what) + ": no pipeline is set");
            if (!groups_match(compute_pipeline->group_descs, what)) return false;
            if (direct) {
                const auto& s = std::get<cmd::Dispatch>(c);
                // The limit holds for each dimension on its own, not for the product. A count of 0
                // is allowed.
                const std::uint32_t m = d.limits.max_compute_workgroups_per_dimension;
                if (s.x > m || s.y > m || s.z > m)
                    return fail(std::string(what) + ": a workgroup count is above " + num(m));
            } else {
                const auto& s = std::get<cmd::DispatchIndirect>(c);
                // An indirect dispatch reads three 32-bit workgroup counts, 12 bytes.
                if (!indirect(s.buffer, s.offset, 12, what)) return false;
            }
            // Each dispatch is its own usage scope: the groups bound now.
            read_buffers.clear();
            // Dropping the usage of earlier dispatches lets one dispatch write a buffer that the
            // next one reads. It also drops groups that were set and then replaced before this
            // dispatch.
            written_buffers.clear();
            sampled.clear();
            stored.clear();
            // Only the groups the pipeline uses count towards the scope. Their rec pointers can be
            // followed without a test because groups_match has just found each of them set.
            for (std::size_t i = 0; i < compute_pipeline->group_descs.size(); ++i)
                note_group_usage(*groups[i].rec);
            // indirect() had already added this buffer, but the clearing above removed it again.
            // Without this line a dispatch could write the very buffer that its arguments come
            // from.
            if (!direct) read_buffers.insert(slot_of(std::get<cmd::DispatchIndirect>(c).buffer.id));
            return check_scope(std::string(what) + " in compute pass " + quoted(pass_label));
        }
        if (std::holds_alternative<cmd::EndPass>(c)) {
            in = In::none;
            return true;
        }
        return fail("a command that belongs outside a compute pass is inside one");
    }

    // Checks that a copy's box lies within one mip level of the texture, the level first, since
    // its extent is needed for the rest.
    bool texture_region(const TextureEntry* t, const TexelCopyTextureInfo& info, Extent3d size,
                        std::string_view what) {
        const TextureDesc& td = t->desc;
        if (info.mip_level >= td.mip_level_count)
            return fail(std::string(what) + ": mip level " + num(info.mip_level) +
                        " is past the texture's levels");
        const Extent3d m = mip_extent(td, info.mip_level);
        // The sums are widened to 64 bits so that a large origin plus a large size cannot wrap
        // round to a small number and pass.
        if (info.origin.x + std::uint64_t{size.width} > m.width ||
            info.origin.y + std::uint64_t{size.height} > m.height ||
            info.origin.z + std::uint64_t{size.depth_or_array_layers} > m.depth_or_array_layers)
            return fail(std::string(what) + ": the region runs past texture " + quoted(td.label));
        // Depth data is copied by whole levels only. Width and height must match the level, and x
        // and y must be 0; the range of layers may still be chosen.
        if (is_depth(td.format) && (info.origin.x != 0 || info.origin.y != 0 ||
                                    size.width != m.width || size.height != m.height))
            return fail(std::string(what) + ": a depth copy covers the whole level");
        return true;
    }

    // The buffer's side of a copy between a buffer and a texture, used in both directions. The
    // callers run texture_region first, so the size given here is known to fit the texture.
    bool buffer_texture(const BufferEntry* b, const TexelCopyBufferLayout& layout,
                        const TextureEntry* t, Extent3d size, std::string_view what) {
        if (t->desc.sample_count != 1)
            return fail(std::string(what) + ": a multisampled texture cannot be copied");
        if (layout.bytes_per_row && *layout.bytes_per_row % COPY_BYTES_PER_ROW_ALIGNMENT != 0)
            return fail(std::string(what) + ": bytes_per_row " + num(*layout.bytes_per_row) +
                        " is not a multiple of 256");
        // With a 4-byte texel, offset 8 passes and offset 6 fails.
        if (layout.offset % texel_size(t->desc.format) != 0)
            return fail(std::string(what) + ": the buffer offset is not a multiple of a texel");
        // Works out how many bytes the copy touches, or gives an error text for a layout it cannot
        // accept, which is passed on with the command's name in front.
        const auto need = required_copy_bytes(t->desc.format, size, layout);
        if (!need) return fail(std::string(what) + ": " + need.error());
        if (*need > b->desc.size)
            return fail(std::string(what) + ": the copy needs " + num(*need) +
                        " bytes of a buffer of " + num(b->desc.size));
        return true;
    }

    // Handles commands between passes: the start of a pass, copies, clears and query resolves.
    // Draws, dispatches, state setting and a stray EndPass end up in the last line.
    bool outside_command(const cmd::Command& c) {
        if (const auto* s = std::get_if<cmd::BeginRenderPass>(&c)) return begin_render(s->desc);
        if (const auto* s = std::get_if<cmd::BeginComputePass>(&c)) {
            in = In::compute;
            pass_label = s->desc.label;
            reset_pass();
            return timestamps(s->desc.timestamp_writes);
        }
        if (const auto* s = std::get_if<cmd::CopyBufferToBuffer>(&c)) {
            const char* what = "copy_buffer_to_buffer";
            const BufferEntry* src = buffer(s->source, BufferUsage::copy_src, "copy-source", what);
            if (src == nullptr) return false;
            const BufferEntry* dst =
                buffer(s->destination, BufferUsage::copy_dst, "copy-destination", what);
            if (dst == nullptr) return false;
            // WebGPU does not allow a copy within one buffer, even if the two ranges are apart.
            if (s->source == s->destination)
                return fail(std::string(what) + ": source and destination are one buffer");
            if (s->size % 4 != 0 || s->source_offset % 4 != 0 || s->destination_offset % 4 != 0)
                return fail(std::string(what) + ": offsets and size are multiples of 4");
            if (s->source_offset + s->size > src->desc.size ||
                s->destination_offset + s->size > dst->desc.size)
                return fail(std::string(what) + ": the range runs past a buffer");
            return true;
        }
        if (const auto* s = std::get_if<cmd::CopyBufferToTexture>(&c)) {
            const char* what = "copy_buffer_to_texture";
            const BufferEntry* b =
                buffer(s->source.buffer, BufferUsage::copy_src, "copy-source", what);
            if (b == nullptr) return false;
            const TextureEntry* t =
                texture(s->destination.texture, TextureUsage::copy_dst, "copy-destination", what);
            if (t == nullptr) return false;
            // Depth32Float can be copied out to a buffer but not in, so this test has no
            // counterpart in copy_texture_to_buffer.
            if (t->desc.format == TextureFormat::depth32_float)
                return fail(std::string(what) + ": Depth32Float cannot be copied into");
            return texture_region(t, s->destination, s->size, what) &&
                   buffer_texture(b, s->source.layout, t, s->size, what);
        }
        if (const auto* s = std::get_if<cmd::CopyTextureToBuffer>(&c)) {
            const char* what = "copy_texture_to_buffer";
            const TextureEntry* t =
                texture(s->source.texture, TextureUsage::copy_src, "copy-source", what);
            if (t == nullptr) return false;
            const BufferEntry* b =
                buffer(s->destination.buffer, BufferUsage::copy_dst, "copy-destination", what);
            if (b == nullptr) return false;
            return texture_region(t, s->source, s->size, what) &&
                   buffer_texture(b, s->destination.layout, t, s->size, what);
        }
        if (const auto* s = std::get_if<cmd::CopyTextureToTexture>(&c)) {
            const char* what = "copy_texture_to_texture";
            const TextureEntry* src =
                texture(s->source.texture, TextureUsage::copy_src, "copy-source", what);
            if (src == nullptr) return false;
            const TextureEntry* dst =
                texture(s->destination.texture, TextureUsage::copy_dst, "copy-destination", what);
            if (dst == nullptr) return false;
            if (src->desc.sample_count != dst->desc.sample_count)
                return fail(std::string(what) + ": the sample counts differ");
            // A format and its sRGB variant store the same bytes and differ only in how they are
            // read, so copies between the two are allowed. Other formats must be equal.
            const auto base = [](TextureFormat f) {
                if (f == TextureFormat::rgba8_unorm_srgb) return TextureFormat::rgba8_unorm;
                if (f == TextureFormat::bgra8_unorm_srgb) return TextureFormat::bgra8_unorm;
                return f;
            };
            if (base(src->desc.format) != base(dst->desc.format))
                return fail(std::string(what) + ": the formats differ");
            // Within one level of one texture the two ranges of layers must not meet, even if the
            // rectangles inside them are apart. Copying 2 layers from 0 to 1 fails, as 0 < 3 and 1
            // < 2; copying 1 layer from 0 to 1 passes, as 1 < 1 is false.
            if (s->source.texture == s->destination.texture &&
                s->source.mip_level == s->destination.mip_level &&
                s->source.origin.z < s->destination.origin.z + s->size.depth_or_array_layers &&
                s->destination.origin.z < s->source.origin.z + s->size.depth_or_array_layers)
                return fail(std::string(what) + ": source and destination overlap");
            return texture_region(src, s->source, s->size, what) &&
                   texture_region(dst, s->destination, s->size, what);
        }
        if (const auto* s = std::get_if<cmd::ClearBuffer>(&c)) {
            const BufferEntry* b =
                buffer(s->buffer, BufferUsage::copy_dst, "copy-destination", "clear_buffer");
            if (b == nullptr) return false;
            if (s->offset > b->desc.size) return fail("clear_buffer: offset is past the end");
            // The default size runs to the end of the buffer and is then tested like a given one.
            // Clearing a 10-byte buffer from offset 0 without a size therefore fails, because 10
            // is not a multiple of 4.
            const std::uint64_t size = s->size.value_or(b->desc.size - s->offset);
            if (s->offset % 4 != 0 || size % 4 != 0)
                return fail("clear_buffer: offset and size are multiples of 4");
            if (s->offset + size > b->desc.size)
                return fail("clear_buffer: the range runs past the buffer");
            return true;
        }
        if (const auto* s = std::get_if<cmd::ResolveQuerySet>(&c)) {
            const auto* q = d.query_sets.find(s->query_set.id);
            if (q == nullptr) return fail("resolve_query_set: the query set is not a live handle");
            if (!q->valid) return fail("resolve_query_set: the query set is an error object");
            out.query_sets.push_back(s->query_set);
            // Resolving may run up to the end of the set: for 8 queries, first 6 with count 2
            // passes and count 3 fails.
            if (std::uint64_t{s->first_query} + s->query_count > q->desc.count)
                return fail("resolve_query_set: queries run past the set's " + num(q->desc.count));
            const BufferEntry* b = buffer(s->destination, BufferUsage::query_resolve,
                                          "query-resolve", "resolve_query_set");
            if (b == nullptr) return false;
            if (s->destination_offset % 256 != 0)
                return fail("resolve_query_set: the destination offset is not a multiple of 256");
            // Each query resolves to one 64-bit value. Two queries written at offset 256 end at
            // 272. The 8ull makes the product 64 bits wide, so a large count cannot wrap.
            if (s->destination_offset + 8ull * s->query_count > b->desc.size)
                return fail("resolve_query_set: the values run past the buffer");
            return true;
        }
        return fail("a pass command outside a pass");
    }
};

} // namespace

// Walks the commands in order, stops at the first that fails and returns its message; nullopt
// means that no command failed. A message reads like: command 3 of pass "shadow": draw: no
// pipeline is set. `out` is filled during the walk, so after a failure it still holds the handles
// met up to that point.
Check check_recording(const DeviceState& d, const Recording& recording, CommandBufferRec& out) {
    Walker w{d, out};
    for (std::size_t i = 0; i < recording.commands.size(); ++i) {
        const cmd::Command& c = recording.commands[i];
        bool ok;
        // The state is read before the command runs, so a command that begins a pass is still
        // handled as an outside command, and EndPass by the pass that it closes.
        switch (w.in) {
        case Walker::In::render:
            ok = w.render_command(c);
            break;
        case Walker::In::compute:
            ok = w.compute_command(c);
            break;
        default:
            ok = w.outside_command(c);
            break;
        }
        if (!ok) {
            std::string where = "command " + num(i);
            // A failing EndPass of a render pass has already set `in` to none, so the state alone
            // would lose the pass's name. The second test keeps it in the message.
            if (w.in != Walker::In::none || std::holds_alternative<cmd::EndPass>(c))
                where += " of pass " + quoted(w.pass_label);
            return where + ": " + w.error;
        }
    }
    return std::nullopt;
}

} // namespace quovix::gpu::detail
