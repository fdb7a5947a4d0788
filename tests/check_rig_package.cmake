# Checks the rig's release archive (NAME.zip, made by the package test's cpack run in WORK):
# exactly the files a Windows user needs (WHEEL: the client's wheel's name), the executable and
# DLL those built, and - unpacked
# into a folder of its own and run under wine with no search path but its own folder - a
# console session that gives the committed transcript.
function(fail message)
    message(FATAL_ERROR "${NAME}.zip: ${message}")
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/release_archive.cmake)
set(archive ${WORK}/${NAME}.zip)
if(NOT EXISTS ${archive})
    make_archives()
endif()
unpack_archive(${WORK}/unpacked-rig files)
list(TRANSFORM files REPLACE "^${NAME}/" "")
file(GLOB scenarios RELATIVE ${SOURCE}/scenarios ${SOURCE}/scenarios/*.yaml)
list(TRANSFORM scenarios PREPEND scenarios/)
file(GLOB examples RELATIVE ${SOURCE} ${SOURCE}/examples/*)
include(${SOURCE}/cmake/UserDocs.cmake)
set(expected LICENSE QtCore4.dll README.md Tesmora_Slave.dll libgcc_s_dw2-1.dll libstdc++-6.dll
    libwinpthread-1.dll licenses/gcc-mingw-w64-base.copyright licenses/libboost1.81-dev.copyright
    licenses/libcli11-dev.copyright licenses/libyaml-cpp-dev.copyright
    licenses/mingw-w64-common.copyright licenses/qt/LGPL_EXCEPTION.txt
    licenses/qt/LICENSE.LGPLv21 ${scenarios} ${examples} ${TESMORA_USER_DOCS}
    python/${WHEEL} tesmora-host.exe)
# The user docs' README.md is the archive's own there.
list(REMOVE_DUPLICATES expected)
list(SORT expected)
if(NOT files STREQUAL expected)
    fail("holds ${files}, expected ${expected}")
endif()

set(top ${WORK}/unpacked-rig/${NAME})
# The run-time DLLs as shipped carry no debugging sections (libstdc++ would be 21 MB).
foreach(dll IN ITEMS QtCore4.dll libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
    file(STRINGS ${top}/${dll} debugging REGEX "^\\.debug_info$" LIMIT_COUNT 1)
    if(debugging)
        fail("${dll} carries debugging information")
    endif()
endforeach()
foreach(built IN ITEMS ${HOST} ${PLUGIN})
    get_filename_component(file ${built} NAME)
    file(SHA256 ${built} built_sum)
    file(SHA256 ${top}/${file} packaged_sum)
    if(NOT packaged_sum STREQUAL built_sum)
        fail("${file} is not the one built")
    endif()
endforeach()

# No WINEPATH: every DLL must come from the unpacked folder (a missing one is exit 53).
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${WINEPREFIX} WINEDEBUG=-all --unset=WINEPATH
            ${WINE} ${top}/tesmora-host.exe --word 2=253 --flag 7=1
    INPUT_FILE ${SESSION} OUTPUT_VARIABLE transcript ERROR_VARIABLE errors RESULT_VARIABLE status
    WORKING_DIRECTORY ${top})
file(READ ${TRANSCRIPT} expected_transcript)
if(NOT status EQUAL 0 OR NOT transcript STREQUAL expected_transcript)
    fail("tesmora-host.exe, unpacked, exits ${status} with a transcript other than the committed "
         "one:\n${transcript}${errors}")
endif()
message(STATUS "${archive}: ${files}")
