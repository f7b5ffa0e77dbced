# SPDX-License-Identifier: MIT
# Installs the build in BUILD_DIR under PREFIX and checks that the tool and its manual page land
# where a Unix system looks for them.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(installed bin/lzhstrip share/man/man1/lzhstrip.1)
    if(NOT EXISTS "${PREFIX}/${installed}")
        message(FATAL_ERROR "not installed: ${installed}")
    endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
