// The commands a CommandEncoder records, as plain data. A backend runs them at submission; the
// recording fake keeps them, so a test reads exactly what a frame asked for.
#pragma once

#include "system/gpu/gpu.hpp"

#include <variant>

namespace quovix::gpu::cmd {

struct BeginRenderPass {
    RenderPassDesc desc{};
    // Equality compares member by member, here and in the structs below. A member type without its
    // own == would make the defaulted operator deleted.
    friend bool operator==(const BeginRenderPass&, const BeginRenderPass&) = default;
};
struct BeginComputePass {
    ComputePassDesc desc{};
    friend bool operator==(const BeginComputePass&, const BeginComputePass&) = default;
};
// Has no members, so two of them are always equal. It closes render and compute passes alike;
// which one is meant follows from the commands before it.
struct EndPass {
    friend bool operator==(const EndPass&, const EndPass&) = default;
};
struct SetRenderPipeline {
    RenderPipeline pipeline{};
    friend bool operator==(const SetRenderPipeline&, const SetRenderPipeline&) = default;
};
struct SetComputePipeline {
    ComputePipeline pipeline{};
    friend bool operator==(const SetComputePipeline&, const SetComputePipeline&) = default;
};
struct SetBindGroup {
    std::uint32_t index = 0;
    BindGroup group{};
    // Held by value, so the recording does not depend on the caller's array after the call.
    std::vector<std::uint32_t> dynamic_offsets{};
    friend bool operator==(const SetBindGroup&, const SetBindGroup&) = default;
};
struct SetVertexBuffer {
    std::uint32_t slot = 0;
    Buffer buffer{};
    std::uint64_t offset = 0;
    // Unset and given sizes compare as different, even where both would cover the same bytes.
    std::optional<std::uint64_t> size{};
    friend bool operator==(const SetVertexBuffer&, const SetVertexBuffer&) = default;
};
struct SetIndexBuffer {
    Buffer buffer{};
    IndexFormat format = IndexFormat::uint32;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> size{};
    friend bool operator==(const SetIndexBuffer&, const SetIndexBuffer&) = default;
};
struct SetViewport {
    // Being floats, these compare by value: 0 equals -0, and a viewport holding a NaN is not even
    // equal to itself.
    float x = 0, y = 0, width = 0, height = 0, min_depth = 0, max_depth = 1;
    friend bool operator==(const SetViewport&, const SetViewport&) = default;
};
struct SetScissorRect {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const SetScissorRect&, const SetScissorRect&) = default;
};
struct SetBlendConstant {
    Color color{};
    friend bool operator==(const SetBlendConstant&, const SetBlendConstant&) = default;
};
struct Draw {
    std::uint32_t vertex_count = 0, instance_count = 1, first_vertex = 0, first_instance = 0;
    friend bool operator==(const Draw&, const Draw&) = default;
};
struct DrawIndexed {
    std::uint32_t index_count = 0, instance_count = 1, first_index = 0;
    // Added to each index read from the index buffer, and signed so it can point backwards: index
    // 5 with a base of 100 fetches vertex 105, with -2 vertex 3.
    std::int32_t base_vertex = 0;
    std::uint32_t first_instance = 0;
    friend bool operator==(const DrawIndexed&, const DrawIndexed&) = default;
};
// The counts lie in the buffer at `offset` and are read when the command runs, so a recording
// shows where they come from but not their values.
struct DrawIndirect {
    Buffer buffer{};
    std::uint64_t offset = 0;
    // Selects the layout of the arguments in the buffer, so one type serves both kinds of indirect
    // draw.
    bool indexed = false;
    friend bool operator==(const DrawIndirect&, const DrawIndirect&) = default;
};
struct Dispatch {
    // The defaults ask for a single workgroup; a zero in any dimension would run none.
    std::uint32_t x = 1, y = 1, z = 1;
    friend bool operator==(const Dispatch&, const Dispatch&) = default;
};
struct DispatchIndirect {
    Buffer buffer{};
    std::uint64_t offset = 0;
    friend bool operator==(const DispatchIndirect&, const DispatchIndirect&) = default;
};
struct CopyBufferToBuffer {
    Buffer source{};
    std::uint64_t source_offset = 0;
    Buffer destination{};
    std::uint64_t destination_offset = 0;
    std::uint64_t size = 0;
    friend bool operator==(const CopyBufferToBuffer&, const CopyBufferToBuffer&) = default;
};
struct CopyBufferToTexture {
    TexelCopyBufferInfo source{};
    TexelCopyTextureInfo destination{};
    Extent3d size{};
    friend bool operator==(const CopyBufferToTexture&, const CopyBufferToTexture&) = default;
};
// The mirror of `CopyBufferToTexture`: the two info types change places, while the size stays in
// texels.
struct CopyTextureToBuffer {
    TexelCopyTextureInfo source{};
    TexelCopyBufferInfo destination{};
    Extent3d size{};
    friend bool operator==(const CopyTextureToBuffer&, const CopyTextureToBuffer&) = default;
};
struct CopyTextureToTexture {
    TexelCopyTextureInfo source{};
    TexelCopyTextureInfo destination{};
    Extent3d size{};
    friend bool operator==(const CopyTextureToTexture&, const CopyTextureToTexture&) = default;
};
struct ClearBuffer {
    Buffer buffer{};
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> size{};
    friend bool operator==(const ClearBuffer&, const ClearBuffer&) = default;
};
struct ResolveQuerySet {
    QuerySet query_set{};
    // The range starts at this query: 2 with a count of 3 resolves queries 2, 3 and 4.
    std::uint32_t first_query = 0;
    std::uint32_t query_count = 0;
    Buffer destination{};
    std::uint64_t destination_offset = 0;
    friend bool operator==(const ResolveQuerySet&, const ResolveQuerySet&) = default;
};

using Command =
    std::variant<BeginRenderPass, BeginComputePass, EndPass, SetRenderPipeline, SetComputePipeline,
                 SetBindGroup, SetVertexBuffer, SetIndexBuffer, SetViewport, SetScissorRect,
                 SetBlendConstant, Draw, DrawIndexed, DrawIndirect, Dispatch, DispatchIndirect,
                 CopyBufferToBuffer, CopyBufferToTexture, CopyTextureToBuffer, CopyTextureToTexture,
                 ClearBuffer, ResolveQuerySet>;

} // namespace quovix::gpu::cmd

namespace quovix::gpu::detail {

// One encoder's recording: its commands and the first misuse seen while recording (a command
// outside a pass, a pass not ended, ...), reported when the encoder finishes.
struct Recording {
    // A single value, so a recording is in at most one pass at a time and cannot be both finished
    // and inside a pass.
    enum class State : std::uint8_t { open, in_render_pass, in_compute_pass, finished };
    std::string label{};
    std::vector<cmd::Command> commands{};
    State state = State::open;
    std::string misuse{};
    // Keeps the first message and drops later ones, which are often only consequences of it. An
    // empty `misuse` stands for no misuse, so a message must not be empty.
    void note_misuse(std::string message) {
        if (misuse.empty()) misuse = std::move(message);
    }
};

} // namespace quovix::gpu::detail
