# What `cmake --install` puts in place for an application: the shared library
# (libvpnapi.so.MAJOR.MINOR.PATCH with the links libvpnapi.so.MAJOR, its soname, and
# libvpnapi.so), the public headers, the program `example`, and a CMake package config
# (which accepts a request for the same major version only), so that
#   find_package(vpnapi REQUIRED)
#   target_link_libraries(app PRIVATE vpnapi::vpnapi)
# builds an application on ClientIfc. Internal headers are never installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS vpnapi EXPORT vpnapiTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vpnapi
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(TARGETS example RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The installed program finds the library beside it, at any prefix, with nothing set and no
# ldconfig run: its run path names the library folder relative to its own (absolute folders
# given to the build: the library's folder as configured).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  set(VPNAPI_EXAMPLE_RUNPATH "${CMAKE_INSTALL_FULL_LIBDIR}")
else()
  file(RELATIVE_PATH VPNAPI_BIN_TO_LIB "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
  set(VPNAPI_EXAMPLE_RUNPATH "$ORIGIN/${VPNAPI_BIN_TO_LIB}")
endif()
set_target_properties(example PROPERTIES INSTALL_RPATH "${VPNAPI_EXAMPLE_RUNPATH}")

set(VPNAPI_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vpnapi)
install(EXPORT vpnapiTargets NAMESPACE vpnapi:: DESTINATION ${VPNAPI_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vpnapiConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vpnapiConfig.cmake INSTALL_DESTINATION ${VPNAPI_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vpnapiConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vpnapiConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/vpnapiConfigVersion.cmake
  DESTINATION ${VPNAPI_CMAKE_DIR})
