# ev40sim installed like any other command-line tool (`cmake --install`, `make install`) and its
# Debian package (`make deb`, CPack). The layout under the prefix:
#
#   bin/ev40sim
#   share/ev40sim/cajas.elf, cajas.bin       the product, found there by ev40sim itself
#   share/ev40sim/assets/                    manifest.txt and the files it lists
#   share/ev40sim/scenarios/                 the scenario files of scenarios/
#   share/ev40sim/board/                     OpenOCD's configuration and the GDB load script
#   share/man/man1/ev40sim.1.gz, man5/ev40sim-events.5.gz, man5/ev40sim-scenario.5.gz
#   share/bash-completion/completions/ev40sim
#   share/doc/ev40sim/                       README, docs/, copyright, changelog
#
# The manual pages and the completion are made by tools/packaging/docgen.py from ev40sim's own
# --help texts and docs/, so what they list is what the program does.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(GZIP gzip REQUIRED)

set(EV40_DOCGEN ${CMAKE_SOURCE_DIR}/tools/packaging/docgen.py)
set(EV40_GEN ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${EV40_GEN})

# gzip -n: no name or time in the header, so the same page gives the same bytes.
function(ev40_manpage page)
  cmake_parse_arguments(ARG "" "" "COMMAND;DEPENDS" ${ARGN})
  add_custom_command(OUTPUT ${EV40_GEN}/${page}.gz
    COMMAND ${ARG_COMMAND}
    COMMAND ${GZIP} -9nf ${EV40_GEN}/${page}
    DEPENDS ${EV40_DOCGEN} ${ARG_DEPENDS}
    COMMENT "Making the manual page ${page}" VERBATIM)
  set_property(GLOBAL APPEND PROPERTY EV40_MANPAGES ${EV40_GEN}/${page}.gz)
endfunction()

ev40_manpage(ev40sim.1
  COMMAND ${Python3_EXECUTABLE} ${EV40_DOCGEN} man1 $<TARGET_FILE:ev40sim>
          ${CMAKE_SOURCE_DIR}/docs/man/ev40sim.1.in ${EV40_GEN}/ev40sim.1
  DEPENDS ev40sim ${CMAKE_SOURCE_DIR}/docs/man/ev40sim.1.in)
# A section 5 page for each document that exists (the scenario format comes with `ev40sim test`).
foreach(pair "ev40sim-events:events.md" "ev40sim-scenario:scenarios.md" "ev40sim-control:control.md")
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 name)
  list(GET pair 1 doc)
  if(EXISTS ${CMAKE_SOURCE_DIR}/docs/${doc})
    ev40_manpage(${name}.5
      COMMAND ${Python3_EXECUTABLE} ${EV40_DOCGEN} man5 ${name} ${CMAKE_SOURCE_DIR}/docs/${doc}
              ${EV40_GEN}/${name}.5 "ev40sim(1)"
      DEPENDS ${CMAKE_SOURCE_DIR}/docs/${doc})
  endif()
endforeach()
get_property(EV40_MANPAGES GLOBAL PROPERTY EV40_MANPAGES)

add_custom_command(OUTPUT ${EV40_GEN}/ev40sim.bash
  COMMAND ${Python3_EXECUTABLE} ${EV40_DOCGEN} completion $<TARGET_FILE:ev40sim>
          ${CMAKE_SOURCE_DIR}/sim/host/vcd.cpp ${CMAKE_SOURCE_DIR}/tools/packaging/ev40sim.bash.in
          ${EV40_GEN}/ev40sim.bash
  DEPENDS ev40sim ${EV40_DOCGEN} ${CMAKE_SOURCE_DIR}/sim/host/vcd.cpp
          ${CMAKE_SOURCE_DIR}/tools/packaging/ev40sim.bash.in
  COMMENT "Making the bash completion" VERBATIM)

