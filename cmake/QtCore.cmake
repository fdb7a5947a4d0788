# Qt Core for the plug-in, as the interface target tesmora::qtcore. Qt 5 Core by default;
# -DTESMORA_QT4=ON selects Qt 4.8's QtCore: the one scripts/build-qt4 builds for this target
# (qt4-x86_64, qt4-i386 or qt4-win32 in ${TESMORA_CACHE:-~/.cache/tesmora}), or the host's
# SDK given by QT_QMAKE_EXECUTABLE. A Windows build against Qt 5 takes the Qt Core that
# scripts/build-windows-qt cross-builds (qt5-win32 in the same cache), unless Qt5Core_DIR is given.
add_library(tesmora_qtcore INTERFACE)
add_library(tesmora::qtcore ALIAS tesmora_qtcore)
if(DEFINED ENV{TESMORA_CACHE})
    set(tesmora_cache "$ENV{TESMORA_CACHE}")
else()
    set(tesmora_cache "$ENV{HOME}/.cache/tesmora")
endif()
if(TESMORA_QT4)
    if(WIN32)
        set(tesmora_qt4_target win32)
    elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(tesmora_qt4_target i386)
    else()
        set(tesmora_qt4_target x86_64)
    endif()
    # The cache's qmake follows TESMORA_CACHE until another qmake is given.
    set(tesmora_qt4_qmake "${tesmora_cache}/qt4-${tesmora_qt4_target}/bin/qmake")
    if(NOT QT_QMAKE_EXECUTABLE OR QT_QMAKE_EXECUTABLE STREQUAL TESMORA_QT4_CACHE_QMAKE)
        set(QT_QMAKE_EXECUTABLE "${tesmora_qt4_qmake}"
            CACHE FILEPATH "qmake of the Qt 4.8 to build against" FORCE)
    endif()
    set(TESMORA_QT4_CACHE_QMAKE "${tesmora_qt4_qmake}" CACHE INTERNAL "")
    if(CMAKE_CROSSCOMPILING)
        # FindQt4 looks for the library and headers under the toolchain's find root only.
        get_filename_component(tesmora_qt4_prefix "${QT_QMAKE_EXECUTABLE}" DIRECTORY)
        get_filename_component(tesmora_qt4_prefix "${tesmora_qt4_prefix}" DIRECTORY)
        list(APPEND CMAKE_FIND_ROOT_PATH "${tesmora_qt4_prefix}")
    endif()
    find_package(Qt4 4.8 REQUIRED COMPONENTS QtCore)
    set(TESMORA_QTCORE_TARGET Qt4::QtCore)
else()
    if(WIN32 AND NOT Qt5Core_DIR)
        set(Qt5Core_DIR "${tesmora_cache}/qt5-win32/lib/cmake/Qt5Core")
    endif()
    find_package(Qt5Core 5.15 REQUIRED)
    set(TESMORA_QTCORE_TARGET Qt5::Core)
endif()
target_link_libraries(tesmora_qtcore INTERFACE ${TESMORA_QTCORE_TARGET})
# Only the API that Qt 4.8 and Qt 5.15 share.
target_compile_definitions(tesmora_qtcore INTERFACE QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII
                                                    QT_NO_CAST_TO_ASCII)

# TESMORA_QT_DLL: the Qt Core DLL that Windows programs load. Qt 4's target names the import
# library; the DLL is the one that library names, in Qt's bin folder.
if(WIN32)
    if(TESMORA_QT4)
        execute_process(COMMAND ${CMAKE_DLLTOOL} --identify ${QT_QTCORE_LIBRARY_RELEASE}
                        OUTPUT_VARIABLE tesmora_qt_dll_name OUTPUT_STRIP_TRAILING_WHITESPACE
                        COMMAND_ERROR_IS_FATAL ANY)
        set(TESMORA_QT_DLL "${QT_BINARY_DIR}/${tesmora_qt_dll_name}")
        if(NOT EXISTS "${TESMORA_QT_DLL}")
            message(FATAL_ERROR
                    "${QT_QTCORE_LIBRARY_RELEASE} names ${TESMORA_QT_DLL}, which is missing")
        endif()
    else()
        get_target_property(TESMORA_QT_DLL ${TESMORA_QTCORE_TARGET} LOCATION)
    endif()
endif()
