# Copies the reader helper's packages beside the programs when the installed
# ones differ from those copied there last; the folder is replaced whole, so a
# package dropped from the lock file goes too.
set(stamp "${SRC}/.korvane-lock")
if(NOT EXISTS "${stamp}")
  return()
endif()
# The lock's stamp, and the package folders themselves: scripts/install-deps
# adds node 20 beside the locked packages without changing the stamp.
file(READ "${stamp}" want)
file(GLOB packages LIST_DIRECTORIES true RELATIVE "${SRC}" "${SRC}/*" "${SRC}/@*/*")
list(SORT packages)
string(APPEND want "${packages}\n")
if(EXISTS "${OUT}/.korvane-lock")
  file(READ "${OUT}/.korvane-lock" have)
  if(have STREQUAL want)
    return()
  endif()
endif()
message(STATUS "Copying the drawing reader helper's packages")
file(REMOVE_RECURSE "${OUT}")
# The stamp is written last: a copy cut short is made again by the next build.
file(COPY "${SRC}/" DESTINATION "${OUT}" PATTERN ".korvane-lock" EXCLUDE)
file(WRITE "${OUT}/.korvane-lock" "${want}")
