# The release archives (cpack --preset windows-qt4, or windows-rig for both), one per component:
# - plugin: Tesmora_Slave.dll, the integrator's note and SHA256SUMS for the DLL, nothing else;
# - rig (with the rig built): tesmora-host.exe ready to run (cmake/RigPackage.cmake).
# Each archive's top folder is its own name: the components install into it.
set(TESMORA_PACKAGE_NAME "Tesmora_Slave-${PROJECT_VERSION}-win32-qt4")
set(CPACK_ARCHIVE_PLUGIN_FILE_NAME ${TESMORA_PACKAGE_NAME})
install(TARGETS Tesmora_Slave LIBRARY DESTINATION ${TESMORA_PACKAGE_NAME} COMPONENT plugin)
install(FILES docs/INTEGRATION.md DESTINATION ${TESMORA_PACKAGE_NAME} COMPONENT plugin)
# Written from the installed DLL, so it checks exactly the file in the archive.
install(CODE "set(tesmora_package ${TESMORA_PACKAGE_NAME})" COMPONENT plugin)
install(CODE [[
    set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${tesmora_package}")
    file(SHA256 "${dir}/Tesmora_Slave.dll" sum)
    file(WRITE "${dir}/SHA256SUMS" "${sum}  Tesmora_Slave.dll\n")
]] COMPONENT plugin)
if(TESMORA_BUILD_RIG)
    include(${CMAKE_CURRENT_LIST_DIR}/RigPackage.cmake)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
# No top folder from CPack: each component installs into its own (and with one component
# CPack makes one archive as a whole).
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# (include(CPack) leaves CPACK_PACKAGE_FILE_NAME set to the source archive's name.)
set(CPACK_PACKAGE_FILE_NAME ${TESMORA_PACKAGE_NAME})
include(CPack)
