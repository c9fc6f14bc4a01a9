# The Asio that the compiler sees, judged against the versions whose internals
# src/runtime/runtime.hpp, runtime.cpp and src/protocol/socket.cpp were checked with: older ones
# are refused; a newer one is built with a warning, and the suites judge it.
#   corvane_check_asio_version(<include dir or empty>)
# sets CORVANE_ASIO_VERSION (e.g. 103002), CORVANE_ASIO_VERSION_TEXT (1.30.2) and
# CORVANE_ASIO_BEYOND_CHECKED (TRUE or FALSE) in the cache, for scripts/test to read.

set(CORVANE_ASIO_CHECKED_FROM 102200)   # 1.22
set(CORVANE_ASIO_CHECKED_BELOW 103900)  # up to 1.38.x

function(corvane_asio_version_text version out)
  math(EXPR major "${version} / 100000")
  math(EXPR minor "${version} / 100 % 1000")
  math(EXPR patch "${version} % 100")
  set(${out} "${major}.${minor}.${patch}" PARENT_SCOPE)
endfunction()

function(corvane_check_asio_version include_dir)
  # Asked of the compiler itself, with the build's flags, so that it is the one every
  # translation unit includes (armhf's -isysroot included).
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
  set(search)
  if(NOT include_dir STREQUAL "")
    set(search -isystem "${include_dir}")
  endif()
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} ${flags} ${search} -x c++ -E -dM -include asio/version.hpp /dev/null
    OUTPUT_VARIABLE macros ERROR_VARIABLE errors RESULT_VARIABLE failed)
  if(failed OR NOT macros MATCHES "#define ASIO_VERSION ([0-9]+)")
    message(FATAL_ERROR "No Asio headers found (asio/version.hpp): install libasio-dev or set CORVANE_ASIO_INCLUDE_DIR\n${errors}")
  endif()
  set(version "${CMAKE_MATCH_1}")
  corvane_asio_version_text(${version} text)
  corvane_asio_version_text(${CORVANE_ASIO_CHECKED_FROM} from)
  math(EXPR newest "${CORVANE_ASIO_CHECKED_BELOW} - 100")
  corvane_asio_version_text(${newest} to)
  string(REGEX REPLACE "\\.[0-9]+$" "" from "${from}")
  string(REGEX REPLACE "\\.[0-9]+$" "" to "${to}")
  set(range "${from} to ${to}")
  if(version LESS CORVANE_ASIO_CHECKED_FROM)
    message(FATAL_ERROR "Asio ${text} (ASIO_VERSION ${version}) is older than the checked range, ${range}: the library needs at least ${from}")
  endif()
  set(beyond FALSE)
  if(NOT version LESS CORVANE_ASIO_CHECKED_BELOW)
    set(beyond TRUE)
    message(WARNING "Asio ${text} (ASIO_VERSION ${version}) is newer than the checked range, ${range}. "
            "The run time and the socket reach into Asio internals that were checked only in that "
            "range: the build goes on, and the suites judge this version. Once they pass, check "
            "those internals against it and widen the range in cmake/asio_version.cmake.")
  endif()
  set(CORVANE_ASIO_VERSION "${version}" CACHE INTERNAL "ASIO_VERSION that the compiler sees")
  set(CORVANE_ASIO_VERSION_TEXT "${text}" CACHE INTERNAL "The same as x.y.z")
  set(CORVANE_ASIO_BEYOND_CHECKED "${beyond}" CACHE INTERNAL "Asio is newer than the checked range")
endfunction()
