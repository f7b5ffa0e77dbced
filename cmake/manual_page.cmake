# SPDX-License-Identifier: MIT
# Writes the manual page, OUTPUT, from man/lzhstrip.1.in under SOURCE, with the version VERSION
# and the month of the release's epoch (release_epoch.cmake), the one the packages bear. The file
# is written only when its text changes. With RELEASE set, a git failure other than "not a git
# repository" stops it.
include(${CMAKE_CURRENT_LIST_DIR}/release_epoch.cmake)
if(NOT DEFINED RELEASE)
    set(RELEASE OFF)
endif()
release_epoch(${SOURCE} ${VERSION} ${RELEASE} epoch from)
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
string(TIMESTAMP LZHSTRIP_MONTH "%B %Y" UTC)
set(LZHSTRIP_VERSION ${VERSION})
configure_file(${SOURCE}/man/lzhstrip.1.in ${OUTPUT} @ONLY)
