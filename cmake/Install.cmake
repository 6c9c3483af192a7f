# Installs the library, its public headers, the CMake package (qorvane::qorvane) and the pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(qorvane PROPERTIES VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
                                         SOVERSION ${PROJECT_VERSION_MAJOR})

set(package_directory ${CMAKE_INSTALL_LIBDIR}/cmake/qorvane)
install(TARGETS qorvane EXPORT qorvane INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qorvane TYPE INCLUDE)

# Every dependency is private to the shared library, so the exported target is the whole package.
install(EXPORT qorvane NAMESPACE qorvane:: FILE qorvaneConfig.cmake DESTINATION ${package_directory})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qorvaneConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qorvaneConfigVersion.cmake DESTINATION ${package_directory})

# The paths are relative to the file itself, so that they hold for any "cmake --install --prefix".
file(RELATIVE_PATH pkgconfig_to_headers ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/qorvane.pc.in ${PROJECT_BINARY_DIR}/qorvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qorvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
