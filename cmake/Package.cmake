# The release archive of the production DLL (cpack --preset windows-qt4): Tesmora_Slave.dll,
# the integrator's note and SHA256SUMS for the DLL, nothing else.
install(TARGETS Tesmora_Slave LIBRARY DESTINATION .)
install(FILES docs/INTEGRATION.md DESTINATION .)
# Written from the installed DLL, so it checks exactly the file in the archive.
install(CODE [[
    set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    file(SHA256 "${dir}/Tesmora_Slave.dll" sum)
    file(WRITE "${dir}/SHA256SUMS" "${sum}  Tesmora_Slave.dll\n")
]])
set(CPACK_GENERATOR ZIP)
# (include(CPack) leaves CPACK_PACKAGE_FILE_NAME set to the source archive's name.)
set(TESMORA_PACKAGE_NAME "Tesmora_Slave-${PROJECT_VERSION}-win32-qt4")
set(CPACK_PACKAGE_FILE_NAME ${TESMORA_PACKAGE_NAME})
include(CPack)
