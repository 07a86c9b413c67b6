# Embeds the web assets into `target`: at build time scripts/embed_assets.py gzips asset/
# and the library files that scripts/web_libraries.tsv names under node_modules/ into a
# generated source (and the header that declares the per-asset accessors).

find_program(NIMB_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

function(nimb_embed_assets target)
    set(root ${CMAKE_SOURCE_DIR})
    set(list_file ${root}/scripts/web_libraries.tsv)
    set(out_dir ${CMAKE_BINARY_DIR}/generated)
    file(MAKE_DIRECTORY ${out_dir})

    file(GLOB_RECURSE own_assets CONFIGURE_DEPENDS ${root}/asset/*)
    # The library files, so that a new npm install rebuilds the embedding.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
    file(STRINGS ${list_file} rows REGEX "^asset/")
    set(library_assets)
    foreach(row ${rows})
        string(REGEX REPLACE "^[^\t]*\t" "" source "${row}")
        if(NOT EXISTS ${root}/node_modules/${source})
            message(FATAL_ERROR "node_modules/${source} is missing: run scripts/setup.sh "
                                "to install the web libraries")
        endif()
        list(APPEND library_assets ${root}/node_modules/${source})
    endforeach()

    add_custom_command(
        OUTPUT ${out_dir}/embedded_assets.cpp ${out_dir}/embedded_assets.hpp
        COMMAND ${NIMB_PYTHON} ${root}/scripts/embed_assets.py ${root} ${list_file}
                ${out_dir}/embedded_assets.cpp ${out_dir}/embedded_assets.hpp
        DEPENDS ${root}/scripts/embed_assets.py ${list_file} ${own_assets} ${library_assets}
        COMMENT "Embedding the web assets"
        VERBATIM)
    target_sources(${target} PRIVATE ${out_dir}/embedded_assets.cpp)
    target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
