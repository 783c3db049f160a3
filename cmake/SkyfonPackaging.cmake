# Installation and the Debian package (cpack -G DEB) of both programs. Included from the
# top-level CMakeLists.txt when the programs are built. On Linux it installs, under the install
# prefix, the programs, a desktop entry, an AppStream metainfo file and a man page for each, the
# icon in the hicolor theme and the udev rule of the card; docs/packaging.md describes the package.
include(GNUInstallDirs)

# Who makes the package, and where the project lives: the Debian control fields, the copyright
# file, the changelog and the AppStream data take them from here. The application ids are the
# reverse of the project's address (io.github.<owner>), as AppStream asks.
set(SKYFON_PACKAGE_NAME skyfon-rds)
set(SKYFON_MAINTAINER_NAME "Skyfon RDS developers")
set(SKYFON_MAINTAINER "${SKYFON_MAINTAINER_NAME} <skyfon-rds@users.noreply.github.com>")
set(SKYFON_HOMEPAGE "https://github.com/skyfon/skyfon-rds")
set(SKYFON_APP_ID_PREFIX "io.github.skyfon")
set(SKYFON_SCREENSHOT_BASE
    "https://raw.githubusercontent.com/skyfon/skyfon-rds/v${PROJECT_VERSION}/docs")
# The date of this version (metainfo release, Debian changelog).
set(SKYFON_RELEASE_DATE 2026-12-17)
set(SKYFON_RELEASE_DATE_RFC2822 "Thu, 17 Dec 2026 12:00:00 +0000")
string(SUBSTRING ${SKYFON_RELEASE_DATE} 0 4 SKYFON_RELEASE_YEAR)

set(SKYFON_GENERATION_2005 "2005 generation")
set(SKYFON_GENERATION_2006 "2006 and later generation")
# The step of each program's inner frequency buttons, as its manual names it.
set(SKYFON_FINE_STEP_2005 "0.1 MHz")
set(SKYFON_FINE_STEP_2006 "0.05 MHz")

foreach(p IN LISTS SKYFON_PROFILES)
  install(TARGETS Skyfon_RDS_${p} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

if(NOT (UNIX AND NOT APPLE))
  return()
endif()

set(_pkg_src ${PROJECT_SOURCE_DIR}/packaging)
set(_pkg_out ${PROJECT_BINARY_DIR}/packaging)
find_program(SKYFON_GZIP gzip)

# Compresses a file as Debian wants it (best, no name or time stamp), when it changed.
function(_skyfon_gzip in out)
  if(NOT SKYFON_GZIP)
    message(FATAL_ERROR "gzip is needed for the man pages and the changelog of the package")
  endif()
  if(EXISTS ${out} AND NOT ${in} IS_NEWER_THAN ${out})
    return()
  endif()
  execute_process(COMMAND ${SKYFON_GZIP} -9 -n -c ${in} OUTPUT_FILE ${out} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${in} failed: ${rc}")
  endif()
endfunction()

foreach(p IN LISTS SKYFON_PROFILES)
  set(PROGRAM Skyfon_RDS_${p})
  string(TOLOWER ${SKYFON_APP_ID_PREFIX}.${PROGRAM} APP_ID)
  set(GENERATION "${SKYFON_GENERATION_${p}}")
  set(GENERATION_SHORT ${p})
  set(FINE_STEP "${SKYFON_FINE_STEP_${p}}")
  configure_file(${_pkg_src}/skyfon-rds.desktop.in ${_pkg_out}/${APP_ID}.desktop @ONLY)
  configure_file(${_pkg_src}/skyfon-rds.metainfo.xml.in ${_pkg_out}/${APP_ID}.metainfo.xml @ONLY)
  skyfon_man_page(${PROJECT_SOURCE_DIR}/ui/main/usage.txt ${_pkg_src}/man/skyfon-rds.1.in
                  ${_pkg_out}/${PROGRAM}.1 PROGRAM ${PROGRAM} GENERATION "${GENERATION}")
  _skyfon_gzip(${_pkg_out}/${PROGRAM}.1 ${_pkg_out}/${PROGRAM}.1.gz)
  install(FILES ${_pkg_out}/${APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${_pkg_out}/${APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${_pkg_out}/${PROGRAM}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

install(FILES ${_pkg_src}/icons/skyfon-rds.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(n 16 22 24 32 48 64 128 256)
  install(FILES ${_pkg_src}/icons/${n}/skyfon-rds.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${n}x${n}/apps)
endforeach()

# udev reads rules from <prefix>/lib/udev/rules.d with the prefix /usr (Debian 12 included); not
# the multiarch library folder.
set(SKYFON_UDEV_RULES_DIR lib/udev/rules.d CACHE PATH
    "Where the card's udev rule is installed (relative: under the install prefix)")
install(FILES ${PROJECT_SOURCE_DIR}/udev/60-skyfon-pci.rules DESTINATION ${SKYFON_UDEV_RULES_DIR})

# The Debian package's own files in its documentation folder. The package is native (its
# packaging lives with the source), so the changelog is changelog.gz.
set(_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${SKYFON_PACKAGE_NAME})
configure_file(${_pkg_src}/debian/copyright.in ${_pkg_out}/copyright @ONLY)
configure_file(${_pkg_src}/debian/changelog.in ${_pkg_out}/changelog @ONLY)
_skyfon_gzip(${_pkg_out}/changelog ${_pkg_out}/changelog.gz)
# The README, the user's guide, compressed as Debian compresses documentation beyond 4 KiB; an
# edit of it configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
_skyfon_gzip(${PROJECT_SOURCE_DIR}/README.md ${_pkg_out}/README.md.gz)
install(FILES ${_pkg_out}/copyright ${_pkg_out}/changelog.gz ${_pkg_out}/README.md.gz
        DESTINATION ${_docdir})

# ---- cpack -G DEB
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${SKYFON_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${SKYFON_MAINTAINER_NAME}")
set(CPACK_PACKAGE_CONTACT "${SKYFON_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control program of the Skyfon PCI FM transmitter card")
# The long description; CPack puts the summary before it and indents it as Debian wants.
set(CPACK_PACKAGE_DESCRIPTION "Skyfon_RDS_2005 and Skyfon_RDS_2006 drive the Skyfon FM transmitter card in
a PCI slot, one program for each card generation: they tune the transmitter,
switch it and its stereo encoder on and off, set the output power and load
the RDS encoder with the programme service name and the radiotext.

A running window takes commands from later starts of the program, and its
radiotext can follow the title that playout software writes into a file.
The programs reach the card through the kernel's PCI files; the udev rule
in this package lets the members of the group skyfon use the card without
root. A simulated card (SKYFON_DRIVER=sim) stands in for the hardware.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SKYFON_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${SKYFON_HOMEPAGE}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# postinst makes the group with addgroup.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_pkg_src}/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
# Only what the install rules above name: no test programs, benchmarks or fuzz targets.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/")
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
include(CPack)
