# The Debian package (cpack --preset release): tesmora-host_VERSION_amd64.deb with what
# cmake/Install.cmake installs under /usr, its Depends computed from the binaries by
# dpkg-shlibdeps, stripped, and the copyright file and changelog where Debian keeps them.
set(tesmora_deb ${PROJECT_SOURCE_DIR}/packaging/deb)

# The changelog's newest entry is this version: the package's version has one source.
file(STRINGS ${tesmora_deb}/changelog tesmora_changelog_head LIMIT_COUNT 1)
if(NOT tesmora_changelog_head MATCHES "^tesmora-host \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/deb/changelog starts \"${tesmora_changelog_head}\", not an "
                        "entry for ${PROJECT_VERSION}")
endif()
file(STRINGS ${tesmora_deb}/changelog tesmora_maintainer REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- ([^>]*>).*" "\\1" tesmora_maintainer "${tesmora_maintainer}")

set(tesmora_changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${tesmora_changelog}
    COMMAND ${TESMORA_GZIP} -9nc ${tesmora_deb}/changelog > ${tesmora_changelog}
    DEPENDS ${tesmora_deb}/changelog
    COMMENT "Compressing the Debian changelog")
add_custom_target(tesmora-host-changelog ALL DEPENDS ${tesmora_changelog})
install(FILES ${tesmora_changelog} ${tesmora_deb}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT rig)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tesmora-host)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${tesmora_maintainer}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test rig for masters of the Tesmora temperature controller")
# (lines of at most 80 columns, as Debian's tools show them)
set(CPACK_PACKAGE_DESCRIPTION
    "tesmora-host loads the Tesmora_Slave plug-in as its host runtime does and
serves the emulated temperature-control instrument on a pseudo-terminal, a
serial port or a TCP line, with a plant behind it, line faults on demand, a
virtual clock, scenarios, recordings and a live dashboard, so that a master
program can be tested against the instrument.")
include(CPack)
