# Qt Core for the plug-in, as the interface target tesmora::qtcore. Qt 5 Core here; the
# production build selects the host's Qt 4.8 SDK with -DTESMORA_QT4=ON.
add_library(tesmora_qtcore INTERFACE)
add_library(tesmora::qtcore ALIAS tesmora_qtcore)
if(TESMORA_QT4)
    find_package(Qt4 4.8 REQUIRED COMPONENTS QtCore)
    set(TESMORA_QTCORE_TARGET Qt4::QtCore)
else()
    find_package(Qt5Core 5.15 REQUIRED)
    set(TESMORA_QTCORE_TARGET Qt5::Core)
endif()
target_link_libraries(tesmora_qtcore INTERFACE ${TESMORA_QTCORE_TARGET})
# Only the API that Qt 4.8 and Qt 5.15 share.
target_compile_definitions(tesmora_qtcore INTERFACE QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII
                                                    QT_NO_CAST_TO_ASCII)
