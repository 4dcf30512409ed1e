# Installation and the package config that find_package(OstrilanDriverAPI CONFIG) reads.
include(CMakePackageConfigHelpers)

install(TARGETS OstrilanDriverAPI EXPORT OstrilanDriverAPITargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(OSTRILAN_DEF_FILE)
  install(FILES ${OSTRILAN_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # An MSVC import library made from the .def file, so that an MSVC user
  # links the DLL with no step of their own (tests/windows checks that it
  # names every function of the C interface).
  find_program(OSTRILAN_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 x86_64-w64-mingw32-dlltool)
  if(OSTRILAN_DLLTOOL)
    set(OSTRILAN_MSVC_IMPORT_LIBRARY ${PROJECT_BINARY_DIR}/src/OstrilanDriverAPI.lib)
    # The .def file is written when the DLL links: depending on the DLL is
    # depending on it.
    add_custom_command(OUTPUT ${OSTRILAN_MSVC_IMPORT_LIBRARY}
      COMMAND ${OSTRILAN_DLLTOOL} -m i386:x86-64 -d ${OSTRILAN_DEF_FILE} -D OstrilanDriverAPI.dll
        -l ${OSTRILAN_MSVC_IMPORT_LIBRARY}
      DEPENDS OstrilanDriverAPI
      COMMENT "MSVC import library OstrilanDriverAPI.lib")
    add_custom_target(OstrilanDriverAPI_msvc_import_library ALL DEPENDS ${OSTRILAN_MSVC_IMPORT_LIBRARY})
    install(FILES ${OSTRILAN_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endif()
install(DIRECTORY include/OstrilanDriverAPI DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_BINARY_DIR}/include/OstrilanDriverAPI/ostrilan_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/OstrilanDriverAPI)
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

# pkg-config: the file names its prefix relative to its own folder, so that
# an install moved elsewhere (or made with cmake --install --prefix) works.
set(OSTRILAN_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH _ostrilan_pc_to_prefix /${OSTRILAN_PC_DIR} /)
string(REGEX REPLACE "/$" "" _ostrilan_pc_to_prefix "${_ostrilan_pc_to_prefix}")
set(OSTRILAN_PC_PREFIX "\${pcfiledir}/${_ostrilan_pc_to_prefix}")
configure_file(cmake/OstrilanDriverAPI.pc.in ${CMAKE_CURRENT_BINARY_DIR}/OstrilanDriverAPI.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/OstrilanDriverAPI.pc DESTINATION ${OSTRILAN_PC_DIR})
