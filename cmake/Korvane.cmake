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

# korvane_test(NAME LABEL label SOURCES ... LIBS ... [GUI])
# Headless tests are registered one CTest test per GoogleTest case.
# GUI tests run whole under Xvfb (with a tray) through tests/support/run-gui.
function(korvane_test name)
  cmake_parse_arguments(K "GUI" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE korvane_testmain ${K_LIBS})
  target_precompile_headers(${name} REUSE_FROM korvane_testmain)
  if(NOT K_TIMEOUT)
    set(K_TIMEOUT 300)
  endif()
  if(K_GUI)
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/support/run-gui $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "${K_LABEL};gui" TIMEOUT ${K_TIMEOUT})
  else()
    # The test main picks the offscreen platform itself when there is no display.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${K_LABEL}" TIMEOUT ${K_TIMEOUT})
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
