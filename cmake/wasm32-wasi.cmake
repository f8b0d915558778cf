# Cross build of the engine libraries for WebAssembly (WASI), with Debian's clang-19,
# lld-19, libc++-19-dev-wasm32 and wasi-libc.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_VERSION 1)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(TESSIK_WASM ON CACHE BOOL "Building for WebAssembly" FORCE)

find_program(TESSIK_WASM_CLANG NAMES clang-19 REQUIRED)
find_program(TESSIK_WASM_CLANGXX NAMES clang++-19 REQUIRED)
set(CMAKE_C_COMPILER "${TESSIK_WASM_CLANG}")
set(CMAKE_CXX_COMPILER "${TESSIK_WASM_CLANGXX}")
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_SYSROOT /usr)
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# wasm-ld's default stack is 64 KiB; the token parser's nesting limit and the scanner's block
# masks need more, and an overflow would silently corrupt the heap below it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-z,stack-size=8388608")
