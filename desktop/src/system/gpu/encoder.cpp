// Command recording: the encoders append plain commands to their recording; misuse (a command
// outside its pass, a pass left open) is noted and reported when the encoder finishes.
#include "system/gpu/internal/device_state.hpp"

#include <utility>

namespace quovix::gpu {

using detail::Recording;

// ---- render pass ------------------------------------------------------------------------------

RenderPassEncoder::RenderPassEncoder(Recording* recording) : recording_(recording) {}

// The source keeps no recording, so its destructor stays silent and later calls on it do nothing.
// The duty to end the pass moves to the new object along with ended_.
RenderPassEncoder::RenderPassEncoder(RenderPassEncoder&& other) noexcept
    : recording_(std::exchange(other.recording_, nullptr)), ended_(other.ended_) {}

// Taking over another pass drops the one held here, so an unended pass is noted on its own
// recording before the pointer is overwritten. The self-check matters because assigning an open
// pass to itself would otherwise count as replacing it.
RenderPassEncoder& RenderPassEncoder::operator=(RenderPassEncoder&& other) noexcept {
    if (this != &other) {
        if (recording_ != nullptr && !ended_)
            recording_->note_misuse("a render pass encoder was replaced before it ended");
        recording_ = std::exchange(other.recording_, nullptr);
        ended_ = other.ended_;
    }
    return *this;
}

// Dropping an unended pass does not end it: no EndPass is appended and the recording stays in its
// pass state. The note makes finish report the mistake. Moved-from encoders and those from a
// refused begin hold a null pointer and pass through quietly.
RenderPassEncoder::~RenderPassEncoder() {
    if (recording_ != nullptr && !ended_) recording_->note_misuse("a render pass was not ended");
}

// Gate for every command of the pass; on false the caller appends nothing. A null recording is
// silent, because the encoder was moved from or its begin was refused, while a call after end is
// noted with the method's name, for example "draw on a render pass that has ended".
bool RenderPassEncoder::live(const char* what) {
    if (recording_ == nullptr) return false;
    if (ended_) {
        recording_->note_misuse(std::string(what) + " on a render pass that has ended");
        return false;
    }
    return true;
}

void RenderPassEncoder::set_pipeline(RenderPipeline pipeline) {
    if (live("set_pipeline")) recording_->commands.push_back(cmd::SetRenderPipeline{pipeline});
}

// The offsets are copied into a vector because the span only borrows the caller's memory, while
// the command is read later, at finish and after submission.
void RenderPassEncoder::set_bind_group(std::uint32_t index, BindGroup group,
                                       std::span<const std::uint32_t> dynamic_offsets) {
    if (live("set_bind_group"))
        recording_->commands.push_back(cmd::SetBindGroup{
            index, group,
            std::vector<std::uint32_t>(dynamic_offsets.begin(), dynamic_offsets.end())});
}

// A missing size is recorded as missing, not worked out here, since the recording step does not
// look up how large the buffer is.
void RenderPassEncoder::set_vertex_buffer(std::uint32_t slot, Buffer buffer, std::uint64_t offset,
                                          std::optional<std::uint64_t> size) {
    if (live("set_vertex_buffer"))
        recording_->commands.push_back(cmd::SetVertexBuffer{slot, buffer, offset, size});
}

void RenderPassEncoder::set_index_buffer(Buffer buffer, IndexFormat format, std::uint64_t offset,
                                         std::optional<std::uint64_t> size) {
    if (live("set_index_buffer"))
        recording_->commands.push_back(cmd::SetIndexBuffer{buffer, format, offset, size});
}

void RenderPassEncoder::set_viewport(float x, float y, float width, float height, float min_depth,
                                     float max_depth) {
    if (live("set_viewport"))
        recording_->commands.push_back(cmd::SetViewport{x, y, width, height, min_depth, max_depth});
}

void RenderPassEncoder::set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                         std::uint32_t height) {
    if (live("set_scissor_rect"))
        recording_->commands.push_back(cmd::SetScissorRect{x, y, width, height});
}

void RenderPassEncoder::set_blend_constant(Color color) {
    if (live("set_blend_constant")) recording_->commands.push_back(cmd::SetBlendConstant{color});
}

void RenderPassEncoder::draw(std::uint32_t vertex_count, std::uint32_t instance_count,
                             std::uint32_t first_vertex, std::uint32_t first_instance) {
    if (live("draw"))
        recording_->commands.push_back(
            cmd::Draw{vertex_count, instance_count, first_vertex, first_instance});
}

void RenderPassEncoder::draw_indexed(std::uint32_t index_count, std::uint32_t instance_count,
                                     std::uint32_t first_index, std::int32_t base_vertex,
                                     std::uint32_t first_instance) {
    if (live("draw_indexed"))
        recording_->commands.push_back(cmd::DrawIndexed{index_count, instance_count, first_index,
                                                        base_vertex, first_instance});
}

// Shares one command type with draw_indexed_indirect; the final flag tells them apart, false here
// and true there. Code that handles DrawIndirect must look at that flag to know whether the index
// buffer is used.
void RenderPassEncoder::draw_indirect(Buffer indirect, std::uint64_t offset) {
    if (live("draw_indirect"))
        recording_->commands.push_back(cmd::DrawIndirect{indirect, offset, false});
}

