# The rig's release archive for Windows: tesmora-host.exe with the production DLL beside it, the
# DLLs both import (Qt Core and the MinGW run-time), their licences, the example scenarios, the
# reference pages with the Windows quick start (docs/WINDOWS.md), the Python client's wheel and
# the example suite it runs. Unpacked anywhere, tesmora-host.exe runs as it is, and every link
# between the pages resolves inside the archive.
include(${CMAKE_CURRENT_LIST_DIR}/UserDocs.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/PythonWheel.cmake)
set(TESMORA_RIG_PACKAGE_NAME "tesmora-host-${PROJECT_VERSION}-win32")
set(CPACK_ARCHIVE_RIG_FILE_NAME ${TESMORA_RIG_PACKAGE_NAME})

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                OUTPUT_VARIABLE tesmora_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(tesmora_gcc_runtime "${tesmora_libgcc}" DIRECTORY)
# Qt Core imports libgcc and libstdc++ (so does the executable); libstdc++ imports winpthread.
set(TESMORA_RIG_RUNTIME_DLLS ${TESMORA_QT_DLL} ${tesmora_gcc_runtime}/libgcc_s_dw2-1.dll
    ${tesmora_gcc_runtime}/libstdc++-6.dll /usr/${tesmora_mingw}/lib/libwinpthread-1.dll)
foreach(dll IN LISTS TESMORA_RIG_RUNTIME_DLLS)
    if(NOT EXISTS ${dll})
        message(FATAL_ERROR "${dll}, which tesmora-host.exe needs, is missing")
    endif()
endforeach()

# The run-time DLLs as shipped: stripped of their debugging information (libstdc++ from 21 MB).
set(stripped_folder ${PROJECT_BINARY_DIR}/stripped-runtime)
set(stripped_dlls)
foreach(dll IN LISTS TESMORA_RIG_RUNTIME_DLLS)
    get_filename_component(name ${dll} NAME)
    add_custom_command(OUTPUT ${stripped_folder}/${name}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${stripped_folder}
        COMMAND ${CMAKE_STRIP} --strip-debug -o ${stripped_folder}/${name} ${dll}
        DEPENDS ${dll} VERBATIM)
    list(APPEND stripped_dlls ${stripped_folder}/${name})
endforeach()
add_custom_target(tesmora_stripped_runtime ALL DEPENDS ${stripped_dlls})

set(top ${TESMORA_RIG_PACKAGE_NAME})
install(TARGETS tesmora-host Tesmora_Slave RUNTIME DESTINATION ${top} COMPONENT rig
        LIBRARY DESTINATION ${top} COMPONENT rig)
install(FILES ${stripped_dlls} LICENSE DESTINATION ${top} COMPONENT rig)
install(DIRECTORY scenarios/ DESTINATION ${top}/scenarios COMPONENT rig
        FILES_MATCHING PATTERN "*.yaml")
tesmora_install_user_docs(${top} rig)
# The archive's own first page, in place of the repository's README (installed after it, so it
# is the one left): the same heading for the pages that link to "Test your master".
install(FILES packaging/windows/README.md DESTINATION ${top} COMPONENT rig)
install(FILES ${TESMORA_WHEEL} DESTINATION ${top}/python COMPONENT rig)
install(DIRECTORY examples/ DESTINATION ${top}/examples COMPONENT rig)
# Each licence as its project ships it (Debian's copyright files for the MinGW run-time and the
# header-only and static libraries compiled in).
install(FILES third_party/LICENSE.LGPLv21 third_party/LGPL_EXCEPTION.txt
        DESTINATION ${top}/licenses/qt COMPONENT rig)
foreach(package gcc-mingw-w64-base mingw-w64-common libyaml-cpp-dev libboost1.81-dev libcli11-dev)
    install(FILES /usr/share/doc/${package}/copyright DESTINATION ${top}/licenses
            RENAME ${package}.copyright COMPONENT rig)
endforeach()
