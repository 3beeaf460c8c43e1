# `cpack -G DEB` in the build tree: a Debian package of what `cmake --install` puts in place,
# with its dependencies on shared libraries found by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME dspdemo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "demonstrate and test a 40-position serial character display")
# Wrapped as the Debian control file shows it; CPack indents each line.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "dspdemo drives a 40-position serial character display from one text menu:"
  "the function keys set the port and its rate, send the display's commands"
  "(cursor, clear range, international character set, demo layers, baud"
  "rate), switch the line between the display and a printer, fill the display"
  "and read its contents back; any other key is sent to the display as typed."
  "dspdemo --list shows the serial ports of the machine and which are free."
  "."
  "Without hardware, a built-in virtual display stands in for the real one,"
  "and dspsim offers the same display on a pseudo-terminal, so that the"
  "serial path can be tried end to end.")
set(DSPDEMO_MAINTAINER "dspdemo maintainers <dspdemo@example.org>"
  CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${DSPDEMO_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
set(CPACK_GENERATOR DEB)
include(CPack)
