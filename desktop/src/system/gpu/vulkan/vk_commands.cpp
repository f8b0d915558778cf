// Command translation: a submission's recordings become one Vulkan command buffer. Each pass is
// scanned first for every resource it uses; their barriers (from the usage tracking) and any
// zeroing of never-written images go in before the pass begins. Then the pass is replayed with
// dynamic rendering, the viewport flipped so normalised y points up as in WebGPU.
#include "system/gpu/vulkan/vk_common.hpp"

#include "system/gpu/internal/device_state.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace quovix::gpu::vk {

namespace {

// The wide transfer stage covers copies, fills, image clears and query-result copies, so one
// constant serves copy_source and copy_destination whichever command follows.
constexpr VkPipelineStageFlags2 TRANSFER = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
// Depth loads happen in the early test stage and stores in the late one, so a depth attachment has
// to name both for its barrier to cover the whole pass.
constexpr VkPipelineStageFlags2 DEPTH_TESTS =
    VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT;

// Buffers have no layout, so for them the field stays UNDEFINED and advance() ignores it when
// deciding on a barrier; for images it is the layout that the copy commands name.
Access copy_source(bool image) {
    return {TRANSFER, VK_ACCESS_2_TRANSFER_READ_BIT,
            image ? VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED, false};
}

Access copy_destination(bool image) {
    return {TRANSFER, VK_ACCESS_2_TRANSFER_WRITE_BIT,
            image ? VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED, true};
}

// Maps WebGPU visibility to pipeline stages. The result is a union: a binding visible to vertex
// and fragment gives both bits, so a barrier before the pass holds back whichever stage reads
// first. Empty visibility gives 0.
VkPipelineStageFlags2 shader_stages(ShaderStages s) {
    VkPipelineStageFlags2 out = 0;
    if (s.any(ShaderStage::vertex)) out |= VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT;
    if (s.any(ShaderStage::fragment)) out |= VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
    if (s.any(ShaderStage::compute)) out |= VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
    return out;
}

// The barrier a use needs after the state's history, and the state after the use.
bool advance(SyncState& s, const Access& a, bool image, VkPipelineStageFlags2& src_stages,
             VkAccessFlags2& src_access, VkImageLayout& old_layout) {
    old_layout = s.layout;
    const bool relayout = image && s.layout != a.layout;
    // A layout change orders like a write: it has to wait for earlier readers as well as the last
    // writer, hence the union of both stage sets below.
    if (relayout || a.write) {
        src_stages = s.write_stages | s.read_stages;
        // Read accesses are left out, since a write after a read needs an execution dependency and
        // no cache flush; just the last write has data to make available.
        src_access = s.write_access;
        // A first write to an untouched buffer has no stages to wait for and needs no barrier,
        // while a layout change needs one even without any history.
        const bool needed = relayout || src_stages != 0;
        // A write starts a new history. Clearing the read sets makes the first later read compare
        // against this write and get its own barrier.
        if (a.write) {
            s.write_stages = a.stages;
            s.write_access = a.access;
            s.read_stages = 0;
            s.read_access = 0;
        } else {
            // The layout change is a write that later reads in other stages must wait for.
            s.write_stages = a.stages;
            // The layout change leaves no shader or transfer write to flush, so the access is
            // empty. A later read in another stage still gets a barrier whose source is these
            // stages, which chains it behind the transition.
            s.write_access = 0;
            s.read_stages = a.stages;
            s.read_access = a.access;
        }
        s.layout = a.layout;
        return needed;
    }
    // With no write on record, readers have nothing to wait for. They are still accumulated,
    // because the next write must wait for all of them.
    if (s.write_stages == 0) {
        s.read_stages |= a.stages;
        s.read_access |= a.access;
        return false;
    }
    // The read is already covered when both its stages and its accesses were made visible since
    // the last write. A fragment read following a vertex read is not covered and gets a barrier of
    // its own.
    if ((a.stages & ~s.read_stages) == 0 && (a.access & ~s.read_access) == 0) return false;
    src_stages = s.write_stages;
    src_access = s.write_access;
    // Reads accumulate instead of replacing one another, so a later write waits for all the stages
    // that have read since the last one.
    s.read_stages |= a.stages;
    s.read_access |= a.access;
    return true;
}

// Key of one mip level of one array layer, the unit in which layouts and initialisation are
// tracked. One texture can thus be copied from mip 0 to mip 1 in a single scope, with the two mips
// in different layouts. The pointer is borrowed; translation keeps the object alive separately
// through keep().
struct Sub {
    TextureObject* texture;
    std::uint32_t mip;
    std::uint32_t layer;
    auto operator<=>(const Sub&) const = default;
};

// One pass's (or one copy's) uses, merged per resource.
struct Scope {
    // Collects uses without touching any SyncState. Barriers cannot go between draws here, so all
    // uses of a resource within a pass must be known and merged before apply() turns them into at
    // most one transition per subresource.
    struct ImageUse {
        Access access;
        bool overwrite = true; // every use of it overwrites the whole subresource
    };
    std::map<BufferObject*, Access> buffers;
    std::map<Sub, ImageUse> images;

