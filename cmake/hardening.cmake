# The hardening that Debian builds its packages with (dpkg-buildflags, hardening=+all), added to
# dsp_flags for every optimised build: fortified libc calls, the stack protector, format strings
# that cannot be a program's input, position-independent programs and relocations made read-only
# before main(). A Debug build (-O0) leaves it out, since fortification needs the optimiser; so do
# the sanitizer and fuzzer builds, whose own checks it would get in the way of.
option(DSPDEMO_HARDEN "Build the optimised programs with the distributions' hardening flags" ON)
if(DSPDEMO_HARDEN AND NOT DSPDEMO_SANITIZE AND NOT DSPDEMO_FUZZ)
  include(CheckCXXCompilerFlag)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  set(hardening
    # Some compilers define it already, at another level; ours is the one that counts.
    -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2
    -fstack-protector-strong -Wformat -Werror=format-security)
  # Where the compiler has them: probes against a stack grown over another mapping. (Control-flow
  # protection is left out: Debian's C library is built without it, so a program linked against it
  # never carries the property, whatever it is compiled with.)
  check_cxx_compiler_flag(-fstack-clash-protection have_stack_clash_protection)
  if(have_stack_clash_protection)
    list(APPEND hardening -fstack-clash-protection)
  endif()
  set(optimised $<NOT:$<CONFIG:Debug>>)
  target_compile_options(dsp_flags INTERFACE "$<${optimised}:${hardening}>")
  target_link_options(dsp_flags INTERFACE "$<${optimised}:LINKER:-z,relro,-z,now>")
endif()