void RenderPassEncoder::draw_indexed_indirect(Buffer indirect, std::uint64_t offset) {
    if (live("draw_indexed_indirect"))
        recording_->commands.push_back(cmd::DrawIndirect{indirect, offset, true});
}

// Going through live means a second end is noted as misuse and appends no second EndPass. Setting
// the state back to open lets the command encoder record again, and recording_ is kept so that
// later calls on this pass can still be reported.
void RenderPassEncoder::end() {
    if (!live("end")) return;
    recording_->commands.push_back(cmd::EndPass{});
    recording_->state = Recording::State::open;
    ended_ = true;
}

// ---- compute pass -----------------------------------------------------------------------------

ComputePassEncoder::ComputePassEncoder(Recording* recording) : recording_(recording) {}

// Same hand-over as for render passes: only one object at a time holds the recording, so the
// missing end is noted at most once by a destructor.
ComputePassEncoder::ComputePassEncoder(ComputePassEncoder&& other) noexcept
    : recording_(std::exchange(other.recording_, nullptr)), ended_(other.ended_) {}

// An open compute pass held here is noted as misuse before it is replaced; an ended one or an
// empty encoder is replaced without a note.
ComputePassEncoder& ComputePassEncoder::operator=(ComputePassEncoder&& other) noexcept {
    if (this != &other) {
        if (recording_ != nullptr && !ended_)
            recording_->note_misuse("a compute pass encoder was replaced before it ended");
        recording_ = std::exchange(other.recording_, nullptr);
        ended_ = other.ended_;
    }
    return *this;
}

// Like the render pass, this only notes the missing end. Calling end here instead would hide the
// mistake and let finish accept the recording.
ComputePassEncoder::~ComputePassEncoder() {
    if (recording_ != nullptr && !ended_) recording_->note_misuse("a compute pass was not ended");
}

// Silent on a null recording, noted on an ended pass. Callers append only on true, so a refused
// command never reaches the command list.
bool ComputePassEncoder::live(const char* what) {
    if (recording_ == nullptr) return false;
    if (ended_) {
        recording_->note_misuse(std::string(what) + " on a compute pass that has ended");
        return false;
    }
    return true;
}

void ComputePassEncoder::set_pipeline(ComputePipeline pipeline) {
    if (live("set_pipeline")) recording_->commands.push_back(cmd::SetComputePipeline{pipeline});
}

// Records the same SetBindGroup command as a render pass does, so the kind of pass it applies to
// follows from the begin command before it in the list. The offsets are copied because the span
// may not outlive the call.
void ComputePassEncoder::set_bind_group(std::uint32_t index, BindGroup group,
                                        std::span<const std::uint32_t> dynamic_offsets) {
    if (live("set_bind_group"))
        recording_->commands.push_back(cmd::SetBindGroup{
            index, group,
            std::vector<std::uint32_t>(dynamic_offsets.begin(), dynamic_offsets.end())});
}

void ComputePassEncoder::dispatch_workgroups(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    if (live("dispatch_workgroups")) recording_->commands.push_back(cmd::Dispatch{x, y, z});
}

void ComputePassEncoder::dispatch_workgroups_indirect(Buffer indirect, std::uint64_t offset) {
    if (live("dispatch_workgroups_indirect"))
        recording_->commands.push_back(cmd::DispatchIndirect{indirect, offset});
}

// EndPass is the same command for both kinds of pass, closing whichever begin command came last.
// This works because passes cannot nest: begin is refused unless the state is open.
void ComputePassEncoder::end() {
    if (!live("end")) return;
    recording_->commands.push_back(cmd::EndPass{});
    recording_->state = Recording::State::open;
    ended_ = true;
}

// ---- command encoder --------------------------------------------------------------------------

CommandEncoder::CommandEncoder(std::shared_ptr<detail::DeviceState> device, std::string label)
    : device_(std::move(device)), recording_(std::make_unique<Recording>()) {
    // The label is used by finish to name this encoder in its error messages.
    recording_->label = std::move(label);
}

// The recording lives on the heap, so moving the encoder leaves its address unchanged and an open
// pass keeps a valid pointer. Move assignment and destruction do free a recording still held, so
// no pass encoder pointing to it may be alive by then.
CommandEncoder::CommandEncoder(CommandEncoder&&) noexcept = default;
CommandEncoder& CommandEncoder::operator=(CommandEncoder&&) noexcept = default;
CommandEncoder::~CommandEncoder() = default;

// Gate for commands that belong outside a pass. With no recording, after finish or a move, it
// refuses silently. With a pass open it notes the misuse and the command is dropped, so a copy
// between begin_render_pass and end never lands in the list.
bool CommandEncoder::open(const char* what) {
    if (!recording_) return false;
    if (recording_->state != Recording::State::open) {
        recording_->note_misuse(std::string(what) + " while a pass is open");
        return false;
    }
    return true;
}

