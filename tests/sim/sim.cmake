# The drive face is a FUSE file system served by the test process itself.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FUSE3 REQUIRED IMPORTED_TARGET fuse3)
target_link_libraries(dumper_sim PUBLIC PkgConfig::FUSE3)
target_compile_definitions(dumper_sim PRIVATE FUSE_USE_VERSION=31)
