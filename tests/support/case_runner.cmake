# The case runner of the Wine and the guest programs, on doctest (Debian's
# doctest-dev). doctest is one header; a copy in the build tree serves the host
# and the MinGW build alike, which must not search the host's /usr/include.
find_file(DUMPER_DOCTEST_HEADER doctest/doctest.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT DUMPER_DOCTEST_HEADER)
  message(FATAL_ERROR "doctest/doctest.h not found: install doctest-dev")
endif()
configure_file(${DUMPER_DOCTEST_HEADER} ${CMAKE_BINARY_DIR}/doctest-include/doctest/doctest.h COPYONLY)

add_library(dumper_case_runner STATIC ${CMAKE_CURRENT_LIST_DIR}/case_runner.cpp ${CMAKE_CURRENT_LIST_DIR}/case_runner.h)
target_include_directories(dumper_case_runner PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
target_include_directories(dumper_case_runner SYSTEM PUBLIC ${CMAKE_BINARY_DIR}/doctest-include)
