# The programs that load models (the desktop program and the bench that measures its loads) use
# mimalloc in place of the C library's allocator. A load allocates and frees millions of small
# blocks on every worker: glibc's allocator spends a tenth of a one-thread load in its slow
# paths (consolidating freed chunks, taking arena locks), where mimalloc's per-thread free lists
# answer at once. The engine's libraries do not know which allocator runs; the programs that link
# this choose it for the whole process, so every library in it (GTK and WebKit included)
# allocates from the same heap.
#
# The sanitizer build keeps the C library's allocator, which the address sanitizer replaces with
# its own, and the WebAssembly build has the one allocator of its C library.
option(TESSIK_MIMALLOC "Link the model-loading programs with mimalloc" ON)

function(tessik_use_program_allocator target)
    if(NOT TESSIK_MIMALLOC OR TESSIK_SANITIZE OR TESSIK_WASM)
        return()
    endif()
    find_package(mimalloc 2 REQUIRED CONFIG)
    # The program calls nothing of mimalloc by name (it replaces malloc and operator new by
    # standing before the C library in the search order), so the link must keep the library even
    # where the linker drops unreferenced ones by default.
    target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed" mimalloc
        "-Wl,--pop-state")
    # Its settings, made before the program's main.
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/program_allocator.cpp")
endfunction()
