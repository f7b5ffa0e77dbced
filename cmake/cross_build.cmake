# SPDX-License-Identifier: MIT
# Builds the project once more in a tree of its own, for another platform (or, with a
# TOOLCHAIN_FILE of "", for this one), with the same warnings-as-errors setting:
# lzhstrip_cross_build(NAME TOOLCHAIN_FILE DIRECTORY [ENVIRONMENT NAME=VALUE...] [CMAKE_ARG...]).
# ENVIRONMENT, set for both its configure and its build, comes first.
include(ExternalProject)
function(lzhstrip_cross_build name toolchain directory)
    set(arguments ${ARGN})
    if(arguments MATCHES "^ENVIRONMENT;")
        list(POP_FRONT arguments)
        set(environment)
        while(arguments AND arguments MATCHES "^[A-Za-z_][A-Za-z0-9_]*=")
            list(POP_FRONT arguments variable)
            list(APPEND environment ${variable})
        endwhile()
        set(launcher ${CMAKE_COMMAND} -E env ${environment})
        set(commands CMAKE_COMMAND ${launcher} ${CMAKE_COMMAND}
                     BUILD_COMMAND ${launcher} ${CMAKE_COMMAND} --build <BINARY_DIR>)
    endif()
    if(toolchain)
        set(toolchain_argument -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${toolchain})
    endif()
    ExternalProject_Add(${name}
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${directory}
        ${commands}
        CMAKE_ARGS ${toolchain_argument}
                   -DCMAKE_BUILD_TYPE=Release
                   -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
                   ${arguments}
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON)
endfunction()
