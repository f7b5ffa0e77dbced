# SPDX-License-Identifier: MIT
# The release's epoch, the one time that the packages (packaging/dist.py) and the manual page
# (manual_page.cmake) bear: SOURCE_DATE_EPOCH when it is set, else the time of the commit the
# sources are checked out at, else the midnight (UTC) that starts the date of the version's
# heading in CHANGELOG.md. With release set, a git failure other than "not a git repository"
# stops it; otherwise it warns and takes the changelog's date.
#
# Included, it gives release_epoch(). Run as a script (cmake -DSOURCE=DIR -DVERSION=V
# [-DRELEASE=1] -P release_epoch.cmake), it prints the epoch and where it came from,
# "environment", "commit" or "changelog", on one line.

# Days from 1970-01-01 to a date of the Gregorian calendar (Howard Hinnant's days_from_civil).
function(release_epoch_days year month day out)
    if(month LESS_EQUAL 2)
        math(EXPR year "${year} - 1")
        math(EXPR shifted "${month} + 9")
    else()
        math(EXPR shifted "${month} - 3")
    endif()
    math(EXPR era "${year} / 400")
    math(EXPR year_of_era "${year} - ${era} * 400")
    math(EXPR day_of_year "(153 * ${shifted} + 2) / 5 + ${day} - 1")
    math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
    math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
    set(${out} ${days} PARENT_SCOPE)
endfunction()

function(release_epoch source version release out_epoch out_from)
    if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
        set(${out_epoch} $ENV{SOURCE_DATE_EPOCH} PARENT_SCOPE)
        set(${out_from} environment PARENT_SCOPE)
        return()
    endif()
    # git's words in English, so that "not a git repository" can be told from any other failure.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C git -C ${source} log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed
                    ERROR_VARIABLE git_said ERROR_STRIP_TRAILING_WHITESPACE)
    if(failed AND NOT git_said MATCHES "not a git repository" AND EXISTS ${source}/.git)
        # A checkout that git refuses (one owned by another user, say): a release would carry
        # another date than its commit's, so it stops; an ordinary build goes on.
        if(release)
            message(FATAL_ERROR "git failed in ${source}, so the release cannot bear its commit's time:\n${git_said}")
        endif()
        message(WARNING "git failed in ${source}; the release's date is that of CHANGELOG.md's heading:\n${git_said}")
    endif()
    if(NOT failed AND epoch MATCHES "^[0-9]+$")
        set(${out_epoch} ${epoch} PARENT_SCOPE)
        set(${out_from} commit PARENT_SCOPE)
        return()
    endif()
    file(STRINGS ${source}/CHANGELOG.md heading REGEX "^## ${version} \\([0-9]+-[0-9]+-[0-9]+\\)$")
    if(NOT heading MATCHES "\\(([0-9]+)-0*([0-9]+)-0*([0-9]+)\\)")
        message(FATAL_ERROR "CHANGELOG.md has no heading for version ${version}")
    endif()
    release_epoch_days(${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} days)
    math(EXPR epoch "${days} * 86400")
    set(${out_epoch} ${epoch} PARENT_SCOPE)
    set(${out_from} changelog PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(NOT DEFINED RELEASE)
        set(RELEASE OFF)
    endif()
    release_epoch(${SOURCE} ${VERSION} ${RELEASE} epoch from)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${epoch} ${from}")
endif()
