# Helpers shared by every folder's CMakeLists.txt.

# korvane_library(NAME [DEPS libs...]) : one library target from the .cpp/.h
# files of the calling folder (and its sub-folders when RECURSE is given).
function(korvane_library name)
  cmake_parse_arguments(K "RECURSE;SHARED" "" "DEPS;EXCLUDE" ${ARGN})
  if(K_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  foreach(ex IN LISTS K_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  if(K_SHARED)
    add_library(${name} SHARED ${srcs})
  else()
    add_library(${name} STATIC ${srcs})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${K_DEPS})
endfunction()

# A GUI test program runs whole as one CTest test: when a case in it skips and
# none fails, the test main ends the program with this code (given to it in
# KORVANE_SKIP_EXIT_CODE), and CTest counts the test as skipped, not passed.
# Other tests that run a test program by hand take the same two settings.
set(KORVANE_SKIP_EXIT_CODE 77)
set(KORVANE_SKIP_EXIT_ENV "KORVANE_SKIP_EXIT_CODE=${KORVANE_SKIP_EXIT_CODE}")

# korvane_test(NAME LABEL label SOURCES ... LIBS ... [GUI] [SERIAL cases...])
# Headless tests are registered one CTest test per GoogleTest case; the SERIAL
# cases (Suite.Case) run alone, as they measure how the machine answers.
# GUI tests run whole under Xvfb (with a tray) through tests/support/run-gui.
function(korvane_test name)
  cmake_parse_arguments(K "GUI" "LABEL;TIMEOUT" "SOURCES;LIBS;SERIAL" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE korvane_testmain ${K_LIBS})
  target_precompile_headers(${name} REUSE_FROM korvane_testmain)
  if(NOT K_TIMEOUT)
    set(K_TIMEOUT 300)
  endif()
  # A program of GUI tests runs all its cases in one process, and on a machine
  # loaded four times over they take two to three times as long: the bound is
  # for a hang, not for speed.
  if(K_GUI AND K_TIMEOUT LESS 900)
    set(K_TIMEOUT 900)
  endif()
  if(K_GUI)
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/support/run-gui $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "${K_LABEL};gui" TIMEOUT ${K_TIMEOUT}
      SKIP_RETURN_CODE ${KORVANE_SKIP_EXIT_CODE} ENVIRONMENT "${KORVANE_SKIP_EXIT_ENV}")
  else()
    # The test main picks the offscreen platform itself when there is no display.
    if(K_SERIAL)
      list(JOIN K_SERIAL ":" serial)
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "-${serial}"
        PROPERTIES LABELS "${K_LABEL}" TIMEOUT ${K_TIMEOUT})
      foreach(case IN LISTS K_SERIAL)
        add_test(NAME ${case} COMMAND ${name} --gtest_filter=${case})
        set_tests_properties(${case} PROPERTIES LABELS "${K_LABEL}" TIMEOUT ${K_TIMEOUT} RUN_SERIAL TRUE
          SKIP_RETURN_CODE ${KORVANE_SKIP_EXIT_CODE} ENVIRONMENT "${KORVANE_SKIP_EXIT_ENV}")
      endforeach()
    else()
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS "${K_LABEL}" TIMEOUT ${K_TIMEOUT})
    endif()
  endif()
endfunction()

# korvane_exact_test(NAME LABEL label SOURCES ... LIBS ...) : a test checked
# against CGAL's exact kernels. CGAL is header-only on GMP and MPFR and is
# linked for such tests only; without them the test is left out with a warning.
function(korvane_exact_test name)
  cmake_parse_arguments(K "" "LABEL" "SOURCES;LIBS" ${ARGN})
  find_path(CGAL_INCLUDE_DIR CGAL/Exact_predicates_exact_constructions_kernel.h)
  find_library(GMP_LIBRARY gmp)
  find_library(MPFR_LIBRARY mpfr)
  if(NOT (CGAL_INCLUDE_DIR AND GMP_LIBRARY AND MPFR_LIBRARY))
    message(WARNING "CGAL, GMP or MPFR missing: ${name} is not built")
    return()
  endif()
  korvane_test(${name} LABEL ${K_LABEL} SOURCES ${K_SOURCES} LIBS ${K_LIBS} ${GMP_LIBRARY} ${MPFR_LIBRARY})
  target_include_directories(${name} SYSTEM PRIVATE ${CGAL_INCLUDE_DIR})
endfunction()

# korvane_keep_units(LIB SYMBOL...) : units of LIB that register themselves at
# start-up. A program names no symbol of them, so the linker would leave them
# (and their registration) out of the archive: each program linking LIB is
# linked with these symbols undefined, which pulls the units in. The symbols
# are kept on the target for the check of the built programs.
function(korvane_keep_units lib)
  foreach(sym IN LISTS ARGN)
    target_link_options(${lib} INTERFACE "LINKER:--undefined=${sym}")
  endforeach()
  set_property(TARGET ${lib} APPEND PROPERTY KORVANE_START_UNITS ${ARGN})
endfunction()

# The start-up units every library linked into target (directly or through
# other libraries) keeps, in out_var.
function(korvane_linked_start_units target out_var)
  set(seen "")
  set(units "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(u ${t} KORVANE_START_UNITS)
    if(u)
      list(APPEND units ${u})
    endif()
    get_target_property(type ${t} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(l ${t} LINK_LIBRARIES)
      if(l)
        list(APPEND links ${l})
      endif()
    endif()
    get_target_property(il ${t} INTERFACE_LINK_LIBRARIES)
    if(il)
      list(APPEND links ${il})
    endif()
    foreach(item IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
      if(TARGET ${item})
        list(APPEND queue ${item})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES units)
  set(${out_var} ${units} PARENT_SCOPE)
endfunction()
