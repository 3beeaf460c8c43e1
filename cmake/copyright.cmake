# Writes the package's machine-readable copyright file (Debian's copyright format 1.0) from the
# project's LICENSE: its first line is the copyright notice, the rest the licence's text.
#   cmake -DLICENSE_FILE=... -DLICENSE_NAME=... -DOUTPUT=... -DCONTACT=... [-DHOMEPAGE=...]
#     -P copyright.cmake
cmake_minimum_required(VERSION 3.20)
file(STRINGS "${LICENSE_FILE}" lines)
list(POP_FRONT lines notice)
if(NOT notice MATCHES "^Copyright (\\(c\\) )?(.+)$")
  message(FATAL_ERROR "${LICENSE_FILE}: the first line is not a copyright notice")
endif()
set(holders "${CMAKE_MATCH_2}")
# The licence's paragraphs, each line indented by one space and a blank line written " .".
list(POP_FRONT lines blank)
set(body "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    string(APPEND body "\n .")
  else()
    string(APPEND body "\n ${line}")
  endif()
endforeach()
set(text "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
string(APPEND text "Upstream-Name: dspdemo\nUpstream-Contact: ${CONTACT}\n")
if(HOMEPAGE)
  string(APPEND text "Source: ${HOMEPAGE}\n")
endif()
string(APPEND text "\nFiles: *\nCopyright: ${holders}\nLicense: ${LICENSE_NAME}\n")
string(APPEND text "\nLicense: ${LICENSE_NAME}${body}\n")
file(WRITE "${OUTPUT}" "${text}")
