# cmake --install (and the Debian package, cmake/DebianPackage.cmake): tesmora-host in bin/,
# the plug-in in lib/tesmora-host/ where tesmora-host finds it relative to itself, the example
# scenarios, the reference pages with the example master, and the man page.
include(${CMAKE_CURRENT_LIST_DIR}/UserDocs.cmake)

install(TARGETS tesmora-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT rig)
install(TARGETS Tesmora_Slave LIBRARY DESTINATION ${TESMORA_INSTALL_PLUGINDIR} COMPONENT rig)
install(DIRECTORY scenarios/ DESTINATION ${TESMORA_INSTALL_SCENARIODIR}
        COMPONENT rig FILES_MATCHING PATTERN "*.yaml")
tesmora_install_user_docs(${CMAKE_INSTALL_DOCDIR} rig)
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT rig)

# The man page is the built tesmora-host's own --help and --version, so it cannot drift from
# the option table. Compressed as Debian ships man pages (no name or time stamp in the gzip).
find_program(TESMORA_HELP2MAN help2man)
find_program(TESMORA_GZIP gzip REQUIRED)
if(NOT TESMORA_HELP2MAN)
    message(FATAL_ERROR "the man page needs help2man (scripts/setup installs it)")
endif()
set(manpage ${PROJECT_BINARY_DIR}/tesmora-host.1)
# FILES and SEE ALSO: what is installed beside tesmora-host, from the lists installed above.
file(GLOB tesmora_scenarios RELATIVE ${PROJECT_SOURCE_DIR}/scenarios CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/scenarios/*.yaml)
list(JOIN tesmora_scenarios ", " tesmora_scenario_names)
set(tesmora_doc_pages ${TESMORA_USER_DOCS})
list(FILTER tesmora_doc_pages INCLUDE REGEX "\\.md$")
list(JOIN tesmora_doc_pages ", " tesmora_doc_pages)
set(manpage_sections ${PROJECT_BINARY_DIR}/tesmora-host.h2m)
file(CONFIGURE OUTPUT ${manpage_sections} @ONLY CONTENT [=[
[FILES]
Under the install prefix (/usr for the Debian package; an installed tree may be moved):
.TP
.I @CMAKE_INSTALL_DATADIR@/tesmora-host/scenarios/
the example scenarios (@tesmora_scenario_names@), which
.B \-\-scenario
finds by name: \fB\-\-scenario warm\-up\fR.
.TP
.I @CMAKE_INSTALL_DOCDIR@/
the pages, the README among them: @tesmora_doc_pages@.
.TP
.I @CMAKE_INSTALL_DOCDIR@/examples/
a sample master, its pytest suite and its scenario.
.TP
.I @TESMORA_INSTALL_PLUGINDIR@/Tesmora_Slave.so
the plug-in tesmora-host loads unless \fB\-\-plugin\fR names another.
[SEE ALSO]
The README (@CMAKE_INSTALL_DOCDIR@/README.md) and
.I @CMAKE_INSTALL_DOCDIR@/docs/rig.md
for the rig, docs/options.md for every option, docs/control.md for the control commands and
docs/plugin.md for the instrument's commands and replies; python/README.md for the Python client
tesmora_rig and its pytest plugin.
.BR pytest (1)
]=])
add_custom_command(OUTPUT ${manpage}.gz
    COMMAND ${TESMORA_HELP2MAN} --no-info --section=1 --output=${manpage}
            "--name=test rig serving the emulated Tesmora temperature-control instrument"
            --include=${manpage_sections} $<TARGET_FILE:tesmora-host>
    COMMAND ${TESMORA_GZIP} -9nf ${manpage}
    DEPENDS tesmora-host ${manpage_sections}
    COMMENT "Writing the man page from tesmora-host --help"
    VERBATIM)
add_custom_target(tesmora-host-manpage ALL DEPENDS ${manpage}.gz)
install(FILES ${manpage}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT rig)
