# tesmora_link_mingw_runtime(TARGET): how a DLL of the project links the MinGW run-time.
#
# libstdc++ and winpthread go into the DLL, so that no libstdc++-6.dll of another version is
# picked up from the host's folder. Its operator new and delete call malloc and free of
# msvcrt.dll, the C run-time whose heap the host and Qt Core use too.
#
# libgcc stays the shared libgcc_s_dw2-1.dll that Qt Core imports, so it is in the process
# anyway. 32-bit MinGW unwinds with dwarf-2 tables that each DLL registers with the first
# libgcc it finds loaded: beside a static copy of libgcc, every exception, thrown in the DLL
# or in Qt Core under it, would end in terminate (GCC bug 105507; tests/runtime_test).
function(tesmora_link_mingw_runtime target)
    target_link_options(${target} PRIVATE -shared-libgcc -static-libstdc++)
    # After the libraries that need them, before the compiler's own dynamic ones.
    target_link_libraries(${target} PRIVATE -Wl,-Bstatic stdc++ winpthread -Wl,-Bdynamic)
endfunction()
