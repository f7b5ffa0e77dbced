# Writes the manual page, OUTPUT, from man/lzhstrip.1.in under SOURCE, with the version VERSION
# and the month of the release's epoch, the one the packages bear: SOURCE_DATE_EPOCH when it is
# set, else the time of the commit the sources are checked out at, else the date of the
# version's heading in CHANGELOG.md. The file is written only when its text changes. With
# RELEASE set, a git failure other than "not a git repository" stops it.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    string(TIMESTAMP LZHSTRIP_MONTH "%B %Y" UTC)
else()
    # git's words in English, so that "not a git repository" can be told from any other failure.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C git -C ${SOURCE} log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed
                    ERROR_VARIABLE git_said ERROR_STRIP_TRAILING_WHITESPACE)
    if(failed AND NOT git_said MATCHES "not a git repository" AND EXISTS ${SOURCE}/.git)
        # A checkout that git refuses (one owned by another user, say): a release would carry
        # another month than its commit's, so it stops; an ordinary build goes on.
        if(RELEASE)
            message(FATAL_ERROR "git failed in ${SOURCE}, so the manual page cannot bear its commit's month:\n${git_said}")
        endif()
        message(WARNING "git failed in ${SOURCE}; the manual page bears the month of CHANGELOG.md's heading:\n${git_said}")
    endif()
    if(NOT failed AND epoch MATCHES "^[0-9]+$")
        set(ENV{SOURCE_DATE_EPOCH} ${epoch})
        string(TIMESTAMP LZHSTRIP_MONTH "%B %Y" UTC)
    else()
        file(STRINGS ${SOURCE}/CHANGELOG.md heading REGEX "^## ${VERSION} \\([0-9]+-[0-9]+-[0-9]+\\)$")
        if(NOT heading MATCHES "\\(([0-9]+)-([0-9]+)-")
            message(FATAL_ERROR "CHANGELOG.md has no heading for version ${VERSION}")
        endif()
        set(year ${CMAKE_MATCH_1})
        math(EXPR month_index "${CMAKE_MATCH_2} - 1")
        set(months January February March April May June July August September October November December)
        list(GET months ${month_index} month)
        set(LZHSTRIP_MONTH "${month} ${year}")
    endif()
endif()
set(LZHSTRIP_VERSION ${VERSION})
configure_file(${SOURCE}/man/lzhstrip.1.in ${OUTPUT} @ONLY)
