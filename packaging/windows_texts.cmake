# SPDX-License-Identifier: MIT
# Writes the zip's README.txt (README-windows.txt, for those who run the program), CHANGELOG.txt (the changelog), LICENSE.txt
# (lzhstrip's licence) and lzhstrip.txt (the
# manual page rendered as plain text, without the backspaces of overstriking), all with CR LF
# line ends, as Notepad wants.
execute_process(COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-o -P-u ${MANUAL}
                OUTPUT_VARIABLE manual RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "groff failed: ${result}")
endif()
file(READ ${README} readme)
file(READ ${CHANGELOG} changelog)
file(READ ${LICENCE} licence)
foreach(pair "readme;${README_TXT}" "changelog;${CHANGELOG_TXT}" "manual;${MANUAL_TXT}" "licence;${LICENCE_TXT}")
    list(GET pair 0 text)
    list(GET pair 1 path)
    string(REPLACE "\r\n" "\n" lines "${${text}}")
    string(REPLACE "\n" "\r\n" lines "${lines}")
    file(WRITE ${path} "${lines}")
endforeach()
