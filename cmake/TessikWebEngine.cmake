# The engine compiled for the page (engine/processing/wasm), built by the native configure in the
# same run: an external project over the WebAssembly toolchain. Its build folder is a cache
# variable, so a checkout that already has a WebAssembly build (scripts/test.sh's build/wasm)
# points it there and nothing is built twice. The front-end build copies the module into dist/
# (desktop/assets/embed.cmake passes its path); without clang-19 and wasi-libc it is left out and
# the page reports the engine as missing.
option(TESSIK_BUILD_WEB_ENGINE "Build the engine for the page (needs clang-19, lld-19, wasi-libc)" ON)
set(TESSIK_WEB_ENGINE_BINARY_DIR "${CMAKE_BINARY_DIR}/wasm-engine" CACHE PATH
    "Build folder of the WebAssembly build that makes the engine for the page")
set(TESSIK_WEB_ENGINE_WASM "")
if(TESSIK_BUILD_WEB_ENGINE)
    find_program(TESSIK_WEB_ENGINE_CLANG NAMES clang++-19)
    find_program(TESSIK_WEB_ENGINE_LLD NAMES wasm-ld-19 wasm-ld)
    if(TESSIK_WEB_ENGINE_CLANG AND TESSIK_WEB_ENGINE_LLD AND EXISTS "/usr/lib/wasm32-wasi/libc.a")
        include(ExternalProject)
        set(TESSIK_WEB_ENGINE_WASM
            "${TESSIK_WEB_ENGINE_BINARY_DIR}/engine/processing/tessik-web.wasm")
        ExternalProject_Add(tessik_web_engine
            SOURCE_DIR "${CMAKE_SOURCE_DIR}"
            BINARY_DIR "${TESSIK_WEB_ENGINE_BINARY_DIR}"
            CMAKE_GENERATOR Ninja
            CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
                       "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/wasm32-wasi.cmake"
            BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target tessik-web tessik-wasm-bench
            INSTALL_COMMAND ""
            BUILD_ALWAYS ON
            BUILD_BYPRODUCTS "${TESSIK_WEB_ENGINE_WASM}")
    else()
        message(STATUS "clang-19, wasm-ld or wasi-libc missing: the engine for the page is not built")
    endif()
endif()
