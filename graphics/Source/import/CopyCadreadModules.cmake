# Copies the reader helper's packages beside the programs when the installed
# ones (their lock stamp) differ from those copied there last; the folder is
# replaced whole, so a package dropped from the lock file goes too.
set(stamp "${SRC}/.korvane-lock")
if(NOT EXISTS "${stamp}")
  return()
endif()
file(READ "${stamp}" want)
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
