# Installation: the library, the header, the kit program, a CMake package and a pkg-config file.
include(CMakePackageConfigHelpers)
install(TARGETS qavkit64 EXPORT qavkitTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/qavkit.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS kit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT qavkitTargets NAMESPACE qavkit:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qavkit)
configure_package_config_file(cmake/qavkitConfig.cmake.in ${PROJECT_BINARY_DIR}/qavkitConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qavkit)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qavkitConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qavkitConfig.cmake ${PROJECT_BINARY_DIR}/qavkitConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qavkit)
# The pkg-config file finds its prefix relative to itself, so an installed tree can be moved.
file(RELATIVE_PATH QAV_PC_TO_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
configure_file(cmake/qavkit64.pc.in ${PROJECT_BINARY_DIR}/qavkit64.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qavkit64.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
