# SPDX-License-Identifier: MIT
# Compiles to WebAssembly with the emscripten of an emsdk when EMSDK names one, else with
# Debian's (package emscripten).
if(DEFINED ENV{EMSDK})
    include($ENV{EMSDK}/upstream/emscripten/cmake/Modules/Platform/Emscripten.cmake)
else()
    include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
    # Debian's emscripten runs its JavaScript tools with the system's node, which finds Debian's
    # acorn only there when another Node.js is installed.
    if(EXISTS /usr/share/nodejs)
        set(ENV{NODE_PATH} /usr/share/nodejs)
        set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
    endif()
endif()