    // The layout is not merged: the first use's layout stands, so the uses of one subresource
    // within a scope must agree on it. Sampling a depth texture that is also the read-only depth
    // attachment fits, as both ask for DEPTH_READ_ONLY_OPTIMAL.
    static void merge(Access& into, const Access& a) {
        into.stages |= a.stages;
        into.access |= a.access;
        into.write = into.write || a.write;
    }
    void buffer(BufferObject& b, const Access& a) {
        auto [it, fresh] = buffers.emplace(&b, a);
        if (!fresh) merge(it->second, a);
    }
    void image(TextureObject& t, std::uint32_t mip, std::uint32_t layer, const Access& a,
               bool overwrite) {
        auto [it, fresh] = images.emplace(Sub{&t, mip, layer}, ImageUse{a, overwrite});
        if (!fresh) {
            merge(it->second.access, a);
            // With a second use in the scope, the old contents may be read by one of them, so they
            // can no longer be dropped. The subresource is then zeroed first if it was never
            // written.
            it->second.overwrite = false;
        }
    }
    // Expands a view into its subresources: base mip 2 with count 3 and base layer 1 with count 1
    // gives mips 2, 3 and 4 of layer 1. Both counts must hold a value, since they are dereferenced
    // without a check.
    void view(ViewObject& v, const Access& a, bool overwrite) {
        for (std::uint32_t m = 0; m < *v.desc.mip_level_count; ++m)
            for (std::uint32_t l = 0; l < *v.desc.array_layer_count; ++l)
                image(*v.texture, v.desc.base_mip_level + m, v.desc.base_array_layer + l, a,
                      overwrite);
    }
    // Derives the access from the layout entry and not from what the shader does, so a writable
    // storage binding counts as a write even if the shader just reads it. Samplers hold no memory
    // and need no synchronisation.
    void group(BindGroupObject& g) {
        for (const BindGroupObject::Resource& r : g.resources) {
            const VkPipelineStageFlags2 stages = shader_stages(r.entry.visibility);
            switch (r.entry.kind) {
            case BindGroupLayoutEntry::Kind::buffer:
                if (r.entry.buffer.type == BufferBindingType::uniform)
                    buffer(*r.buffer, {stages, VK_ACCESS_2_UNIFORM_READ_BIT, {}, false});
                else if (r.entry.buffer.type == BufferBindingType::read_only_storage)
                    buffer(*r.buffer, {stages, VK_ACCESS_2_SHADER_STORAGE_READ_BIT, {}, false});
                else
                    buffer(*r.buffer, {stages,
                                       VK_ACCESS_2_SHADER_STORAGE_READ_BIT |
                                           VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
                                       {},
                                       true});
                break;
            case BindGroupLayoutEntry::Kind::sampler:
                break;
            case BindGroupLayoutEntry::Kind::texture:
                // Sampling reads the old contents, so overwrite is false and a never-written
                // texture is zeroed where it can be cleared. Depth formats use their own read-only
                // layout, which lets the same subresource serve as read-only depth attachment in
                // that pass.
                view(*r.view,
                     {stages, VK_ACCESS_2_SHADER_SAMPLED_READ_BIT,
                      is_depth(r.view->texture->desc.format)
                          ? VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL
                          : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                      false},
                     false);
                break;
            case BindGroupLayoutEntry::Kind::storage_texture: {
                // Read-write access satisfies neither test and gets both bits. The layout is
                // GENERAL in all three modes, and overwrite stays false even for write-only
                // access, because a shader need not write all the texels.
                const bool ro = r.entry.storage_texture.access == StorageTextureAccess::read_only;
                const bool wo = r.entry.storage_texture.access == StorageTextureAccess::write_only;
                VkAccessFlags2 access = 0;
                if (!wo) access |= VK_ACCESS_2_SHADER_STORAGE_READ_BIT;
                if (!ro) access |= VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;
                view(*r.view, {stages, access, VK_IMAGE_LAYOUT_GENERAL, !ro}, false);
                break;
            }
            }
        }
    }
};

} // namespace

// Records into one command buffer and moves the tracked state of the resources forward as it goes,
// so calls must come in execution order: uploads, then recordings, then present. It borrows the
// InFlight it fills; the caller may move that object on once translation has ended.
class Translator {
public:
    Translator(VulkanDevice& device, VkCommandBuffer cb, InFlight& flight)
        : d_(device), cb_(cb), f_(flight) {}

    // Acquire semaphores that the submission has to wait on. They are filled as surface images
    // turn up in scopes, so the list is complete only after the last recording and present have
    // been translated.
    std::vector<VkSemaphore> waits;

