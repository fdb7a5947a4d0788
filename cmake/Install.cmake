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
add_custom_command(OUTPUT ${manpage}.gz
    COMMAND ${TESMORA_HELP2MAN} --no-info --section=1 --output=${manpage}
            "--name=test rig serving the emulated Tesmora temperature-control instrument"
            $<TARGET_FILE:tesmora-host>
    COMMAND ${TESMORA_GZIP} -9nf ${manpage}
    DEPENDS tesmora-host
    COMMENT "Writing the man page from tesmora-host --help"
    VERBATIM)
add_custom_target(tesmora-host-manpage ALL DEPENDS ${manpage}.gz)
install(FILES ${manpage}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT rig)
