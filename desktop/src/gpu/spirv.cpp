// The entry points of a SPIR-V module, read from its OpEntryPoint instructions, so pipelines that
// name a missing entry point or the wrong stage are refused before the driver sees them.
#include "gpu/internal/device_state.hpp"

namespace quovix::gpu::detail {

namespace {
// Compared as host-order words, so a module stored in the opposite byte order is refused.
constexpr std::uint32_t MAGIC = 0x07230203u;
constexpr std::uint32_t OP_ENTRY_POINT = 15;
constexpr std::uint32_t MODEL_VERTEX = 0;
constexpr std::uint32_t MODEL_FRAGMENT = 4;
constexpr std::uint32_t MODEL_GL_COMPUTE = 5;
} // namespace

std::expected<std::vector<EntryPoint>, std::string>
spirv_entry_points(std::span<const std::uint32_t> words) {
    if (words.size() < 5) return std::unexpected("SPIR-V is shorter than its header");
    if (words[0] != MAGIC) return std::unexpected("SPIR-V does not start with its magic number");
    std::vector<EntryPoint> out;
    // Instructions start after the five header words.
    std::size_t at = 5;
    while (at < words.size()) {
        // The first word of an instruction packs its length in words above its opcode: 0x0005000F
        // is opcode 15, five words long.
        const std::uint32_t count = words[at] >> 16;
        const std::uint32_t op = words[at] & 0xFFFFu;
        // A zero length would leave the position unchanged and loop forever.
        if (count == 0 || at + count > words.size())
            return std::unexpected("SPIR-V instruction at word " + std::to_string(at) +
                                   " runs past the end");
        // The model is at word 1, an id at word 2 and the name from word 3, so a name needs at
        // least four words.
        if (op == OP_ENTRY_POINT && count >= 4) {
            EntryPoint e;
            const std::uint32_t model = words[at + 1];
            if (model == MODEL_VERTEX)
                e.stage = ShaderStageKind::vertex;
            else if (model == MODEL_FRAGMENT)
                e.stage = ShaderStageKind::fragment;
            else if (model == MODEL_GL_COMPUTE)
                e.stage = ShaderStageKind::compute;
            else
                return std::unexpected("SPIR-V entry point of an unsupported execution model");
            bool ended = false;
            // Names hold four bytes per word, lowest byte first: "main" is 0x6E69616D followed by
            // a zero word. Reading stops at the zero byte because interface ids may follow.
            for (std::size_t w = at + 3; w < at + count && !ended; ++w) {
                for (int b = 0; b < 4; ++b) {
                    const char c = static_cast<char>((words[w] >> (8 * b)) & 0xFFu);
                    if (c == '\0') {
                        ended = true;
                        break;
                    }
                    e.name.push_back(c);
                }
            }
            if (!ended) return std::unexpected("SPIR-V entry point name is not terminated");
            out.push_back(std::move(e));
        }
        at += count;
    }
    // A module without entry points gives an empty list, not an error.
    return out;
}

} // namespace quovix::gpu::detail