// A refused begin returns an encoder with a null recording: its calls do nothing and its
// destructor adds no further note, so one mistake is not followed by a trail of others. On success
// the state blocks outside commands until the pass ends.
RenderPassEncoder CommandEncoder::begin_render_pass(const RenderPassDesc& desc) {
    if (!open("begin_render_pass")) return RenderPassEncoder(nullptr);
    recording_->commands.push_back(cmd::BeginRenderPass{desc});
    recording_->state = Recording::State::in_render_pass;
    return RenderPassEncoder(recording_.get());
}

// The returned encoder holds a bare pointer to the recording and does not own it, so it must not
// be used once the recording is gone.
ComputePassEncoder CommandEncoder::begin_compute_pass(const ComputePassDesc& desc) {
    if (!open("begin_compute_pass")) return ComputePassEncoder(nullptr);
    recording_->commands.push_back(cmd::BeginComputePass{desc});
    recording_->state = Recording::State::in_compute_pass;
    return ComputePassEncoder(recording_.get());
}

// Only the pass state is tested at this point. Handles, offsets and sizes are stored as given, and
// finish hands the complete recording to check_recording.
void CommandEncoder::copy_buffer_to_buffer(Buffer source, std::uint64_t source_offset,
                                           Buffer destination, std::uint64_t destination_offset,
                                           std::uint64_t size) {
    if (open("copy_buffer_to_buffer"))
        recording_->commands.push_back(
            cmd::CopyBufferToBuffer{source, source_offset, destination, destination_offset, size});
}

void CommandEncoder::copy_buffer_to_texture(const TexelCopyBufferInfo& source,
                                            const TexelCopyTextureInfo& destination,
                                            Extent3d size) {
    if (open("copy_buffer_to_texture"))
        recording_->commands.push_back(cmd::CopyBufferToTexture{source, destination, size});
}

void CommandEncoder::copy_texture_to_buffer(const TexelCopyTextureInfo& source,
                                            const TexelCopyBufferInfo& destination, Extent3d size) {
    if (open("copy_texture_to_buffer"))
        recording_->commands.push_back(cmd::CopyTextureToBuffer{source, destination, size});
}

void CommandEncoder::copy_texture_to_texture(const TexelCopyTextureInfo& source,
                                             const TexelCopyTextureInfo& destination,
                                             Extent3d size) {
    if (open("copy_texture_to_texture"))
        recording_->commands.push_back(cmd::CopyTextureToTexture{source, destination, size});
}

void CommandEncoder::clear_buffer(Buffer buffer, std::uint64_t offset,
                                  std::optional<std::uint64_t> size) {
    if (open("clear_buffer"))
        recording_->commands.push_back(cmd::ClearBuffer{buffer, offset, size});
}

void CommandEncoder::resolve_query_set(QuerySet query_set, std::uint32_t first_query,
                                       std::uint32_t query_count, Buffer destination,
                                       std::uint64_t destination_offset) {
    if (open("resolve_query_set"))
        recording_->commands.push_back(cmd::ResolveQuerySet{query_set, first_query, query_count,
                                                            destination, destination_offset});
}

// Turns the recording into a command buffer handle. Except for a moved-from encoder without a
// device, a handle to an inserted record comes back even on failure; the record is marked valid
// only when the device is not lost, no misuse was noted and check_recording returns no error.
CommandBuffer CommandEncoder::finish() {
    if (!device_) return CommandBuffer{};
    detail::DeviceState& d = *device_;
    detail::CommandBufferRec rec;
    // A second finish lands here, because the first one moved the recording out. It reports the
    // error unless the device is lost, and inserts a record that has no recording.
    if (!recording_) {
        if (!d.lost) d.report(ErrorType::validation, "finish: the encoder has finished already");
        return CommandBuffer{d.command_buffers.insert(std::move(rec))};
    }
    // Taking the recording out first is what makes the encoder finished: from here on open refuses
    // commands and another finish sees a null pointer.
    std::unique_ptr<Recording> recording = std::move(recording_);
    const std::string where = "finish of command encoder \"" + recording->label + "\": ";
    // For example, begin_render_pass, draw and then finish without end leaves in_render_pass set.
    // The note added here fills misuse, so the branch below reports it and valid is not set.
    if (recording->state == Recording::State::in_render_pass ||
        recording->state == Recording::State::in_compute_pass)
        recording->note_misuse("a pass is still open");
    if (d.lost) {
        // A lost device takes everything quietly.
    } else if (!recording->misuse.empty()) {
        // Noted misuse takes precedence and check_recording is then skipped, so a list with
        // dropped commands does not produce follow-on errors.
        d.report(ErrorType::validation, where + recording->misuse);
    } else if (auto e = detail::check_recording(d, *recording, rec)) {
        d.report(ErrorType::validation, where + *e);
    } else {
        rec.valid = true;
    }
    // The recording is stored for failed command buffers too. Only the owning pointer moves, not
    // the object, so a pass encoder still around keeps pointing at the same recording while the
    // record holds it.
    recording->state = Recording::State::finished;
    rec.recording = std::move(recording);
    return CommandBuffer{d.command_buffers.insert(std::move(rec))};
}

} // namespace quovix::gpu
