# The Qt tests of app/ and operations/ that mean the same on Windows: each the
# same source as on Linux, built as one statically linked Windows program in
# qt-tests/, which run-qt-tests-under-wine.sh runs under Wine with the
# "windows" platform. Left out are the tests of what Linux alone has: its PC
# files (the Windows ones have wine_pc_files.cpp), the waits' Linux clock, and
# the window against the Linux device layer and the simulator (the window
# session meets the simulated drive under Wine).
set(DUMPER_LINUX_ONLY_QT_TESTS operations/test_pc_files operations/test_wait_and_texts app/test_window_device)

foreach(area app operations)
  file(GLOB tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${area}/test_*.cpp)
  foreach(source ${tests})
    get_filename_component(name ${source} NAME_WE)
    if("${area}/${name}" IN_LIST DUMPER_LINUX_ONLY_QT_TESTS)
      continue()
    endif()
    set(target ${area}_${name})
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE dumper_app dumper_qt_test_support Qt5::Test)
    dumper_windows_program(${target})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qt-tests)
  endforeach()
endforeach()
