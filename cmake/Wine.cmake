# Cross-built Windows programs run under wine: a wrapper, used as the crosscompiling emulator,
# gives them a fresh prefix under the build tree, quiet logging, and a DLL search path with
# Qt Core and the MinGW run-time.
find_program(TESMORA_WINE wine REQUIRED)
get_filename_component(tesmora_qt_bin "${TESMORA_QT_DLL}" DIRECTORY)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                OUTPUT_VARIABLE tesmora_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(tesmora_gcc_runtime "${tesmora_libgcc}" DIRECTORY)
set(TESMORA_WINEPATH "Z:${tesmora_qt_bin};Z:${tesmora_gcc_runtime};Z:/usr/i686-w64-mingw32/lib")
set(TESMORA_WINEPREFIX "${PROJECT_BINARY_DIR}/wineprefix")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${PROJECT_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)
