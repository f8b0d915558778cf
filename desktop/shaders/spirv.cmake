# GLSL shaders compiled to SPIR-V at build time, one module per entry point.
#
# quovix_add_spirv(<target> OUTPUT_DIR <dir> SOURCES <file>...)
#   Compiles each source (stage from its suffix: .vert, .frag, .comp) into <dir>/<stem>.spv,
#   whose entry point is named after the file's stem (the GLSL `main` is renamed to it). The
#   target builds them all; its property QUOVIX_SPIRV_FILES lists the modules. The compiler's
#   depfile makes an edited include rebuild exactly the modules that use it.
#
# quovix_embed_spirv(<library> TARGET <spirv target> CPP <file> HEADER <include> NAMESPACE <ns>
#                    FUNCTION <name>)
#   Writes <file>, a C++ unit holding each module's words as a u32 array, and adds it to
#   <library>. It defines `std::span<const SpirvModule> <ns>::<name>()` (SpirvModule from
#   <include>), the modules sorted by entry point name.
#
# quovix_add_spirv_test(<name> TARGET <spirv target>)
#   A CTest test that runs spirv-val over every module of the target.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(QUOVIX_GLSLANG glslangValidator REQUIRED)
find_program(QUOVIX_SPIRV_VAL spirv-val)
# The modules run on Vulkan 1.1 and later (SPIR-V 1.3).
set(QUOVIX_SPIRV_ENV vulkan1.1)
set(QUOVIX_SPIRV_EMBED "${CMAKE_CURRENT_LIST_DIR}/embed_spirv.py")

function(quovix_add_spirv target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "OUTPUT_DIR" "SOURCES")
    file(MAKE_DIRECTORY "${ARG_OUTPUT_DIR}")
    set(modules "")
    foreach(source IN LISTS ARG_SOURCES)
        get_filename_component(entry "${source}" NAME_WE)
        get_filename_component(source "${source}" ABSOLUTE)
        set(module "${ARG_OUTPUT_DIR}/${entry}.spv")
        add_custom_command(
            OUTPUT "${module}"
            COMMAND "${QUOVIX_GLSLANG}" -V --target-env ${QUOVIX_SPIRV_ENV}
                -e ${entry} --source-entrypoint main
                --depfile "${module}.d" -o "${module}" "${source}"
            DEPENDS "${source}"
            DEPFILE "${module}.d"
            COMMENT "Compiling the shader ${entry}"
            VERBATIM)
        list(APPEND modules "${module}")
    endforeach()
    add_custom_target(${target} DEPENDS ${modules})
    set_property(TARGET ${target} PROPERTY QUOVIX_SPIRV_FILES "${modules}")
endfunction()

function(quovix_embed_spirv library)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "TARGET;CPP;HEADER;NAMESPACE;FUNCTION" "")
    get_property(modules TARGET ${ARG_TARGET} PROPERTY QUOVIX_SPIRV_FILES)
    add_custom_command(
        OUTPUT "${ARG_CPP}"
        COMMAND Python3::Interpreter "${QUOVIX_SPIRV_EMBED}" --output "${ARG_CPP}"
            --header "${ARG_HEADER}" --namespace "${ARG_NAMESPACE}" --function "${ARG_FUNCTION}"
            ${modules}
        DEPENDS "${QUOVIX_SPIRV_EMBED}" ${modules}
        COMMENT "Embedding the SPIR-V modules of ${ARG_TARGET}"
        VERBATIM)
    target_sources(${library} PRIVATE "${ARG_CPP}")
endfunction()

function(quovix_add_spirv_test name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "TARGET" "")
    if(NOT QUOVIX_SPIRV_VAL)
        message(WARNING "spirv-val not found: the test ${name} is not added")
        return()
    endif()
    get_property(modules TARGET ${ARG_TARGET} PROPERTY QUOVIX_SPIRV_FILES)
    add_test(NAME ${name}
        COMMAND "${CMAKE_COMMAND}" "-DSPIRV_VAL=${QUOVIX_SPIRV_VAL}"
            "-DTARGET_ENV=${QUOVIX_SPIRV_ENV}" "-DMODULES=${modules}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/validate_spirv.cmake")
endfunction()
