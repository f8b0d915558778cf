# Files built into quovix-desktop. pack_assets.py compresses every file of a folder with zstd into
# one archive and writes a small C++ unit that links it with .incbin, so no translation unit holds
# a big array literal. Two archives: the fixed pages (in app_lib) and the front end, rebuilt with
# `npm run build` whenever its sources change (in quovix_web_assets, which only the program and
# the GUI tests link, so the unit tests never wait for the front-end build).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QUOVIX_PACKER "${CMAKE_CURRENT_LIST_DIR}/pack_assets.py")
set(QUOVIX_ASSETS_OUT "${CMAKE_CURRENT_BINARY_DIR}/assets")
file(MAKE_DIRECTORY "${QUOVIX_ASSETS_OUT}")

# The fixed pages.
file(GLOB QUOVIX_PAGE_FILES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/bridge/pages/*.html")
add_custom_command(
    OUTPUT "${QUOVIX_ASSETS_OUT}/pages.qpak" "${QUOVIX_ASSETS_OUT}/pages_blob.cpp"
    COMMAND Python3::Interpreter "${QUOVIX_PACKER}"
        --input "${CMAKE_CURRENT_SOURCE_DIR}/src/bridge/pages"
        --output "${QUOVIX_ASSETS_OUT}/pages.qpak" --cpp "${QUOVIX_ASSETS_OUT}/pages_blob.cpp"
        --symbol quovix_pages_blob --function pages_blob
    DEPENDS "${QUOVIX_PACKER}" ${QUOVIX_PAGE_FILES}
    COMMENT "Packing the fixed pages"
    VERBATIM)
target_sources(app_lib PRIVATE "${QUOVIX_ASSETS_OUT}/pages_blob.cpp")
set_source_files_properties("${QUOVIX_ASSETS_OUT}/pages_blob.cpp" PROPERTIES
    OBJECT_DEPENDS "${QUOVIX_ASSETS_OUT}/pages.qpak")

# The front end. The globs are re-checked at every build, so a file added under web/src (or the
# front end's package.json appearing) reruns the step too.
set(QUOVIX_WEB_DIR "${PROJECT_SOURCE_DIR}/web")
file(GLOB_RECURSE QUOVIX_WEB_SOURCES CONFIGURE_DEPENDS
    "${QUOVIX_WEB_DIR}/src/*" "${QUOVIX_WEB_DIR}/public/*")
file(GLOB QUOVIX_WEB_CONFIG CONFIGURE_DEPENDS
    "${QUOVIX_WEB_DIR}/index.html" "${QUOVIX_WEB_DIR}/package.json"
    "${QUOVIX_WEB_DIR}/package-lock.json" "${QUOVIX_WEB_DIR}/vite.config.*"
    "${QUOVIX_WEB_DIR}/tsconfig*.json")
# The engine for the page (cmake/TessikWebEngine.cmake) goes into dist/ with the front end.
set(QUOVIX_WEB_ENGINE_DEPENDS "")
if(TESSIK_WEB_ENGINE_WASM)
    set(QUOVIX_WEB_ENGINE_DEPENDS tessik_web_engine "${TESSIK_WEB_ENGINE_WASM}")
endif()
add_custom_command(
    OUTPUT "${QUOVIX_ASSETS_OUT}/web.qpak" "${QUOVIX_ASSETS_OUT}/web_blob.cpp"
    COMMAND ${CMAKE_COMMAND} -E env "QUOVIX_ENGINE_WASM=${TESSIK_WEB_ENGINE_WASM}"
        $<TARGET_FILE:Python3::Interpreter> "${QUOVIX_PACKER}" --web "${QUOVIX_WEB_DIR}"
        --output "${QUOVIX_ASSETS_OUT}/web.qpak" --cpp "${QUOVIX_ASSETS_OUT}/web_blob.cpp"
        --symbol quovix_web_blob --function web_blob
    DEPENDS "${QUOVIX_PACKER}" ${QUOVIX_WEB_SOURCES} ${QUOVIX_WEB_CONFIG}
        ${QUOVIX_WEB_ENGINE_DEPENDS}
    COMMENT "Building and packing the front end"
    USES_TERMINAL
    VERBATIM)
set_source_files_properties("${QUOVIX_ASSETS_OUT}/web_blob.cpp" PROPERTIES
    OBJECT_DEPENDS "${QUOVIX_ASSETS_OUT}/web.qpak")
add_library(quovix_web_assets STATIC
    "${CMAKE_CURRENT_LIST_DIR}/web_assets.cpp" "${QUOVIX_ASSETS_OUT}/web_blob.cpp")
target_link_libraries(quovix_web_assets PUBLIC app_lib PRIVATE tessik_build_flags)
