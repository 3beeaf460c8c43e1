# Writes dsp_version.h: the project version and, in a git checkout, `git describe` of the tree
# being built. Run at every build (cmake -P), it rewrites the header only when the text changes,
# so a build without a new commit recompiles nothing.
#   -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=...
set(describe "")
find_package(Git QUIET)
if(GIT_FOUND)
  # Only the source tree's own repository counts, not one that a copy of it sits inside.
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top
    ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(GIT_FOUND AND top)
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${SOURCE_DIR}" source)
endif()
if(GIT_FOUND AND top AND top STREQUAL source)
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --tags --always --dirty
    OUTPUT_VARIABLE describe
    ERROR_QUIET
    RESULT_VARIABLE failed
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    set(describe "")
  endif()
endif()
set(text "// Written by cmake/version.cmake at build time.\n#define DSP_VERSION \"${VERSION}\"\n#define DSP_GIT_DESCRIBE \"${describe}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
