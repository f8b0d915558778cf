// File classification: what a model file is, and the id count and size its registration needs.

#include "models/native_files/open_queue.hpp"

#include "base/call_record/call_record.hpp"
#include "base/utf8/utf8.hpp"
#include "models/ifczip/ifczip.hpp"
#include "models/native_glb/gltf.hpp"
#include "models/native_ifcx/stack_summary.hpp"
#include "models/native_model/native_model.hpp"
#include "models/scan_native/format.hpp"
#include "models/scan_native/reader.hpp"

#include <tessik/core/columnar_index.hpp>
#include <tessik/core/entity_index_map.hpp>
#include <tessik/core/parser/header.hpp>

#include <algorithm>
#include <filesystem>

namespace quovix::native_files {

namespace {

namespace header = tessik::core::parser::header;

constexpr std::size_t HEAD_BYTES = 65536;
constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::string_view STEP_START = "ISO-10303-21;";

bool has_extension(std::string_view path, std::string_view lower_extension) {
    auto ext = scan_native::extension_of(path);
    return ext && utf8::ascii_lower(*ext) == lower_extension;
}

std::expected<std::uint64_t, std::string> file_size(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(ec.message());
    return static_cast<std::uint64_t>(size);
}

// `text` (valid UTF-8) without the white space at its start.
std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!utf8::is_white_space(utf8::next(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

// The head of a file with its byte-order marks and leading white space taken off.
std::string_view step_start(std::string_view head) {
    while (head.starts_with(BOM)) head.remove_prefix(BOM.size());
    return trim_start(head);
}

std::string file_name_of(const std::string& path) {
    std::filesystem::path p(path);
    if (!p.has_filename()) p = p.parent_path(); // "models/" names the folder "models"
    return utf8::lossy(p.filename().native());
}

std::uint32_t highest_express_id(const native_model::SpanIndex& index) {
    if (const auto* columnar = std::get_if<native_model::SpanIndex::Columnar>(&index.form)) {
        const auto& ids = (*columnar)->ids(); // ascending
        return ids.empty() ? 0 : ids.back();
    }
    std::uint32_t highest = 0;
    for (const auto& [id, span] : *std::get<native_model::SpanIndex::Map>(index.form))
        highest = std::max(highest, id);
    return highest;
}

std::expected<SourceInfo, std::string>
ifcx_info(const std::string& path, const std::vector<panel_state::IfcxLayer>& layers) {
    auto document = ::quovix::native_ifcx::open_document(path, layers);
    if (!document) return std::unexpected(std::move(document.error()));
    auto size = file_size(path);
    if (!size) return std::unexpected(std::move(size.error()));
    return SourceInfo{(*document)->max_express_id(), *size};
}

std::expected<SourceInfo, std::string> glb_info(const std::string& path) {
    auto elements = ::quovix::native_glb::metadata(path);
    if (!elements) return std::unexpected(std::move(elements.error()));
    auto size = file_size(path);
    if (!size) return std::unexpected(std::move(size.error()));
    const std::size_t count = elements->is_array() ? elements->size() : 0;
    return SourceInfo{static_cast<std::uint32_t>(std::min<std::size_t>(count, UINT32_MAX)), *size};
}

std::expected<SourceInfo, std::string> point_cloud_info(const std::string& path) {
    // The refusal reads as a failed load's notice does, since the user meets it where loads fail.
    if (auto reader = scan_native::native_reader(path); !reader)
        return std::unexpected(file_name_of(path) + " could not be opened: " + reader.error());
    auto size = file_size(path);
    if (!size) return std::unexpected(std::move(size.error()));
    return SourceInfo{1, *size};
}

std::expected<SourceInfo, std::string> step_info(const std::string& path) {
    // Recorded under the names tests read since the open queue went through a seam here.
    call_record::record("native_model::acquire", path);
    auto opened = ::quovix::native_model::acquire(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const std::string_view bytes = (*opened)->bytes();
    // A file that is no STEP file at all says so, rather than being taken for a cut one.
    std::optional<std::string> refusal = step_refusal(file_name_of(path), bytes);
    const bool envelope = !refusal && valid_step_envelope(bytes);
    // The registry indexed the records as this scan would find them: no second scan.
    const std::uint32_t highest = envelope ? highest_express_id((*opened)->index()) : 0;
    const std::uint64_t size = bytes.size();
    opened->reset();
    call_record::record("native_model::native_model_close", path);
    ::quovix::native_model::native_model_close(path);
    if (refusal) return std::unexpected(std::move(*refusal));
    if (!envelope || highest == 0) return std::unexpected(std::string(INVALID_STEP));
    return SourceInfo{highest, size};
}

} // namespace

std::optional<std::string> step_refusal(std::string_view name, std::string_view bytes) {
    if (bytes.empty()) return std::string(name) + std::string(FILE_IS_EMPTY);
    const std::string head = utf8::lossy(bytes.substr(0, std::min(bytes.size(), HEAD_BYTES)));
    if (step_start(head).starts_with(STEP_START)) return std::nullopt;
    return std::string(name) + std::string(FILE_IS_NOT_STEP);
}

bool valid_step_envelope(std::string_view bytes) {
    // The engine's own reading of the file's start and end, so that nothing it would load is
    // refused here: a long header, a comment or padding after the end, a file cut short (the
    // loader tells the user that one is incomplete).
    const header::StructureFault fault = header::check_exchange_structure(bytes);
    return !header::holds_no_model(fault) && fault != header::StructureFault::NoOpening;
}

std::expected<SourceInfo, std::string>
source_info_layers(const std::string& path, const std::vector<panel_state::IfcxLayer>& layers) {
    // Named at a launch or dropped, a folder would otherwise be refused for its missing extension.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return std::unexpected(file_name_of(path) + std::string(FILE_IS_A_FOLDER));
    if (has_extension(path, "ifcx")) return ifcx_info(path, layers);
    if (::quovix::native_glb::is_path(path)) return glb_info(path);
    if (scan_native::format_for_path(path)) return point_cloud_info(path);
    const std::string lower = utf8::ascii_lower(path);
    if (lower.ends_with(".ifc") || ifczip::is_path(path)) return step_info(path);
    return std::unexpected(std::string(NATIVE_OPEN_REQUIRES));
}

} // namespace quovix::native_files
