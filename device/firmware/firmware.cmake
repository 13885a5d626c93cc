# The firmware image is a build input (DUMPER_FIRMWARE_IMAGE). A host tool turns
# it into constant data with the per-block checksums, compiled into the device
# library; a wrong-sized image fails the build here.
add_executable(generate_firmware_data ${CMAKE_CURRENT_LIST_DIR}/generate_firmware_data.cpp)
target_link_libraries(generate_firmware_data PRIVATE ZLIB::ZLIB)
target_include_directories(generate_firmware_data PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(generate_firmware_data PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)

set(generated ${CMAKE_CURRENT_BINARY_DIR}/firmware_data.cpp)
add_custom_command(
  OUTPUT ${generated}
  COMMAND generate_firmware_data ${DUMPER_FIRMWARE_IMAGE} ${generated}
  DEPENDS generate_firmware_data ${DUMPER_FIRMWARE_IMAGE}
  COMMENT "Generating firmware data from ${DUMPER_FIRMWARE_IMAGE}"
  VERBATIM)
target_sources(dumper_device PRIVATE ${generated})
