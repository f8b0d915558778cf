// The entry points of a SPIR-V module, and the resources (group, binding) each one statically
// uses, so pipelines that name a missing entry point, the wrong stage, or a layout without a
// resource the shader reads are refused before the driver sees them.
//
// Static use follows the functions reachable from the entry point: a resource counts when one
// of them loads, stores, indexes or takes the length of it, passes it to a call, or uses it
// atomically. (The entry point's interface list is not enough: compilers list every global
// there, used or not.)
#include "system/gpu/internal/device_state.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace quovix::gpu::detail {

namespace {

constexpr std::uint32_t MAGIC = 0x07230203u;
constexpr std::uint32_t OP_ENTRY_POINT = 15;
constexpr std::uint32_t OP_FUNCTION = 54;
constexpr std::uint32_t OP_FUNCTION_END = 56;
constexpr std::uint32_t OP_FUNCTION_CALL = 57;
constexpr std::uint32_t OP_IMAGE_TEXEL_POINTER = 60;
constexpr std::uint32_t OP_LOAD = 61;
constexpr std::uint32_t OP_STORE = 62;
constexpr std::uint32_t OP_COPY_MEMORY = 63;
constexpr std::uint32_t OP_COPY_MEMORY_SIZED = 64;
constexpr std::uint32_t OP_ACCESS_CHAIN = 65;
constexpr std::uint32_t OP_IN_BOUNDS_ACCESS_CHAIN = 66;
constexpr std::uint32_t OP_PTR_ACCESS_CHAIN = 67;
constexpr std::uint32_t OP_ARRAY_LENGTH = 68;
constexpr std::uint32_t OP_DECORATE = 71;
constexpr std::uint32_t OP_ATOMIC_FIRST = 227; // OpAtomicLoad
constexpr std::uint32_t OP_ATOMIC_STORE = 228;
constexpr std::uint32_t OP_ATOMIC_LAST = 242; // OpAtomicXor
constexpr std::uint32_t DECORATION_BINDING = 33;
constexpr std::uint32_t DECORATION_DESCRIPTOR_SET = 34;
constexpr std::uint32_t MODEL_VERTEX = 0;
constexpr std::uint32_t MODEL_FRAGMENT = 4;
constexpr std::uint32_t MODEL_GL_COMPUTE = 5;

struct Function {
    std::vector<std::uint32_t> calls;
    std::vector<std::uint32_t> uses; // pointers it touches (global variables among them)
};

// The pointer operands (or callee) of one instruction inside a function.
void note_operands(std::span<const std::uint32_t> ins, Function& f) {
    const std::uint32_t op = ins[0] & 0xFFFFu;
    const auto at = [&](std::size_t i) {
        if (i < ins.size()) f.uses.push_back(ins[i]);
    };
    switch (op) {
    case OP_FUNCTION_CALL:
        if (ins.size() > 3) f.calls.push_back(ins[3]);
        for (std::size_t i = 4; i < ins.size(); ++i) at(i);
        break;
    case OP_LOAD:
    case OP_ACCESS_CHAIN:
    case OP_IN_BOUNDS_ACCESS_CHAIN:
    case OP_PTR_ACCESS_CHAIN:
    case OP_ARRAY_LENGTH:
    case OP_IMAGE_TEXEL_POINTER:
        at(3);
        break;
    case OP_STORE:
    case OP_ATOMIC_STORE:
        at(1);
        break;
    case OP_COPY_MEMORY:
    case OP_COPY_MEMORY_SIZED:
        at(1);
        at(2);
        break;
    default:
        if (op >= OP_ATOMIC_FIRST && op <= OP_ATOMIC_LAST) at(3);
        break;
    }
}

} // namespace

std::expected<std::vector<EntryPoint>, std::string>
spirv_entry_points(std::span<const std::uint32_t> words) {
    if (words.size() < 5) return std::unexpected("SPIR-V is shorter than its header");
    if (words[0] != MAGIC) return std::unexpected("SPIR-V does not start with its magic number");
    std::vector<EntryPoint> out;
    std::vector<std::uint32_t> entry_functions;
    std::map<std::uint32_t, std::uint32_t> sets, bindings; // variable id -> decoration
    std::map<std::uint32_t, Function> functions;
    Function* current = nullptr;
    std::size_t at = 5;
    while (at < words.size()) {
        const std::uint32_t count = words[at] >> 16;
        const std::uint32_t op = words[at] & 0xFFFFu;
        if (count == 0 || at + count > words.size())
            return std::unexpected("SPIR-V instruction at word " + std::to_string(at) +
                                   " runs past the end");
        const std::span<const std::uint32_t> ins = words.subspan(at, count);
        if (op == OP_ENTRY_POINT && count >= 4) {
            EntryPoint e;
            const std::uint32_t model = ins[1];
            if (model == MODEL_VERTEX)
                e.stage = ShaderStageKind::vertex;
            else if (model == MODEL_FRAGMENT)
                e.stage = ShaderStageKind::fragment;
            else if (model == MODEL_GL_COMPUTE)
                e.stage = ShaderStageKind::compute;
            else
                return std::unexpected("SPIR-V entry point of an unsupported execution model");
            bool ended = false;
            for (std::size_t w = 3; w < count && !ended; ++w) {
                for (int b = 0; b < 4; ++b) {
                    const char c = static_cast<char>((ins[w] >> (8 * b)) & 0xFFu);
                    if (c == '\0') {
                        ended = true;
                        break;
                    }
                    e.name.push_back(c);
                }
            }
            if (!ended) return std::unexpected("SPIR-V entry point name is not terminated");
            out.push_back(std::move(e));
            entry_functions.push_back(ins[2]);
        } else if (op == OP_DECORATE && count >= 4) {
            if (ins[2] == DECORATION_DESCRIPTOR_SET) sets[ins[1]] = ins[3];
            if (ins[2] == DECORATION_BINDING) bindings[ins[1]] = ins[3];
        } else if (op == OP_FUNCTION && count >= 3) {
            current = &functions[ins[2]];
        } else if (op == OP_FUNCTION_END) {
            current = nullptr;
        } else if (current != nullptr) {
            note_operands(ins, *current);
        }
        at += count;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::set<std::uint32_t> seen;
        std::vector<std::uint32_t> todo{entry_functions[i]};
        std::set<ResourceBinding> used;
        while (!todo.empty()) {
            const std::uint32_t id = todo.back();
            todo.pop_back();
            if (!seen.insert(id).second) continue;
            const auto f = functions.find(id);
            if (f == functions.end()) continue;
            for (std::uint32_t callee : f->second.calls) todo.push_back(callee);
            for (std::uint32_t v : f->second.uses) {
                const auto s = sets.find(v);
                const auto b = bindings.find(v);
                if (s != sets.end() && b != bindings.end())
                    used.insert(ResourceBinding{s->second, b->second});
            }
        }
        out[i].bindings.assign(used.begin(), used.end());
    }
    return out;
}

} // namespace quovix::gpu::detail
