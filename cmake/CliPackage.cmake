# The CMake package of the installed libraries: find_package(Cli CONFIG) gives the
# imported targets Cli::orb and Cli::Cli with their include directories and usage
# requirements.
include(CMakePackageConfigHelpers)

set(CLI_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Cli)
install(EXPORT CliTargets NAMESPACE Cli:: DESTINATION ${CLI_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/CliConfig.cmake.in
  ${PROJECT_BINARY_DIR}/CliConfig.cmake INSTALL_DESTINATION ${CLI_CMAKE_DIR})
# The SONAMEs keep major version 0 for the whole 0.x series.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/CliConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/CliConfig.cmake ${PROJECT_BINARY_DIR}/CliConfigVersion.cmake
  DESTINATION ${CLI_CMAKE_DIR})
