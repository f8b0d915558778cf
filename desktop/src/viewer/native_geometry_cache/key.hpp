// The content key of a native geometry cache file: one XXH3-128 digest over everything that
// shapes the packed geometry of an IFC load (the file format's magic, the build the program came
// from, the detail level and packing switches, the packing constants, every engine variable
// TESSIK_* of the environment) and the model's source bytes, as 32 lowercase hexadecimal digits.
// The IFC loader names the entry <cache root>/<key>.ngc with it.
//
// The environment is read afresh on every call. An engine variable whose name or value is not
// UTF-8 cannot be told apart from another setting reliably, so the key refuses it (and logs the
// refusal): the load then runs without the cache.
#pragma once

#include <tessik/geometry/tessellation.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace quovix::native_geometry_cache {

using tessik::geometry::tessellation::TessellationQuality;

inline constexpr std::string_view LOG_TARGET = "app_lib::native_geometry_cache";
inline constexpr std::string_view ENGINE_ENV_PREFIX = "TESSIK_";
inline constexpr std::size_t KEY_DIGITS = 32;

// What the loader packs with; fields in the order the key takes them.
struct GeometryKeyOptions {
    float chunk_cell_size = 0.0f; // packing::chunk_cell_size() of this load
    TessellationQuality quality = TessellationQuality::Medium;
    bool instancing = true;         // the renderer's instancing switch
    bool far_lod = false;           // packing::far_lod_enabled()
    bool legacy_chunks = false;     // QUOVIX_NATIVE_D27_LEGACY_CHUNKS is "1"
    bool force_u32_indices = false; // native_index::force_u32_indices()
    bool f32_vertices = false;      // QUOVIX_NATIVE_D22_F32_VERTICES is "1"
    bool quantised_only = false;    // QUOVIX_NATIVE_D22_QUANT_VERTICES is "1"
};

struct KeyError {
    // Names the variable (its ill-formed bytes escaped as \xNN; its value is never shown).
    std::string message;
};

// The key of `source` (the mapped model file, hashed in place) under `options` and the current
// environment; a KeyError when a TESSIK_ variable is not UTF-8.
std::expected<std::string, KeyError> content_key(std::string_view source,
                                                 const GeometryKeyOptions& options);

// The text of the build the program came from (compiler, package versions, the front end's lock
// file, the source commit; see build_lock.cmake). Generated at build time.
std::string_view build_lock_text();

// The engine environment as the key hashes it: [["NAME","value"],...] sorted by name, then
// value, bytes compared; "[]" without such a variable. The KeyError when one is not UTF-8.
std::expected<std::string, KeyError> engine_environment_json();

} // namespace quovix::native_geometry_cache
