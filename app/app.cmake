# Images, Windows resources, static plugins, installation and the screenshot helper.

# The fourteen pictures under ":/images/". A resource in a static library is
# dropped by the linker when nothing refers to it, so its objects go straight
# into every program that links dumper_app; rcc's own initialiser registers the
# bundle before main and unregisters it at exit.
add_library(dumper_images OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/images/images.qrc)
target_link_libraries(dumper_images PRIVATE Qt5::Core)
target_sources(dumper_app INTERFACE $<TARGET_OBJECTS:dumper_images>)
add_dependencies(dumper_app dumper_images)

if(WIN32)
  set_target_properties(kelvo-dumper PROPERTIES WIN32_EXECUTABLE ON)
  # IDI_ICON1 names images/dump.ico relative to app/.
  target_sources(kelvo-dumper PRIVATE app.rc)
  set_source_files_properties(app.rc app_manifest.rc PROPERTIES INCLUDE_DIRECTORIES ${CMAKE_CURRENT_SOURCE_DIR})
  if(MSVC)
    target_sources(kelvo-dumper PRIVATE app.manifest)
  else()
    target_sources(kelvo-dumper PRIVATE app_manifest.rc)
  endif()
  # A static Qt carries its plugins inside the program.
  get_target_property(DUMPER_QT_CORE_TYPE Qt5::Core TYPE)
  if(DUMPER_QT_CORE_TYPE STREQUAL "STATIC_LIBRARY")
    target_sources(kelvo-dumper PRIVATE platform/windows_plugins.cpp)
    target_link_libraries(kelvo-dumper PRIVATE
      Qt5::QWindowsIntegrationPlugin Qt5::QWindowsVistaStylePlugin
      Qt5::QGifPlugin Qt5::QICOPlugin Qt5::QJpegPlugin)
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

# Saves pictures of the window, the settings variants and the about dialog;
# a tool for looking at the program, not a test.
if(DUMPER_BUILD_TESTS AND DUMPER_BUILD_SCREENSHOTS)
  add_executable(dumper_screenshots ${CMAKE_SOURCE_DIR}/tests/app/screenshots.cpp)
  target_link_libraries(dumper_screenshots PRIVATE dumper_app)
endif()
