# Adds every direct sub-folder of DIR that has a CMakeLists.txt.
function(vq_add_subdirs dir)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# vq_library(NAME SOURCES ... DEPS ...): a static library whose headers are included from the
# repository root ("core/text/utf8.hpp").
function(vq_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# The tests give up waiting at limits that grow with kSlowness in tests/support/test_limits.hpp;
# ctest's time-out of each test grows with it, so that a slower machine needs that one change.
set(VQ_TEST_LIMITS ${CMAKE_CURRENT_LIST_DIR}/../tests/support/test_limits.hpp)
file(STRINGS ${VQ_TEST_LIMITS} VQ_TEST_SLOWNESS REGEX "kSlowness = [0-9]+")
string(REGEX REPLACE ".*kSlowness = ([0-9]+).*" "\\1" VQ_TEST_SLOWNESS "${VQ_TEST_SLOWNESS}")
if(NOT VQ_TEST_SLOWNESS MATCHES "^[0-9]+$")
  message(FATAL_ERROR "no kSlowness in ${VQ_TEST_LIMITS}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VQ_TEST_LIMITS})

# vq_test(NAME SOURCES ... DEPS ... [LABEL unit|integration] [TIMEOUT s])
# The test's main() comes from tests/support: it selects Qt's offscreen platform unless the test
# environment chose another one.
function(vq_test name)
  cmake_parse_arguments(ARG "SERIAL" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${VQ_TEST_SLOWNESS}")
  math(EXPR discovery_timeout "60 * ${VQ_TEST_SLOWNESS}")
  # SERIAL: tests that hand work to another program under a fixed wait (a desktop application
  # answering a copy keystroke) run alone, not beside a full parallel suite.
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vq_test_support)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${discovery_timeout}
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${serial})
endfunction()
