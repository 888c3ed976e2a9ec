# Writes OUT, a header that defines QUORL_COMMIT: the commit of the source
# tree SRC as git names it, or "unknown" without git or outside a clone (a
# release tarball). The file is left alone while the commit stays the same,
# so nothing is rebuilt for it.
#   cmake -DSRC=dir -DOUT=file -P commit-header.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND git -C ${SRC} rev-parse --short=12 HEAD
  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
if(failed OR NOT commit MATCHES "^[0-9a-f]+$")
  set(commit unknown)
endif()
set(text "#define QUORL_COMMIT \"${commit}\"\n")
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