    // Each upload has a scope of its own, so two writes to the same buffer get a barrier between
    // them and land in queue order. Staging buffers are kept alive along with the destinations
    // until the submission retires.
    void uploads(std::vector<Upload>& list) {
        for (Upload& u : list) {
            keep(u.staging.buffer);
            switch (u.kind) {
            case Upload::Kind::zero_buffer: {
                Scope s;
                s.buffer(*u.buffer, copy_destination(false));
                apply(s);
                keep(u.buffer);
                vkCmdFillBuffer(cb_, u.buffer->buffer, 0, VK_WHOLE_SIZE, 0);
                break;
            }
            case Upload::Kind::write_buffer: {
                Scope s;
                s.buffer(*u.staging.buffer, copy_source(false));
                s.buffer(*u.buffer, copy_destination(false));
                apply(s);
                keep(u.buffer);
                const VkBufferCopy region{u.staging.offset, u.offset, u.size};
                vkCmdCopyBuffer(cb_, u.staging.buffer->buffer, u.buffer->buffer, 1, &region);
                break;
            }
            case Upload::Kind::write_texture: {
                Scope s;
                s.buffer(*u.staging.buffer, copy_source(false));
                // A write that covers the whole mip level marks the layers as overwritten, which
                // spares a zeroing clear; a partial write to a fresh texture zeroes the rest
                // first, where the image can be cleared.
                texture_region(s, *u.texture, u.destination, u.extent, copy_destination(true));
                apply(s);
                keep(u.texture);
                // Row length and image height stay 0 from image_copy, which Vulkan reads as
                // tightly packed, so the staging data must have no row padding. Just the offset
                // needs filling in.
                VkBufferImageCopy region = image_copy(*u.texture, u.destination, u.extent);
                region.bufferOffset = u.staging.offset;
                vkCmdCopyBufferToImage(cb_, u.staging.buffer->buffer, u.texture->image,
                                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
                break;
            }
            }
        }
    }

    void recording(const detail::Recording& r) {
        const auto& cmds = r.commands;
        for (std::size_t i = 0; i < cmds.size(); ++i) {
            const cmd::Command& c = cmds[i];
            if (const auto* p = std::get_if<cmd::BeginRenderPass>(&c)) {
                // The pass methods take the index after the begin command and return that of its
                // EndPass, which the loop's increment then steps over. With the begin at 4 and
                // EndPass at 9, the next command handled is 10.
                i = render_pass(p->desc, cmds, i + 1);
            } else if (const auto* p = std::get_if<cmd::BeginComputePass>(&c)) {
                i = compute_pass(p->desc, cmds, i + 1);
            } else {
                outside(c);
            }
        }
    }

    // The surface image goes to the presentation engine after everything else.
    void present(TextureObject& t) {
        Scope s;
        // Stage and access masks are zero because presentation is ordered by the semaphore
        // signalled at the end of the submission, not by a pipeline stage. What remains is the
        // layout transition.
        s.image(t, 0, 0, {0, 0, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, false}, true);
        // A never-drawn image still presents (black), so it needs no clear.
        t.at(0, 0).initialized = true;
        // The initialised flag has to be set before this call, or apply() would take the image for
        // a fresh one and discard its layout.
        apply(s);
        keep(t.swapchain);
    }

private:
    // Holds a reference until retire() runs for this submission, so the object outlives the GPU's
    // use of it even if the application drops its handle at once. Null pointers are skipped, as
    // for a zero fill without staging memory.
    void keep(const std::shared_ptr<void>& p) {
        if (p) f_.keep.push_back(p);
    }

    // A binary semaphore may be waited on once per signal, so the flag stops a second wait when
    // the image appears in later scopes or submissions. The semaphore also goes into the flight,
    // which returns it to the spare list after the GPU has finished with it.
    void wait_for_acquire(TextureObject& t) {
        if (t.acquired == VK_NULL_HANDLE || t.acquire_waited) return;
        t.acquire_waited = true;
        waits.push_back(t.acquired);
        f_.semaphores.push_back(t.acquired);
    }

    void texture_region(Scope& s, TextureObject& t, const TexelCopyTextureInfo& info,
                        const Extent3d& size, const Access& a) {
        // The copy is compared with the extent of its mip level, not of the texture: for a 256x128
        // texture, a 128x64 copy at origin 0,0 covers mip 1 entirely but just a quarter of mip 0.
        const Extent3d m = detail::mip_extent(t.desc, info.mip_level);
        const bool whole = info.origin.x == 0 && info.origin.y == 0 && size.width == m.width &&
                           size.height == m.height;
        // The z origin and the depth are array layers: origin z 2 with depth 3 touches layers 2, 3
        // and 4. A read cannot count as an overwrite, whatever its size, so copying from a
        // never-written image zeroes it first.
        for (std::uint32_t l = 0; l < size.depth_or_array_layers; ++l)
            s.image(t, info.mip_level, info.origin.z + l, a, a.write && whole);
    }

    VkBufferImageCopy image_copy(const TextureObject& t, const TexelCopyTextureInfo& info,
                                 const Extent3d& size) const {
        // Layers go into the subresource, so the image offset's z stays 0 and the extent's depth
        // 1. The buffer side is left zero for the caller to fill.
        VkBufferImageCopy region{};
        region.imageSubresource = {t.aspect, info.mip_level, info.origin.z,
                                   size.depth_or_array_layers};
        region.imageOffset = {static_cast<std::int32_t>(info.origin.x),
                              static_cast<std::int32_t>(info.origin.y), 0};
        region.imageExtent = {size.width, size.height, 1};
        return region;
    }

    // Clears a never-written subresource so that it reads as zero.
    void zero(TextureObject& t, std::uint32_t mip, std::uint32_t layer) {
        flush();
        add_image_barrier(t, mip, layer, copy_destination(true));
        // The clear names TRANSFER_DST_OPTIMAL, so the transition has to be in the command buffer
        // before it. State now records a transfer write, and the barrier that apply() adds
        // afterwards makes the real use wait for the clear. Image clears are not allowed during
        // rendering, which is one reason scopes are applied before a pass begins.
        flush();
        const VkImageSubresourceRange range{t.aspect, mip, 1, layer, 1};
        if (is_depth(t.desc.format)) {
            const VkClearDepthStencilValue v{0.0f, 0};
            vkCmdClearDepthStencilImage(cb_, t.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &v, 1,
                                        &range);
        } else {
            const VkClearColorValue v{};
            vkCmdClearColorImage(cb_, t.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &v, 1, &range);
        }
    }

    void add_image_barrier(TextureObject& t, std::uint32_t mip, std::uint32_t layer,
                           const Access& a) {
        // The tracked state moves on here, while the barrier merely joins the pending batch. A
        // flush must follow before any command that relies on the new layout.
        SyncState& s = t.at(mip, layer);
        VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
        VkImageLayout old_layout;
        if (!advance(s, a, true, b.srcStageMask, b.srcAccessMask, old_layout)) return;
        b.oldLayout = old_layout;
        b.newLayout = a.layout;
        b.dstStageMask = a.stages;
        b.dstAccessMask = a.access;
        // No queue ownership transfer takes place; the barrier orders work within the one queue
        // family.
        b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = t.image;
        b.subresourceRange = {t.aspect, mip, 1, layer, 1};
        images_.push_back(b);
    }

    // Brings every resource of the scope into its state: zeroing first where needed.
    void apply(const Scope& scope) {
        for (const auto& [sub, use] : scope.images) {
            wait_for_acquire(*sub.texture);
            // The state belongs to the texture and carries over between passes and submissions,
            // which is how a barrier can refer to work recorded earlier.
            SyncState& s = sub.texture->at(sub.mip, sub.layer);
            if (!s.initialized) {
                if (use.overwrite) {
                    // From UNDEFINED the driver may drop the contents. It also makes advance() see
                    // a layout change, so the barrier still waits for the stages that used the
                    // image before.
                    s.layout = VK_IMAGE_LAYOUT_UNDEFINED; // the old contents do not matter
                } else if (sub.texture->can_clear) {
                    zero(*sub.texture, sub.mip, sub.layer);
                }
                // From here on the subresource counts as written. Callers that need to know
                // whether it was fresh, as render_pass does for its load operations, must look
                // before they call apply().
                s.initialized = true;
            }
            add_image_barrier(*sub.texture, sub.mip, sub.layer, use.access);
        }
        for (const auto& [buffer, access] : scope.buffers) {
            VkBufferMemoryBarrier2 b{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2};
            VkImageLayout unused;
            // Recorded before the barrier test, since a use that needs no barrier still ties the
            // buffer to this submission.
            buffer->last_serial = f_.serial;
            if (!advance(buffer->sync, access, false, b.srcStageMask, b.srcAccessMask, unused))
                continue;
            b.dstStageMask = access.stages;
            b.dstAccessMask = access.access;
            b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            b.buffer = buffer->buffer;
            // Buffers are tracked as a whole, so the barrier spans all of it even when the use
            // touches a small range.
            b.offset = 0;
            b.size = VK_WHOLE_SIZE;
            buffers_.push_back(b);
        }
        flush();
    }

    void flush() {
        // Vulkan barriers collected since the last flush go out in one call, which is cheaper than
        // one call per resource. An empty batch records nothing.
        if (images_.empty() && buffers_.empty()) return;
        VkDependencyInfo info{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        info.imageMemoryBarrierCount = static_cast<std::uint32_t>(images_.size());
        info.pImageMemoryBarriers = images_.data();
        info.bufferMemoryBarrierCount = static_cast<std::uint32_t>(buffers_.size());
        info.pBufferMemoryBarriers = buffers_.data();
        vkCmdPipelineBarrier2(cb_, &info);
        images_.clear();
        buffers_.clear();
    }

    // Timestamps: a query is reset (outside any pass) before it is written again.
    void reset_queries(const std::optional<PassTimestampWrites>& tw) {
        if (!tw) return;
        auto q = d_.query_set(tw->query_set);
        // The one reference taken here covers the later timestamp() calls of the same pass, which
        // do not keep the query set themselves.
        keep(q);
        for (const auto& i : {tw->beginning_index, tw->end_index})
            if (i) vkCmdResetQueryPool(cb_, q->pool, *i, 1);
    }

    // The beginning is written once earlier work has no say in it beyond reaching the top of the
    // pipe, the end after preceding commands have completed. Either index may be absent, and then
    // that side is skipped.
    void timestamp(const std::optional<PassTimestampWrites>& tw, bool begin) {
        if (!tw) return;
        const auto& index = begin ? tw->beginning_index : tw->end_index;
        if (!index) return;
        auto q = d_.query_set(tw->query_set);
        vkCmdWriteTimestamp2(cb_,
                             begin ? VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT
                                   : VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT,
                             q->pool, *index);
        // Set while recording, not when the GPU writes. ResolveQuerySet commands translated later
        // rely on this flag to tell which queries have a result to wait for.
        q->written[*index] = true;
    }

    // Bind groups are bound lazily, at the draw or dispatch, with the pipeline's layout.
    struct Binding {
        std::shared_ptr<BindGroupObject> group;
        std::vector<std::uint32_t> offsets;
        // Set by SetBindGroup and cleared once the group is bound, so consecutive draws with
        // unchanged groups bind nothing.
        bool dirty = false;
    };

    // Binding is postponed because Vulkan wants a pipeline layout, while WebGPU lets groups be set
    // before any pipeline. Groups beyond this layout's count stay dirty until a pipeline that uses
    // them draws.
    void bind_groups(PipelineObject& p, std::array<Binding, 8>& groups, bool& layout_changed) {
        const std::size_t n = p.layout->groups.size();
        for (std::size_t i = 0; i < n; ++i) {
            Binding& g = groups[i];
            // A change of layout may disturb the sets already bound, so all groups in use are
            // bound again then, dirty or not.
            if (!g.group || (!g.dirty && !layout_changed)) continue;
            vkCmdBindDescriptorSets(cb_, p.bind_point, p.layout->layout,
                                    static_cast<std::uint32_t>(i), 1, &g.group->set,
                                    static_cast<std::uint32_t>(g.offsets.size()), g.offsets.data());
            g.dirty = false;
        }
        layout_changed = false;
    }

    // Walks the commands twice: first to collect uses and references, then to record. Returns the
    // index of the EndPass command, or the size of the list if there is none.
    std::size_t render_pass(const RenderPassDesc& desc, const std::vector<cmd::Command>& cmds,
                            std::size_t first) {
        std::size_t end = first;
        while (end < cmds.size() && !std::holds_alternative<cmd::EndPass>(cmds[end])) ++end;

        Scope scope;
        std::vector<std::shared_ptr<ViewObject>> colour, resolve;
        // Remembered per attachment, because apply() marks the subresources as initialised before
        // the load operations are chosen. Testing the state again at that point would load
        // undefined contents instead of clearing.
        std::vector<bool> cleared_for_load;
        for (const RenderPassColorAttachment& a : desc.color_attachments) {
            auto v = d_.view(a.view);
            keep(v);
            // An attachment view is one mip level and one layer, so the view's base subresource is
            // enough to tell whether it was written.
            const SyncState& s = v->texture->at(v->desc.base_mip_level, v->desc.base_array_layer);
            // A load of a never-written attachment becomes a clear to zero.
            const bool clear = a.load_op == LoadOp::clear || !s.initialized;
            cleared_for_load.push_back(a.load_op == LoadOp::load && !s.initialized);
            scope.view(
                *v,
                {VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
                 VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
                 VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, true},
                clear);
            colour.push_back(v);
            std::shared_ptr<ViewObject> r;
            if (a.resolve_target) {
                r = d_.view(a.resolve_target);
                keep(r);
                scope.view(
                    *r,
                    {VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
                     VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
                     VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, true},
                    true);
            }
            // Pushed even when null, so that the index matches the colour attachment's in the
            // second walk.
            resolve.push_back(r);
        }
        std::shared_ptr<ViewObject> depth;
        bool depth_cleared_for_load = false;
        if (desc.depth_stencil_attachment) {
            const auto& a = *desc.depth_stencil_attachment;
            depth = d_.view(a.view);
            keep(depth);
            const SyncState& s =
                depth->texture->at(depth->desc.base_mip_level, depth->desc.base_array_layer);
            if (a.depth_read_only) {
                // A read-only attachment cannot be cleared by its load operation, so overwrite is
                // false and a never-written one is left to apply() to zero where the image allows
                // it.
                scope.view(*depth,
                           {DEPTH_TESTS, VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT,
                            VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL, false},
                           false);
            } else {
                const bool clear = a.depth_load_op == LoadOp::clear || !s.initialized;
                depth_cleared_for_load = a.depth_load_op == LoadOp::load && !s.initialized;
                scope.view(*depth,
                           {DEPTH_TESTS,
                            VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                                VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                            VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, true},
                           clear);
            }
        }
        // All the groups and buffers set in the pass count, whether or not a draw uses them, since
        // the pass is a single usage scope in WebGPU. References are taken here too, so the second
        // walk looks the same handles up without keeping them again.
        for (std::size_t i = first; i < end; ++i) {
            const cmd::Command& c = cmds[i];
            if (const auto* s = std::get_if<cmd::SetBindGroup>(&c)) {
                auto g = d_.bind_group(s->group);
                keep(g);
                scope.group(*g);
            } else if (const auto* s = std::get_if<cmd::SetVertexBuffer>(&c)) {
                auto b = d_.buffer(s->buffer);
                keep(b);
                scope.buffer(*b, {VK_PIPELINE_STAGE_2_VERTEX_ATTRIBUTE_INPUT_BIT,
                                  VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT,
                                  {},
                                  false});
            } else if (const auto* s = std::get_if<cmd::SetIndexBuffer>(&c)) {
                auto b = d_.buffer(s->buffer);
                keep(b);
                scope.buffer(
                    *b,
                    {VK_PIPELINE_STAGE_2_INDEX_INPUT_BIT, VK_ACCESS_2_INDEX_READ_BIT, {}, false});
            } else if (const auto* s = std::get_if<cmd::DrawIndirect>(&c)) {
                auto b = d_.buffer(s->buffer);
                keep(b);
                scope.buffer(*b, {VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT,
                                  VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT,
                                  {},
                                  false});
            } else if (const auto* s = std::get_if<cmd::SetRenderPipeline>(&c)) {
                keep(d_.render_pipeline(s->pipeline));
            }
        }

        // Query resets and the scope's barriers and clears must all be recorded before rendering
        // begins. The begin timestamp comes last, so it stands after them in the command buffer.
        reset_queries(desc.timestamp_writes);
        apply(scope);
        timestamp(desc.timestamp_writes, true);

        // The sizes below come from the last attachment seen, with depth taking precedence;
        // attachments of one pass are expected to share an extent. At mip 1 of a 1024x768 texture
        // the area is 512x384.
        std::uint32_t width = 1, height = 1;
        std::vector<VkRenderingAttachmentInfo> colour_info;
        for (std::size_t i = 0; i < colour.size(); ++i) {
            const RenderPassColorAttachment& a = desc.color_attachments[i];
            VkRenderingAttachmentInfo info{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
            info.imageView = colour[i]->view;
            info.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
            const bool clear = a.load_op == LoadOp::clear || cleared_for_load[i];
            info.loadOp = clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
            info.storeOp = a.store_op == StoreOp::store ? VK_ATTACHMENT_STORE_OP_STORE
                                                        : VK_ATTACHMENT_STORE_OP_DONT_CARE;
            const Color c = cleared_for_load[i] ? Color{} : a.clear_value;
            if (is_integer(colour[i]->texture->desc.format)) {
                info.clearValue.color.uint32[0] = static_cast<std::uint32_t>(c.r);
                info.clearValue.color.uint32[1] = static_cast<std::uint32_t>(c.g);
                info.clearValue.color.uint32[2] = static_cast<std::uint32_t>(c.b);
                info.clearValue.color.uint32[3] = static_cast<std::uint32_t>(c.a);
            } else {
                info.clearValue.color.float32[0] = static_cast<float>(c.r);
                info.clearValue.color.float32[1] = static_cast<float>(c.g);
                info.clearValue.color.float32[2] = static_cast<float>(c.b);
                info.clearValue.color.float32[3] = static_cast<float>(c.a);
            }
            // The resolve is part of the attachment and is carried out when rendering ends, so no
            // separate command is needed. The target was entered in the scope as overwritten in
            // the first walk.
            if (resolve[i]) {
                info.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
                info.resolveImageView = resolve[i]->view;
                info.resolveImageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
            }
            colour_info.push_back(info);
            const Extent3d m =
                detail::mip_extent(colour[i]->texture->desc, colour[i]->desc.base_mip_level);
            width = m.width;
            height = m.height;
        }
        VkRenderingAttachmentInfo depth_info{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        if (depth) {
            const auto& a = *desc.depth_stencil_attachment;
            depth_info.imageView = depth->view;
            if (a.depth_read_only) {
                // This layout matches the one requested in the scope and allows the same depth
                // image to be sampled during the pass. Store operation NONE matters as well: STORE
                // would count as a write, which the read-only barrier does not cover.
                depth_info.imageLayout = VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL;
                depth_info.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
                depth_info.storeOp = VK_ATTACHMENT_STORE_OP_NONE;
            } else {
                depth_info.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
                const bool clear = a.depth_load_op == LoadOp::clear || depth_cleared_for_load;
                depth_info.loadOp =
                    clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
                depth_info.storeOp = a.depth_store_op == StoreOp::store
                                         ? VK_ATTACHMENT_STORE_OP_STORE
                                         : VK_ATTACHMENT_STORE_OP_DONT_CARE;
                // A load turned into a clear uses 0, the value of never-written contents, and not
                // the descriptor's clear value, which belongs to an explicit clear.
                depth_info.clearValue.depthStencil.depth =
                    depth_cleared_for_load ? 0.0f : a.depth_clear_value;
            }
            const Extent3d m = detail::mip_extent(depth->texture->desc, depth->desc.base_mip_level);
            width = m.width;
            height = m.height;
        }
        VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
        info.renderArea = {{0, 0}, {width, height}};
        info.layerCount = 1;
        info.colorAttachmentCount = static_cast<std::uint32_t>(colour_info.size());
        info.pColorAttachments = colour_info.data();
        info.pDepthAttachment = depth ? &depth_info : nullptr;
        vkCmdBeginRendering(cb_, &info);

        // WebGPU's default viewport and scissor: the whole attachment.
        set_viewport({0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1});
        const VkRect2D scissor{{0, 0}, {width, height}};
        vkCmdSetScissor(cb_, 0, 1, &scissor);

        std::array<Binding, 8> groups{};
        std::shared_ptr<PipelineObject> pipeline;
        bool layout_changed = false;
        for (std::size_t i = first; i < end; ++i) {
            const cmd::Command& c = cmds[i];
            if (const auto* s = std::get_if<cmd::SetRenderPipeline>(&c)) {
                auto p = d_.render_pipeline(s->pipeline);
                // Compared by layout object: two pipelines that share one keep their bound groups,
                // so switching between them rebinds nothing.
                if (!pipeline || pipeline->layout != p->layout) layout_changed = true;
                pipeline = p;
                vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, p->pipeline);
            } else if (const auto* s = std::get_if<cmd::SetBindGroup>(&c)) {
                // The index must be below 8, the size of the array. Nothing is bound yet; setting
                // the same group with other dynamic offsets still marks it dirty.
                groups[s->index] = Binding{d_.bind_group(s->group), s->dynamic_offsets, true};
            } else if (const auto* s = std::get_if<cmd::SetVertexBuffer>(&c)) {
                auto b = d_.buffer(s->buffer);
                const VkDeviceSize offset = s->offset;
                // Without a size the binding runs to the end of the buffer: a 1024-byte buffer at
                // offset 256 gives 768. Strides are passed as null, so they come from the
                // pipeline.
                const VkDeviceSize size = s->size.value_or(b->size - s->offset);
                vkCmdBindVertexBuffers2(cb_, s->slot, 1, &b->buffer, &offset, &size, nullptr);
            } else if (const auto* s = std::get_if<cmd::SetIndexBuffer>(&c)) {
                auto b = d_.buffer(s->buffer);
                vkCmdBindIndexBuffer(cb_, b->buffer, s->offset,
                                     s->format == IndexFormat::uint16 ? VK_INDEX_TYPE_UINT16
                                                                      : VK_INDEX_TYPE_UINT32);
            } else if (const auto* s = std::get_if<cmd::SetViewport>(&c)) {
                set_viewport(*s);
            } else if (const auto* s = std::get_if<cmd::SetScissorRect>(&c)) {
                const VkRect2D r{{static_cast<std::int32_t>(s->x), static_cast<std::int32_t>(s->y)},
                                 {s->width, s->height}};
                vkCmdSetScissor(cb_, 0, 1, &r);
            } else if (const auto* s = std::get_if<cmd::SetBlendConstant>(&c)) {
                const float k[4] = {static_cast<float>(s->color.r), static_cast<float>(s->color.g),
                                    static_cast<float>(s->color.b), static_cast<float>(s->color.a)};
                vkCmdSetBlendConstants(cb_, k);
            } else if (const auto* s = std::get_if<cmd::Draw>(&c)) {
                // Vulkan does not accept a viewport of zero width, so such draws are dropped. This
                // comes before bind_groups, and pending groups stay dirty for the next draw that
                // is recorded.
                if (empty_viewport_) continue;
                bind_groups(*pipeline, groups, layout_changed);
                vkCmdDraw(cb_, s->vertex_count, s->instance_count, s->first_vertex,
                          s->first_instance);
            } else if (const auto* s = std::get_if<cmd::DrawIndexed>(&c)) {
                if (empty_viewport_) continue;
                bind_groups(*pipeline, groups, layout_changed);
                vkCmdDrawIndexed(cb_, s->index_count, s->instance_count, s->first_index,
                                 s->base_vertex, s->first_instance);
            } else if (const auto* s = std::get_if<cmd::DrawIndirect>(&c)) {
                if (empty_viewport_) continue;
                bind_groups(*pipeline, groups, layout_changed);
                auto b = d_.buffer(s->buffer);
                // One draw per command. The strides equal the sizes of Vulkan's indirect
                // structures: five 32-bit words for an indexed draw, four for a plain one.
                if (s->indexed)
                    vkCmdDrawIndexedIndirect(cb_, b->buffer, s->offset, 1, 20);
                else
                    vkCmdDrawIndirect(cb_, b->buffer, s->offset, 1, 16);
            }
        }
        vkCmdEndRendering(cb_);
        timestamp(desc.timestamp_writes, false);

        // Discarded contents read as zero again, as WebGPU has it.
        for (std::size_t i = 0; i < colour.size(); ++i)
            if (desc.color_attachments[i].store_op == StoreOp::discard)
                colour[i]
                    ->texture->at(colour[i]->desc.base_mip_level, colour[i]->desc.base_array_layer)
                    .initialized = false;
        // A read-only depth attachment was not altered by the pass, so its contents stay valid and
        // it is left out here.
        if (depth && !desc.depth_stencil_attachment->depth_read_only &&
            desc.depth_stencil_attachment->depth_store_op == StoreOp::discard)
            depth->texture->at(depth->desc.base_mip_level, depth->desc.base_array_layer)
                .initialized = false;
        return end;
    }

    void set_viewport(const cmd::SetViewport& v) {
        // WebGPU accepts an empty viewport where Vulkan does not, so none is set and the flag
        // makes the draw commands skip until a usable viewport arrives. The scissor is not
        // affected by the flip and is passed through as it is.
        empty_viewport_ = v.width <= 0.0f || v.height <= 0.0f;
        if (empty_viewport_) return;
        // Negative height: Vulkan's y-down clip space becomes WebGPU's y-up.
        const VkViewport vp{v.x, v.y + v.height, v.width, -v.height, v.min_depth, v.max_depth};
        vkCmdSetViewport(cb_, 0, 1, &vp);
    }

    // Needs no advance scan, unlike a render pass: barriers may stand between dispatches, so each
    // one is synchronised as it comes. Returns the index of EndPass, or the list's size if there
    // is none.
    std::size_t compute_pass(const ComputePassDesc& desc, const std::vector<cmd::Command>& cmds,
                             std::size_t first) {
        reset_queries(desc.timestamp_writes);
        flush();
        timestamp(desc.timestamp_writes, true);
        std::array<Binding, 8> groups{};
        std::shared_ptr<PipelineObject> pipeline;
        bool layout_changed = false;
        std::size_t i = first;
        for (; i < cmds.size() && !std::holds_alternative<cmd::EndPass>(cmds[i]); ++i) {
            const cmd::Command& c = cmds[i];
            if (const auto* s = std::get_if<cmd::SetComputePipeline>(&c)) {
                auto p = d_.compute_pipeline(s->pipeline);
                keep(p);
                if (!pipeline || pipeline->layout != p->layout) layout_changed = true;
                pipeline = p;
                vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_COMPUTE, p->pipeline);
            } else if (const auto* s = std::get_if<cmd::SetBindGroup>(&c)) {
                auto g = d_.bind_group(s->group);
                keep(g);
                groups[s->index] = Binding{g, s->dynamic_offsets, true};
            } else {
                // Each dispatch is its own scope: what its groups (and its indirect buffer) use.
                Scope scope;
                // Groups that the current pipeline does not use are ignored. When two dispatches
                // write the same storage buffer, the second finds the first one's write in the
                // state and gets a barrier between them.
                for (std::size_t g = 0; g < pipeline->layout->groups.size(); ++g)
                    scope.group(*groups[g].group);
                std::shared_ptr<BufferObject> indirect;
                if (const auto* s = std::get_if<cmd::DispatchIndirect>(&c)) {
                    indirect = d_.buffer(s->buffer);
                    keep(indirect);
                    scope.buffer(*indirect, {VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT,
                                             VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT,
                                             {},
                                             false});
                }
                apply(scope);
                bind_groups(*pipeline, groups, layout_changed);
                if (const auto* s = std::get_if<cmd::Dispatch>(&c)) {
                    // An empty dispatch records no work, yet its scope has been applied and its
                    // groups bound, so the tracked state still matches the command buffer.
                    if (s->x > 0 && s->y > 0 && s->z > 0) vkCmdDispatch(cb_, s->x, s->y, s->z);
                } else if (const auto* s = std::get_if<cmd::DispatchIndirect>(&c)) {
                    vkCmdDispatchIndirect(cb_, indirect->buffer, s->offset);
                }
            }
        }
        timestamp(desc.timestamp_writes, false);
        return i;
    }

    // Handles the commands recorded between passes. Each is one scope, applied before the copy
    // itself; objects are kept first, because the scope holds bare pointers.
    void outside(const cmd::Command& c) {
        if (const auto* s = std::get_if<cmd::CopyBufferToBuffer>(&c)) {
            auto src = d_.buffer(s->source), dst = d_.buffer(s->destination);
            keep(src);
            keep(dst);
            Scope scope;
            scope.buffer(*src, copy_source(false));
            scope.buffer(*dst, copy_destination(false));
            apply(scope);
            // Vulkan does not allow a zero-sized copy region, so the command is left out. The
            // barriers are already recorded by now and agree with the tracked state.
            if (s->size == 0) return;
            const VkBufferCopy region{s->source_offset, s->destination_offset, s->size};
            vkCmdCopyBuffer(cb_, src->buffer, dst->buffer, 1, &region);
        } else if (const auto* s = std::get_if<cmd::CopyBufferToTexture>(&c)) {
            auto b = d_.buffer(s->source.buffer);
            auto t = d_.texture(s->destination.texture);
            keep(b);
            keep(t);
            Scope scope;
            scope.buffer(*b, copy_source(false));
            texture_region(scope, *t, s->destination, s->size, copy_destination(true));
            apply(scope);
            if (s->size.width == 0 || s->size.height == 0 || s->size.depth_or_array_layers == 0)
                return;
            VkBufferImageCopy region = image_copy(*t, s->destination, s->size);
            fill_buffer_layout(region, s->source.layout, t->desc.format);
            vkCmdCopyBufferToImage(cb_, b->buffer, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                   1, &region);
        } else if (const auto* s = std::get_if<cmd::CopyTextureToBuffer>(&c)) {
            auto t = d_.texture(s->source.texture);
            auto b = d_.buffer(s->destination.buffer);
            keep(b);
            keep(t);
            Scope scope;
            texture_region(scope, *t, s->source, s->size, copy_source(true));
            scope.buffer(*b, copy_destination(false));
            apply(scope);
            if (s->size.width == 0 || s->size.height == 0 || s->size.depth_or_array_layers == 0)
                return;
            VkBufferImageCopy region = image_copy(*t, s->source, s->size);
            fill_buffer_layout(region, s->destination.layout, t->desc.format);
            vkCmdCopyImageToBuffer(cb_, t->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, b->buffer,
                                   1, &region);
        } else if (const auto* s = std::get_if<cmd::CopyTextureToTexture>(&c)) {
            auto src = d_.texture(s->source.texture), dst = d_.texture(s->destination.texture);
            keep(src);
            keep(dst);
            Scope scope;
            // Source and destination may be the same texture as long as mips or layers differ;
            // they are then separate entries with separate layouts.
            texture_region(scope, *src, s->source, s->size, copy_source(true));
            texture_region(scope, *dst, s->destination, s->size, copy_destination(true));
            apply(scope);
            if (s->size.width == 0 || s->size.height == 0 || s->size.depth_or_array_layers == 0)
                return;
            VkImageCopy region{};
            region.srcSubresource = {src->aspect, s->source.mip_level, s->source.origin.z,
                                     s->size.depth_or_array_layers};
            region.srcOffset = {static_cast<std::int32_t>(s->source.origin.x),
                                static_cast<std::int32_t>(s->source.origin.y), 0};
            region.dstSubresource = {dst->aspect, s->destination.mip_level, s->destination.origin.z,
                                     s->size.depth_or_array_layers};
            region.dstOffset = {static_cast<std::int32_t>(s->destination.origin.x),
                                static_cast<std::int32_t>(s->destination.origin.y), 0};
            region.extent = {s->size.width, s->size.height, 1};
            vkCmdCopyImage(cb_, src->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst->image,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        } else if (const auto* s = std::get_if<cmd::ClearBuffer>(&c)) {
            auto b = d_.buffer(s->buffer);
            keep(b);
            Scope scope;
            scope.buffer(*b, copy_destination(false));
            apply(scope);
            // Without a size the clear runs from the offset to the end of the buffer, and an
            // offset equal to the buffer's size leaves nothing to fill.
            const VkDeviceSize size = s->size.value_or(b->size - s->offset);
            if (size > 0) vkCmdFillBuffer(cb_, b->buffer, s->offset, size, 0);
        } else if (const auto* s = std::get_if<cmd::ResolveQuerySet>(&c)) {
            auto q = d_.query_set(s->query_set);
            auto b = d_.buffer(s->destination);
            keep(q);
            keep(b);
            Scope scope;
            scope.buffer(*b, copy_destination(false));
            apply(scope);
            // Written queries are copied in runs (waiting for them); the rest read as zero.
            std::uint32_t i = 0;
            while (i < s->query_count) {
                const std::uint32_t q0 = s->first_query + i;
                // Waiting on a query that was not written could block for ever, so runs of equal
                // state are handled apart. With queries written, written, unwritten, written, this
                // copies two results to byte 0, fills 8 bytes at 16 with zeros and copies one
                // result to byte 24.
                const bool written = q->written[q0];
                std::uint32_t n = 1;
                while (i + n < s->query_count && q->written[q0 + n] == written) ++n;
                const VkDeviceSize at = s->destination_offset + 8ull * i;
                if (written)
                    vkCmdCopyQueryPoolResults(cb_, q->pool, q0, n, b->buffer, at, 8,
                                              VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
                else
                    vkCmdFillBuffer(cb_, b->buffer, at, 8ull * n, 0);
                i += n;
            }
        }
    }

    // WebGPU gives the row pitch in bytes, Vulkan wants texels: 1024 bytes per row at 4 bytes per
    // texel becomes 256. An absent pitch or height becomes 0, which Vulkan takes as tightly packed
    // to the copy's extent.
    static void fill_buffer_layout(VkBufferImageCopy& region, const TexelCopyBufferLayout& layout,
                                   TextureFormat format) {
        region.bufferOffset = layout.offset;
        region.bufferRowLength =
            layout.bytes_per_row ? *layout.bytes_per_row / texel_size(format) : 0;
        region.bufferImageHeight = layout.rows_per_image.value_or(0);
    }

    VulkanDevice& d_;
    VkCommandBuffer cb_;
    // Owned by the caller. Kept references and semaphores collected here are released when the
    // submission retires.
    InFlight& f_;
    // Barriers waiting for the next flush; apply() ends with one, so both lists are empty between
    // commands.
    std::vector<VkImageMemoryBarrier2> images_;
    std::vector<VkBufferMemoryBarrier2> buffers_;
    bool empty_viewport_ = false;
};

// ---- submission -------------------------------------------------------------------------------

std::pair<VkCommandBuffer, VkFence> VulkanDevice::take_commands() {
    if (!spare_commands_.empty()) {
        auto p = spare_commands_.back();
        spare_commands_.pop_back();
        return p;
    }
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = command_pool_;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    vkAllocateCommandBuffers(ctx_->device, &alloc, &cb);
    VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkFence fence = VK_NULL_HANDLE;
    vkCreateFence(ctx_->device, &fi, nullptr, &fence);
    return {cb, fence};
}

// Reuses semaphores that retire() has handed back, after the submission that waited on them
// completed, and creates a new one when there are none.
VkSemaphore VulkanDevice::take_semaphore() {
    if (!spare_semaphores_.empty()) {
        VkSemaphore s = spare_semaphores_.back();
        spare_semaphores_.pop_back();
        return s;
    }
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkSemaphore s = VK_NULL_HANDLE;
    vkCreateSemaphore(ctx_->device, &info, nullptr, &s);
    return s;
}

// An empty list is valid and still sends out the queued uploads, which poll() relies on.
detail::Outcome VulkanDevice::submit(std::span<const detail::Submitted> list) {
    return run(list, nullptr, VK_NULL_HANDLE);
}

// Submits no recordings of its own but goes through run(), so queued uploads are sent along before
// the image's transition. The semaphore is signalled when the work is done, for the presentation
// to wait on.
detail::Outcome VulkanDevice::present(Texture handle, VkSemaphore signal) {
    auto t = texture(handle);
    return run({}, t.get(), signal);
}

// Translates and submits in one go. An empty outcome means no failure was found, and that includes
// an abandoned device, where nothing is recorded and the loss reaches the application through
// poll().
detail::Outcome VulkanDevice::run(std::span<const detail::Submitted> list, TextureObject* present,
                                  VkSemaphore signal) {
    if (abandoned_) return std::nullopt;
    // A bounded queue: an application that never polls still recycles its submissions.
    if (in_flight_.size() >= 8) {
        if (auto f = check_fences(false)) return f;
        // The non-blocking check comes first; if eight are still pending, this blocks on the
        // oldest until one slot is free. Callbacks of finished work may run from inside this call.
        while (in_flight_.size() >= 8) {
            const VkResult r =
                vkWaitForFences(ctx_->device, 1, &in_flight_.front().fence, VK_TRUE, UINT64_MAX);
            if (r != VK_SUCCESS) return failure_of(r, "vkWaitForFences", ErrorType::internal);
            if (auto f = check_fences(false)) return f;
        }
    }
    auto [cb, fence] = take_commands();
    InFlight flight;
    // The number is taken now but counted up after a successful submit, so a failed submission's
    // serial is used again and completed serials have no gaps.
    flight.serial = next_serial_;
    flight.commands = cb;
    flight.fence = fence;
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cb, &begin);
    Translator t(*this, cb, flight);
    // Queued writes go first, so the recordings that follow in this submission see their data.
    t.uploads(uploads_);
    uploads_.clear();
    for (const detail::Submitted& s : list) t.recording(*s.recording);
    if (present != nullptr) t.present(*present);
    vkEndCommandBuffer(cb);

    VkCommandBufferSubmitInfo cb_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
    cb_info.commandBuffer = cb;
    std::vector<VkSemaphoreSubmitInfo> waits;
    for (VkSemaphore s : t.waits) {
        VkSemaphoreSubmitInfo w{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
        w.semaphore = s;
        // All stages wait, so even the first layout transition of the surface image cannot start
        // before the image has been acquired.
        w.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        waits.push_back(w);
    }
    VkSemaphoreSubmitInfo signal_info{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    signal_info.semaphore = signal;
    signal_info.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    submit.waitSemaphoreInfoCount = static_cast<std::uint32_t>(waits.size());
    submit.pWaitSemaphoreInfos = waits.data();
    submit.commandBufferInfoCount = 1;
    submit.pCommandBufferInfos = &cb_info;
    // An ordinary submission has no semaphore to signal; with a count of 0 the pointer is ignored.
    submit.signalSemaphoreInfoCount = signal != VK_NULL_HANDLE ? 1 : 0;
    submit.pSignalSemaphoreInfos = &signal_info;
    const VkResult r = call([&] { return vkQueueSubmit2(ctx_->queue, 1, &submit, fence); });
    if (r != VK_SUCCESS) {
        // Nothing will retire this submission, so the pair returns to the spare list here. The
        // references it held go when the local flight is destroyed.
        vkResetCommandBuffer(cb, 0);
        spare_commands_.emplace_back(cb, fence);
        return failure_of(r, "vkQueueSubmit2", ErrorType::internal);
    }
    ++next_serial_;
    in_flight_.push_back(std::move(flight));
    return check_fences(false);
}

// Must run only after the fence has signalled, as it gives up all the submission was keeping
// alive. The done callbacks are left in place for check_fences to collect. Resetting a single
// command buffer requires a pool created to allow that.
void VulkanDevice::retire(InFlight& f) {
    completed_serial_ = f.serial;
    f.keep.clear();
    vkResetFences(ctx_->device, 1, &f.fence);
    vkResetCommandBuffer(f.commands, 0);
    spare_commands_.emplace_back(f.commands, f.fence);
    for (VkSemaphore s : f.semaphores) spare_semaphores_.push_back(s);
}

// Retires finished submissions from the oldest on and stops at the first unfinished one, which
// keeps completed_serial_ rising in order. With wait set it blocks until the queue is empty or a
// wait fails.
detail::Outcome VulkanDevice::check_fences(bool wait) {
    // Callbacks are gathered first and run at the end, when the queue and the lists are consistent
    // again, because a callback may well call back into the device.
    std::vector<std::function<void()>> done;
    detail::Outcome failure;
    while (!in_flight_.empty()) {
        InFlight& f = in_flight_.front();
        const VkResult r = wait ? vkWaitForFences(ctx_->device, 1, &f.fence, VK_TRUE, UINT64_MAX)
                                : vkGetFenceStatus(ctx_->device, f.fence);
        if (r == VK_NOT_READY || r == VK_TIMEOUT) break;
        if (r != VK_SUCCESS) {
            failure = failure_of(r, "waiting for the GPU", ErrorType::internal);
            break;
        }
        retire(f);
        // The callbacks have to be moved out before pop_front destroys the flight that f refers
        // to.
        for (auto& cb : f.done) done.push_back(std::move(cb));
        in_flight_.pop_front();
    }
    std::vector<PendingMap> ready;
    for (auto it = maps_.begin(); it != maps_.end();) {
        // A mapping is ready once the submission it waits for is complete: with completed serial
        // 5, entries for 4 and 5 are called and one for 6 stays.
        if (it->serial <= completed_serial_) {
            ready.push_back(std::move(*it));
            it = maps_.erase(it);
        } else {
            ++it;
        }
    }
    // These callbacks belong to no submission and fire once nothing is in flight, after those of
    // the submissions retired above.
    if (in_flight_.empty())
        for (auto& cb : done_without_work_) done.push_back(std::move(cb));
    if (in_flight_.empty()) done_without_work_.clear();
    // Map callbacks run before the done callbacks, so a done callback finds the mappings of the
    // same round settled. A failure found above is returned after both.
    for (auto& m : ready) m.callback(std::nullopt);
    for (auto& cb : done) cb();
    return failure;
}

detail::Outcome VulkanDevice::poll(bool wait) {
    if (abandoned_) {
        // On a lost device no fence is consulted. The lists are moved out before any callback
        // runs, so each pending callback is delivered once and new requests made from a callback
        // do not disturb the loops.
        auto maps = std::move(maps_);
        maps_.clear();
        auto done = std::move(done_without_work_);
        done_without_work_.clear();
        for (InFlight& f : in_flight_)
            for (auto& cb : f.done) done.push_back(std::move(cb));
        // The flights themselves stay queued, so their emptied lists keep the next poll from
        // delivering the same callbacks again.
        for (InFlight& f : in_flight_) f.done.clear();
        const detail::Failure lost{ErrorType::internal, "the device is lost", true};
        // Map callbacks receive the loss as a failure; done callbacks take no argument and are
        // simply released.
        for (auto& m : maps) m.callback(lost);
        for (auto& cb : done) cb();
        return std::nullopt;
    }
    // A stored failure is handed out once and cleared. This poll then returns without checking
    // fences, so finished work is picked up by the next one.
    if (pending_failure_) return std::exchange(pending_failure_, std::nullopt);
    // Queued uploads are not on the GPU yet, so a blocking poll submits them by themselves first;
    // the wait below then includes them.
    if (wait && !uploads_.empty())
        if (auto f = submit({})) return f;
    return check_fences(wait);
}

// Sets the flag alone: later submissions return at once, and pending callbacks are delivered by
// the next poll().
void VulkanDevice::abandon() {
    abandoned_ = true;
}

void VulkanDevice::wait_idle() {
    if (abandoned_) return;
    vkDeviceWaitIdle(ctx_->device);
    // With the device idle the fences of submitted work have signalled, so the non-blocking check
    // is enough to retire it and run its callbacks.
    check_fences(false);
}

} // namespace quovix::gpu::vk
