# Release builds with clang optimise across translation units (ThinLTO): the engine is split
# into many small sources, and a model load spends much of its time in small functions of one
# source called from another (the decoder's lookups, the mesh checks, the hashes), which only
# the link can inline. The results are the same: no fast-math or contraction is involved, and
# the code generator targets the same baseline.
#
# The sanitizer, fuzzing and WebAssembly builds, and builds with other compilers or types, are
# left as they are. The archives hold bitcode, so they are made with binutils' ar and the
# compiler's own LLVM plugin (an older llvm-ar on the path cannot read it); lld links them, and
# keeps a cache of its per-module work so that a relink after a small change is quick.
option(TESSIK_LTO "Optimise release programs across translation units (clang, ThinLTO)" ON)

if(TESSIK_LTO AND CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"
   AND NOT TESSIK_SANITIZE AND NOT TESSIK_FUZZ AND NOT TESSIK_WASM)
    find_program(TESSIK_BINUTILS_AR NAMES ar)
    execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=LLVMgold.so
                    OUTPUT_VARIABLE _lto_plugin OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-prog-name=ld.lld
                    OUTPUT_VARIABLE _lto_lld OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(TESSIK_BINUTILS_AR AND EXISTS "${_lto_plugin}" AND EXISTS "${_lto_lld}")
        add_compile_options(-flto=thin)
        add_link_options(-fuse-ld=lld -flto=thin
                         "-Wl,--thinlto-cache-dir=${CMAKE_BINARY_DIR}/thinlto-cache")
        foreach(lang C CXX)
            set(CMAKE_${lang}_ARCHIVE_CREATE
                "${TESSIK_BINUTILS_AR} qc --plugin ${_lto_plugin} <TARGET> <LINK_FLAGS> <OBJECTS>")
            set(CMAKE_${lang}_ARCHIVE_APPEND
                "${TESSIK_BINUTILS_AR} q --plugin ${_lto_plugin} <TARGET> <LINK_FLAGS> <OBJECTS>")
            set(CMAKE_${lang}_ARCHIVE_FINISH "${TESSIK_BINUTILS_AR} s --plugin ${_lto_plugin} <TARGET>")
        endforeach()
    else()
        message(STATUS "ThinLTO off: binutils ar, the compiler's LLVMgold.so or ld.lld is missing")
    endif()
endif()
