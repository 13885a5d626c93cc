# Images, Windows resources, static plugins, installation and the screenshot helper.

# The fourteen pictures under ":/images/". A resource in a static library is
# dropped by the linker when nothing refers to it, so its objects go straight
# into every program that links dumper_app; rcc's own initialiser registers the
# bundle before main and unregisters it at exit.
add_library(dumper_images OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/images/images.qrc)
target_link_libraries(dumper_images PRIVATE Qt5::Core)
target_sources(dumper_app INTERFACE $<TARGET_OBJECTS:dumper_images>)
add_dependencies(dumper_app dumper_images)

# A Windows program of the tree (the program itself and the test programs that
# show its window): one file that Windows and Wine run with nothing beside it,
# the MinGW runtime and zlib linked in. A static Qt's CMake package imports
# every plugin that a linked module lists unless the program names the ones it
# wants per kind; these are the five the program carries, once each.
function(dumper_windows_program target)
  target_link_options(${target} PRIVATE -static)
  get_target_property(coreType Qt5::Core TYPE)
  if(coreType STREQUAL "STATIC_LIBRARY")
    set_target_properties(${target} PROPERTIES
      QT_PLUGINS_platforms Qt5::QWindowsIntegrationPlugin
      QT_PLUGINS_styles Qt5::QWindowsVistaStylePlugin
      QT_PLUGINS_imageformats "Qt5::QGifPlugin;Qt5::QICOPlugin;Qt5::QJpegPlugin")
  endif()
endfunction()

if(WIN32)
  # The toolkit's WinMain turns the command line into main's arguments.
  set_target_properties(kelvo-dumper PROPERTIES WIN32_EXECUTABLE ON)
  dumper_windows_program(kelvo-dumper)
  # IDI_ICON1 names images/dump.ico relative to app/.
  target_sources(kelvo-dumper PRIVATE app.rc)
  set_source_files_properties(app.rc app_manifest.rc PROPERTIES INCLUDE_DIRECTORIES ${CMAKE_CURRENT_SOURCE_DIR})
  if(MSVC)
    target_sources(kelvo-dumper PRIVATE app.manifest)
  else()
    target_sources(kelvo-dumper PRIVATE app_manifest.rc)
  endif()
endif()

include(GNUInstallDirs)
install(TARGETS kelvo-dumper RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(NOT WIN32)
  install(FILES kelvo-dumper.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES images/dump.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
          RENAME kelvo-dumper.png)
endif()

# Saves pictures of the window, the settings variants, the about dialog and
# the close question;
# a tool for looking at the program, not a test.
if(DUMPER_BUILD_TESTS AND DUMPER_BUILD_SCREENSHOTS)
  add_executable(dumper_screenshots ${CMAKE_SOURCE_DIR}/tests/app/screenshots.cpp)
  target_link_libraries(dumper_screenshots PRIVATE dumper_app)
  if(WIN32)
    dumper_windows_program(dumper_screenshots)
  endif()
endif()
