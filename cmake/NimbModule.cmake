# One static library per source folder. A folder may include only its own headers and
# those of the folders it names in DEPS (and theirs): the check below fails the configure
# step on any other include, so the layering cannot erode unnoticed.

set(NIMB_WARNINGS -Wall -Wextra -Werror -Wno-mismatched-new-delete -Wno-restrict)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Clang builds only the fuzz targets; the GCC builds hold the code to -Werror, and
    # clang neither knows -Wno-restrict nor agrees with GCC on every other warning.
    set(NIMB_WARNINGS -Wall -Wextra)
endif()
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # In a unity file, a coroutine frame or a member whose type lives in an anonymous
    # namespace looks to GCC as if it came from a header; it is not.
    list(APPEND NIMB_WARNINGS -Wno-subobject-linkage)
endif()
if(NIMB_SANITIZE)
    # The sanitizers' instrumentation makes GCC 12 see uninitialised values inside Beast.
    list(APPEND NIMB_WARNINGS -Wno-maybe-uninitialized)
endif()

# Asio 1.74 looks for co_await support under clang only with libc++'s
# <experimental/coroutine>; clang with libstdc++'s <coroutine> has it too.
set(NIMB_ASIO_CLANG $<$<CXX_COMPILER_ID:Clang>:BOOST_ASIO_HAS_CO_AWAIT=1>)

# nimb_module(NAME DEPS folder... [PUBLIC_LIBS target...] [PRIVATE_LIBS target...])
function(nimb_module name)
    cmake_parse_arguments(ARG "" "" "DEPS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    set(folder ${CMAKE_SOURCE_DIR}/src/${name})
    file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
    file(GLOB headers CONFIGURE_DEPENDS ${folder}/*.hpp)

    set(reachable ${name})
    foreach(dep ${ARG_DEPS})
        get_property(dep_reach GLOBAL PROPERTY NIMB_REACH_${dep})
        if(NOT dep_reach)
            message(FATAL_ERROR "module ${name}: dependency ${dep} must be declared first")
        endif()
        list(APPEND reachable ${dep_reach})
    endforeach()
    list(REMOVE_DUPLICATES reachable)
    set_property(GLOBAL PROPERTY NIMB_REACH_${name} ${reachable})
    _nimb_check_includes(${name} "${reachable}" ${sources} ${headers})

    if(sources)
        add_library(nimb_${name} STATIC ${sources})
        set(scope PUBLIC)
        target_compile_options(nimb_${name} PRIVATE ${NIMB_WARNINGS})
    else()
        add_library(nimb_${name} INTERFACE)
        set(scope INTERFACE)
    endif()
    target_include_directories(nimb_${name} ${scope} ${CMAKE_SOURCE_DIR}/src)
    target_compile_definitions(nimb_${name} ${scope} SPDLOG_ACTIVE_LEVEL=SPDLOG_LEVEL_TRACE
                                                     BOOST_ASIO_NO_DEPRECATED
                                                     BOOST_BEAST_USE_STD_STRING_VIEW
                                                     ${NIMB_ASIO_CLANG})
    list(TRANSFORM ARG_DEPS PREPEND nimb_ OUTPUT_VARIABLE dep_targets)
    target_link_libraries(nimb_${name} ${scope} ${dep_targets} ${ARG_PUBLIC_LIBS})
    if(ARG_PRIVATE_LIBS)
        target_link_libraries(nimb_${name} PRIVATE ${ARG_PRIVATE_LIBS})
    endif()
endfunction()

function(_nimb_check_includes name reachable)
    foreach(file ${ARGN})
        file(STRINGS ${file} lines REGEX "^#include \"[a-z_]+/")
        foreach(line ${lines})
            string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" folder "${line}")
            if(NOT folder IN_LIST reachable)
                file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${file})
                message(FATAL_ERROR "${shown} includes ${folder}/, which ${name}/ does not "
                                    "depend on (declare it in src/CMakeLists.txt, or move the code)")
            endif()
        endforeach()
    endforeach()
endfunction()
