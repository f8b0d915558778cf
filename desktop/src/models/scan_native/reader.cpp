/*
 * Stores the installed hooks and forwards each question to them; hooks whose native_reader is
 * empty count as none and give NO_READER.
 */
#include "models/scan_native/reader.hpp"

#include "base/port/port.hpp"

#include <utility>

namespace quovix::scan_native {

void set_hooks(Hooks hooks) {
    quovix::port::installed<Hooks>().set(std::move(hooks));
}

std::expected<void, std::string> native_reader(const std::string& path) {
    if (const Hooks h = quovix::port::installed<Hooks>().get(); h.native_reader)
        return h.native_reader(path);
    return std::unexpected(std::string(NO_READER));
}

} // namespace quovix::scan_native
