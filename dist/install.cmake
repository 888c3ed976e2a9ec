# Install rules: the quorl command, the capture library with the headers a
# client programs against and a pkg-config file, man pages, shell
# completion and the udev rule that gives group quorl the devices.
#
# Nothing here depends on the prefix chosen at configure time, so
# `cmake --install BUILD --prefix DIR` (what `make install PREFIX=DIR` runs)
# may pick another one.
# The library and its pkg-config file go to the multiarch directory where
# there is one, whatever the prefix: Debian's pkg-config searches
# /usr/local/lib/<triplet>/pkgconfig too, and a package needs it.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CMAKE_INSTALL_LIBDIR)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)

# The version of the command, library and packages: the module's own.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/driver/uapi/quorl.h _quorl_version_line
  REGEX "^#define PPM_DRIVER_VERSION ")
string(REGEX REPLACE ".*\"([0-9]+\\.[0-9]+\\.[0-9]+).*" "\\1" QUORL_VERSION "${_quorl_version_line}")

install(TARGETS quorl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS quorl_capture ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The headers a client includes, as "src dest" pairs under include/quorl:
# the library's, the module's boundary header (the one plain C header a
# client of the devices needs) and the event table the decoder reads.
set(QUORL_PUBLIC_HEADERS
  client/lib/abi.h .
  client/lib/capture.h .
  client/lib/selection.h .
  client/lib/loop.h .
  client/lib/options.h .
  client/lib/threads.h .
  client/lib/view.h .
  client/lib/launch.h .
  client/lib/decoder.h .
  client/lib/device.h .
  client/lib/ring_reader.h .
  driver/uapi/quorl.h uapi
  driver/tables/event_table.h tables)
while(QUORL_PUBLIC_HEADERS)
  list(POP_FRONT QUORL_PUBLIC_HEADERS _src _dest)
  install(FILES ${_src} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorl/${_dest})
endwhile()

# The pkg-config file finds its prefix from where it lies.
file(RELATIVE_PATH _pc_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
configure_file(dist/quorl.pc.in quorl.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quorl.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES dist/bash-completion/quorl DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES dist/zsh/_quorl DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
# udev reads rules under /usr/local/lib and /usr/lib alike.
install(FILES dist/60-quorl.rules DESTINATION lib/udev/rules.d)

# Man pages, from scdoc sources at build time.
set(QUORL_MANPAGES AUTO CACHE STRING "Build the man pages: ON, OFF or AUTO (when scdoc is found)")
if(NOT QUORL_MANPAGES STREQUAL "OFF")
  find_program(SCDOC scdoc)
  if(NOT SCDOC AND QUORL_MANPAGES STREQUAL "ON")
    message(FATAL_ERROR "scdoc not found: it turns man/*.scd into man pages")
  endif()
endif()
if(SCDOC)
  set(_man_outputs)
  foreach(_page quorl.1 quorl.4)
    string(REGEX REPLACE ".*\\." "" _section ${_page})
    set(_in ${CMAKE_CURRENT_SOURCE_DIR}/man/${_page}.scd)
    set(_out ${CMAKE_CURRENT_BINARY_DIR}/man/${_page})
    add_custom_command(OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
      COMMAND ${SCDOC} < ${_in} > ${_out}
      DEPENDS ${_in} VERBATIM)
    list(APPEND _man_outputs ${_out})
    install(FILES ${_out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section})
  endforeach()
  add_custom_target(quorl_man ALL DEPENDS ${_man_outputs})
else()
  message(STATUS "scdoc not found: no man pages")
endif()
