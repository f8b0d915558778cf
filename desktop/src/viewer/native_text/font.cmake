# The overlay's font: Inter 4.1.1's variable font as the front end's lock file pins it (npm
# inter-ui, variable/InterVariable.woff2). Its digest is checked at configure time, so a changed
# or missing font stops the configure instead of shifting every label's metrics; the bytes are
# copied into the build folder and linked with .incbin, so no translation unit holds a big array.
set(QUOVIX_TEXT_FONT "${PROJECT_SOURCE_DIR}/web/node_modules/inter-ui/variable/InterVariable.woff2"
    CACHE FILEPATH "InterVariable.woff2 of npm inter-ui 4.1.1")
set(_qt_font_sha256 "693b77d4f32ee9b8bfc995589b5fad5e99adf2832738661f5402f9978429a8e3")
if(NOT EXISTS "${QUOVIX_TEXT_FONT}")
    message(FATAL_ERROR "The overlay font ${QUOVIX_TEXT_FONT} is missing: run `npm ci` in web/ "
        "(inter-ui 4.1.1) or point QUOVIX_TEXT_FONT at its variable/InterVariable.woff2.")
endif()
file(SHA256 "${QUOVIX_TEXT_FONT}" _qt_font_digest)
if(NOT _qt_font_digest STREQUAL _qt_font_sha256)
    message(FATAL_ERROR "The overlay font ${QUOVIX_TEXT_FONT} has SHA-256 ${_qt_font_digest}, "
        "expected ${_qt_font_sha256} (InterVariable.woff2 of inter-ui 4.1.1).")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUOVIX_TEXT_FONT}")

set(_qt_dir "${CMAKE_CURRENT_BINARY_DIR}/native_text")
file(MAKE_DIRECTORY "${_qt_dir}")
# A fixed name in the build folder: the assembler string never carries a path from outside.
configure_file("${QUOVIX_TEXT_FONT}" "${_qt_dir}/InterVariable.woff2" COPYONLY)
file(WRITE "${_qt_dir}/font_blob.cpp.in" [=[
// Generated: the overlay font's bytes.
#include <cstddef>
#include <span>

asm(".section .rodata\n"
    ".balign 16\n"
    ".global quovix_text_font_begin\n"
    "quovix_text_font_begin:\n"
    ".incbin \"@_qt_dir@/InterVariable.woff2\"\n"
    ".global quovix_text_font_end\n"
    "quovix_text_font_end:\n"
    ".previous\n");

extern "C" const unsigned char quovix_text_font_begin[];
extern "C" const unsigned char quovix_text_font_end[];

namespace quovix::native_text {
std::span<const unsigned char> font_bytes() {
    return {quovix_text_font_begin,
            static_cast<std::size_t>(quovix_text_font_end - quovix_text_font_begin)};
}
} // namespace quovix::native_text
]=])
if(_qt_dir MATCHES "[\"\\\\]")
    message(FATAL_ERROR "The build folder ${_qt_dir} holds a quote or backslash.")
endif()
configure_file("${_qt_dir}/font_blob.cpp.in" "${_qt_dir}/font_blob.cpp" @ONLY)
target_sources(app_lib PRIVATE "${_qt_dir}/font_blob.cpp")
set_source_files_properties("${_qt_dir}/font_blob.cpp" PROPERTIES
    OBJECT_DEPENDS "${_qt_dir}/InterVariable.woff2")

# FreeType parses the font (it reads WOFF2), applies the weight axis and rasterises the glyphs.
pkg_check_modules(QUOVIX_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
target_link_libraries(app_lib PRIVATE PkgConfig::QUOVIX_FREETYPE)

# The overlay's shader: GLSL compiled to SPIR-V at build time, entry points `vs` and `fs`.
quovix_add_spirv(quovix_text_shaders NAMESPACE quovix::native_text::spirv
    MODULES
        text_vs vert "${CMAKE_CURRENT_LIST_DIR}/text.vert" vs main
        text_fs frag "${CMAKE_CURRENT_LIST_DIR}/text.frag" fs main)
target_link_libraries(app_lib PRIVATE quovix_text_shaders)
