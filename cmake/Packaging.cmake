# The packages, made by CPack from what the install rules put in place
# (scripts/package.sh runs it): on Linux a Debian package and a tarball of the
# same files, on Windows a zip. The Debian package installs below /usr, the
# archives below a folder of their own that may be moved anywhere: every
# installed path that refers to another is relative (the RPATH, the CMake
# package, the pkg-config file).

# Debian's name for the package: lower case.
set(OSTRILAN_PACKAGE_NAME ostrilandriverapi)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "OstrilanDriverAPI developers")
set(CPACK_PACKAGE_CONTACT "OstrilanDriverAPI developers <ostrilan-driver-api@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote control of an instrument's driver service over TCP")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

# Documentation, in every package: Debian wants the copyright and the
# changelog in /usr/share/doc/<package>, and the archives carry the same.
set(_ostrilan_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${OSTRILAN_PACKAGE_NAME})
install(FILES README.md ChangeLog.md cmake/package/copyright DESTINATION ${_ostrilan_doc_dir})
install(DIRECTORY docs/ DESTINATION ${_ostrilan_doc_dir}/docs FILES_MATCHING PATTERN "*.md")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x64)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
  # A native package's changelog, compressed as Debian does. The date is the
  # configure time, or SOURCE_DATE_EPOCH's for a reproducible package.
  string(TIMESTAMP OSTRILAN_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(cmake/package/changelog.in ${PROJECT_BINARY_DIR}/package/changelog @ONLY)
  file(ARCHIVE_CREATE OUTPUT ${PROJECT_BINARY_DIR}/package/changelog.gz
    PATHS ${PROJECT_BINARY_DIR}/package/changelog FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9 MTIME 0)
  install(FILES ${PROJECT_BINARY_DIR}/package/changelog.gz DESTINATION ${_ostrilan_doc_dir})

  set(CPACK_DEBIAN_PACKAGE_NAME ${OSTRILAN_PACKAGE_NAME})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The synopsis is the summary above; these lines follow it.
  string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A C++17 library, with a C99 interface, through which an application"
    "remote-controls a measuring instrument's driver service over TCP on"
    "127.0.0.1 port 8889. The package holds the shared library, its headers,"
    "its CMake package and pkg-config file, a simulated driver service"
    "(OstrilanDriver.exe) and the command-line client ostrilan.")
  # Depends from what the binaries link; shlibs and the ldconfig trigger for
  # the library the package ships.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/package/triggers)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
include(CPack)
