# `cpack -G DEB` in the build tree: a Debian package of what `cmake --install` puts in place,
# with its dependencies on shared libraries found by dpkg-shlibdeps. The package is upstream's
# own (a native package: its version has no Debian revision), so its one changelog is
# changelog.gz.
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
# Who answers for the package, as Debian's own tools find it: DEBFULLNAME and DEBEMAIL, else the
# source tree's git identity. Only where neither is set does the field keep a placeholder.
set(maintainer "dspdemo maintainers <dspdemo@example.org>")
if(DEFINED ENV{DEBEMAIL} AND DEFINED ENV{DEBFULLNAME})
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" config user.name
      OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" config user.email
      OUTPUT_VARIABLE email OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(name AND email)
      set(maintainer "${name} <${email}>")
    endif()
  endif()
endif()
set(DSPDEMO_MAINTAINER "${maintainer}"
  CACHE STRING "The Maintainer field of the Debian package: Name <address>")
set(DSPDEMO_HOMEPAGE ""
  CACHE STRING "The Homepage field of the Debian package (none when empty)")
set(CPACK_PACKAGE_CONTACT ${DSPDEMO_MAINTAINER})
if(DSPDEMO_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${DSPDEMO_HOMEPAGE})
endif()

# The changelog (from NEWS) and the machine-readable copyright file (from LICENSE), made at build
# time, so that they sign with the maintainer configured.
file(STRINGS NEWS latest LIMIT_COUNT 1)
if(NOT latest MATCHES "^dspdemo ${PROJECT_VERSION}, ")
  message(FATAL_ERROR "NEWS begins with \"${latest}\", not with version ${PROJECT_VERSION}")
endif()
set(changelog ${PROJECT_BINARY_DIR}/changelog)
set(copyright ${PROJECT_BINARY_DIR}/copyright)
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND ${CMAKE_COMMAND} -DNEWS=${PROJECT_SOURCE_DIR}/NEWS -DOUTPUT=${changelog}
          "-DMAINTAINER=${DSPDEMO_MAINTAINER}" -P ${PROJECT_SOURCE_DIR}/cmake/changelog.cmake
  # -n: no name or time stamp in the file, so that the same text compresses to the same bytes.
  COMMAND gzip -9nf ${changelog}
  DEPENDS NEWS cmake/changelog.cmake
  VERBATIM)
add_custom_command(OUTPUT ${copyright}
  COMMAND ${CMAKE_COMMAND} -DLICENSE_FILE=${PROJECT_SOURCE_DIR}/LICENSE -DLICENSE_NAME=Expat
          -DOUTPUT=${copyright} "-DCONTACT=${DSPDEMO_MAINTAINER}" "-DHOMEPAGE=${DSPDEMO_HOMEPAGE}"
          -P ${PROJECT_SOURCE_DIR}/cmake/copyright.cmake
  DEPENDS LICENSE cmake/copyright.cmake
  VERBATIM)
add_custom_target(doc_files ALL DEPENDS ${changelog}.gz ${copyright})
install(FILES ${changelog}.gz ${copyright} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
set(CPACK_GENERATOR DEB)
include(CPack)
