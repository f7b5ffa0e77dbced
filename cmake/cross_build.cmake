# SPDX-License-Identifier: MIT
# Builds the project once more in a tree of its own, for another platform (or, with a
# TOOLCHAIN_FILE of "", for this one), with the same warnings-as-errors setting:
# lzhstrip_cross_build(NAME TOOLCHAIN_FILE DIRECTORY [CMAKE_ARG...]).
include(ExternalProject)
function(lzhstrip_cross_build name toolchain directory)
    if(toolchain)
        set(toolchain_argument -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${toolchain})
    endif()
    ExternalProject_Add(${name}
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${directory}
        CMAKE_ARGS ${toolchain_argument}
                   -DCMAKE_BUILD_TYPE=Release
                   -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
                   ${ARGN}
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON)
endfunction()
