# The firmware image is a build input (DUMPER_FIRMWARE_IMAGE). A host tool turns
# it into constant data with the per-block checksums, compiled into the device
# library; a wrong-sized image fails the build here. The tool also marks the
# generated placeholder, which Update refuses to write to a device unless
# DUMPER_UPDATE_WITH_PLACEHOLDER lets it (the test and benchmark trees do).
if(CMAKE_CROSSCOMPILING)
  # The tool runs here, during the build: a host sub-build makes it with the
  # build machine's compiler, as Qt's cross build does with moc and rcc.
  include(ExternalProject)
  set(generatorDir ${CMAKE_CURRENT_BINARY_DIR}/host-tool)
  set(generator ${generatorDir}/generate_firmware_data)
  ExternalProject_Add(generate_firmware_data_host
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/host
    BINARY_DIR ${generatorDir}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${generator})
  set(generatorTarget generate_firmware_data_host)
else()
  add_executable(generate_firmware_data ${CMAKE_CURRENT_LIST_DIR}/generate_firmware_data.cpp)
  target_link_libraries(generate_firmware_data PRIVATE ZLIB::ZLIB)
  target_include_directories(generate_firmware_data PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(generate_firmware_data PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
  set(generator generate_firmware_data)
  set(generatorTarget generate_firmware_data)
endif()

set(placeholder ${CMAKE_CURRENT_LIST_DIR}/placeholder.bin)
if(DUMPER_UPDATE_WITH_PLACEHOLDER)
  set(placeholderAllowed 1)
else()
  set(placeholderAllowed 0)
endif()

if(EXISTS ${DUMPER_FIRMWARE_IMAGE})
  file(SHA256 ${DUMPER_FIRMWARE_IMAGE} imageHash)
  file(SHA256 ${placeholder} placeholderHash)
  if(imageHash STREQUAL placeholderHash AND DUMPER_UPDATE_WITH_PLACEHOLDER)
    message(WARNING "The firmware image is the generated placeholder, not firmware, and "
                    "DUMPER_UPDATE_WITH_PLACEHOLDER lets Update write it: a build for the simulator only, "
                    "never for a real device.")
  elseif(imageHash STREQUAL placeholderHash)
    message(WARNING "The firmware image is the generated placeholder, not firmware: this build refuses "
                    "Update. For a device, configure with -DDUMPER_FIRMWARE_IMAGE=/path/to/image.bin.")
  endif()
endif()

# Make does not rerun a command whose arguments changed: the choice is a file
# the data depends on, rewritten only when it changes.
set(allowedChoice ${CMAKE_CURRENT_BINARY_DIR}/placeholder_updates_allowed.txt)
file(CONFIGURE OUTPUT ${allowedChoice} CONTENT "${placeholderAllowed}\n")

set(generated ${CMAKE_CURRENT_BINARY_DIR}/firmware_data.cpp)
add_custom_command(
  OUTPUT ${generated}
  COMMAND ${generator} ${DUMPER_FIRMWARE_IMAGE} ${placeholder} ${placeholderAllowed} ${generated}
  DEPENDS ${generatorTarget} ${generator} ${DUMPER_FIRMWARE_IMAGE} ${placeholder} ${allowedChoice}
  COMMENT "Generating firmware data from ${DUMPER_FIRMWARE_IMAGE}"
  VERBATIM)
target_sources(dumper_device PRIVATE ${generated})