# The Debian changelog's newest entry names the version being packaged: a version bumped in one
# place and not the other stops the configuration.
set(EV40_CHANGELOG ${CMAKE_SOURCE_DIR}/tools/packaging/changelog)
file(STRINGS ${EV40_CHANGELOG} EV40_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT EV40_CHANGELOG_TOP MATCHES "^ev40sim \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "${EV40_CHANGELOG}: the newest entry is not version ${PROJECT_VERSION}: "
                      "'${EV40_CHANGELOG_TOP}'")
endif()
add_custom_command(OUTPUT ${EV40_GEN}/changelog.gz
  COMMAND ${GZIP} -9nc ${EV40_CHANGELOG} > ${EV40_GEN}/changelog.gz
  DEPENDS ${EV40_CHANGELOG}
  COMMENT "Compressing the changelog")

add_custom_target(packaging_docs ALL
  DEPENDS ${EV40_MANPAGES} ${EV40_GEN}/ev40sim.bash ${EV40_GEN}/changelog.gz)

# ---- What is installed ----
include(GNUInstallDirs)
set(EV40_SHARE ${CMAKE_INSTALL_DATADIR}/ev40sim)
set(EV40_DOC ${CMAKE_INSTALL_DATADIR}/doc/ev40sim)

install(TARGETS ev40sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/firmware/cajas.elf ${CMAKE_BINARY_DIR}/firmware/cajas.bin
        DESTINATION ${EV40_SHARE})
# The assets are the files the manifest lists (the build's folder holds more than those).
install(CODE "set(EV40_ASSETS_FROM \"${CMAKE_BINARY_DIR}/assets\")
  set(EV40_ASSETS_TO \"\${CMAKE_INSTALL_PREFIX}/${EV40_SHARE}/assets\")"
  SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_assets.cmake)
# Read when installing, so scenario files added since the configuration are installed too.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/scenarios/ DESTINATION ${EV40_SHARE}/scenarios OPTIONAL)
install(FILES ${CMAKE_SOURCE_DIR}/tools/board/s3cev40.cfg ${CMAKE_SOURCE_DIR}/tools/board/board-load.gdb
        DESTINATION ${EV40_SHARE}/board)

foreach(page ${EV40_MANPAGES})
  string(REGEX MATCH "[0-9]\\.gz$" section ${page})
  string(SUBSTRING ${section} 0 1 section)
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
install(FILES ${EV40_GEN}/ev40sim.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME ev40sim)

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/tools/packaging/copyright DESTINATION ${EV40_DOC})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${EV40_DOC}
        FILES_MATCHING PATTERN "*.md" PATTERN "man" EXCLUDE)
# Debian's own files: only in the package (CPack installs this component too).
install(FILES ${EV40_GEN}/changelog.gz DESTINATION ${EV40_DOC} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/tools/packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ev40sim COMPONENT debian EXCLUDE_FROM_ALL)

# ---- The Debian package: build/ev40sim_VERSION_ARCH.deb ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ev40sim)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "ev40 maintainers <maintainers@users.noreply.c-seed-5e24748c.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "simulated S3CEV40 ARM7TDMI board with a checkout-queue manager")
set(CPACK_PACKAGE_DESCRIPTION
"ev40sim simulates the Embest S3CEV40 evaluation board: an ARM7TDMI core, the
Samsung S3C44B0X's devices, the board's LCD, seven-segment display, LEDs,
keypad and sound codec, and a boot ROM of its own. It runs ARM images built
for the real board, unchanged and deterministically, shows the board in the
terminal or in a web browser, or writes what it did as files (event log,
pictures, sound, signal traces). It serves GDB's remote protocol and answers
ARM semihosting.

The package includes a supermarket checkout-queue manager built for the
board, with its pictures and recordings, and the files that load it onto a
real board through OpenOCD.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gdb-multiarch, openocd, gtkwave, picocom")
set(CPACK_STRIP_FILES ON)
# One package of both components: the program and Debian's own files.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian)
include(CPack)
