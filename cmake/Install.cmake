# Installation and the package config that find_package(OstrilanDriverAPI CONFIG) reads.
include(CMakePackageConfigHelpers)

install(TARGETS OstrilanDriverAPI EXPORT OstrilanDriverAPITargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/OstrilanDriverAPI DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(tool OstrilanDriver ostrilan)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

set(OSTRILAN_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/OstrilanDriverAPI)
install(EXPORT OstrilanDriverAPITargets NAMESPACE OstrilanDriverAPI:: DESTINATION ${OSTRILAN_CONFIG_DIR})
configure_package_config_file(cmake/OstrilanDriverAPIConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/OstrilanDriverAPIConfig.cmake INSTALL_DESTINATION ${OSTRILAN_CONFIG_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/OstrilanDriverAPIConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/OstrilanDriverAPIConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/OstrilanDriverAPIConfigVersion.cmake DESTINATION ${OSTRILAN_CONFIG_DIR})

# The build tree can be used as a package too.
export(EXPORT OstrilanDriverAPITargets NAMESPACE OstrilanDriverAPI::
  FILE ${CMAKE_CURRENT_BINARY_DIR}/OstrilanDriverAPITargets.cmake)
