# `cmake --install` of the build tree into a fresh DESTDIR: exactly the files a user gets, and
# the installed programs run from there.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -P install_test.cmake
set(expected
  usr/bin/dspdemo
  usr/bin/dspsim
  usr/share/bash-completion/completions/dspdemo
  usr/share/bash-completion/completions/dspsim
  usr/share/doc/dspdemo/README.md
  usr/share/doc/dspdemo/changelog.gz
  usr/share/doc/dspdemo/copyright
  usr/share/doc/dspdemo/vdisplay/README.md
  usr/share/man/man1/dspdemo.1.gz
  usr/share/man/man1/dspsim.1.gz
  usr/share/man/man5/dspdemo-json.5.gz
  usr/share/man/man5/dspdemo-trace.5.gz)

file(REMOVE_RECURSE ${WORK_DIR})
set(ENV{DESTDIR} ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
  OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()
file(GLOB_RECURSE got RELATIVE ${WORK_DIR} LIST_DIRECTORIES false ${WORK_DIR}/*)
list(SORT got)
if(NOT got STREQUAL expected)
  string(REPLACE ";" "\n  " got "${got}")
  message(FATAL_ERROR "installed files:\n  ${got}")
endif()

foreach(program dspdemo dspsim)
  execute_process(COMMAND ${WORK_DIR}/usr/bin/${program} --version
    OUTPUT_VARIABLE version RESULT_VARIABLE failed)
  if(failed OR NOT version MATCHES "^${program} [0-9]+\\.[0-9]+\\.[0-9]+")
    message(FATAL_ERROR "installed ${program} --version: ${failed} ${version}")
  endif()
  execute_process(COMMAND gzip -dc ${WORK_DIR}/usr/share/man/man1/${program}.1.gz
    OUTPUT_VARIABLE page RESULT_VARIABLE failed)
  if(failed OR NOT page MATCHES "\\.Nm ${program}\n")
    message(FATAL_ERROR "installed ${program}.1.gz is not its page")
  endif()
endforeach()
# man finds each page under its section in the installed tree.
foreach(page dspdemo:1 dspsim:1 dspdemo-trace:5 dspdemo-json:5)
  string(REPLACE ":" ";" page ${page})
  list(GET page 0 name)
  list(GET page 1 section)
  execute_process(COMMAND man -M ${WORK_DIR}/usr/share/man -w ${section} ${name}
    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR NOT found STREQUAL "${WORK_DIR}/usr/share/man/man${section}/${name}.${section}.gz")
    message(FATAL_ERROR "man -w ${section} ${name} in the installed tree: ${failed} ${found}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
