# Checks that PLUGIN exports the fifteen entry points and nothing else. For a Windows DLL (PE
# set) it also checks the export directory: the library's name, and ordinals numbered from 1
# in ascending order of the names, which puts the two constructor symbols last; and that it
# imports Qt Core (the DLL QT_DLL) and no C++ run-time DLL, so that its heap is msvcrt's, and
# of the MinGW run-time only the libgcc DLL that Qt Core imports, so that the process has one
# unwinder.
set(expected
    AddListOnceReadVar AddListReadVar AddListWriteVar ComCommunication DataCom
    FlashLocalRegister GetRegisterData PLCAddressChangeIntef QueryFinishFlag
    ReCreatReadVarList RegistCallBackFuncIntf SetComInfo SetRegisterData
    _ZN13Tesmora_SlaveC1Ev _ZN13Tesmora_SlaveC2Ev)

function(fail message)
    message(FATAL_ERROR "${PLUGIN}: ${message}")
endfunction()

if(PE)
    execute_process(COMMAND ${OBJDUMP} -p ${PLUGIN} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        fail("objdump failed")
    endif()
    if(NOT dump MATCHES "\nName[ \t]+[0-9a-f]+ Tesmora_Slave\\.dll\n")
        fail("the export directory does not name Tesmora_Slave.dll")
    endif()
    if(NOT dump MATCHES "\nOrdinal Base[ \t]+1\n")
        fail("ordinals do not start at 1")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
    list(TRANSFORM imports REPLACE "DLL Name: " "")
    list(SORT imports CASE INSENSITIVE)
    execute_process(COMMAND ${OBJDUMP} -p ${QT_DLL} OUTPUT_VARIABLE qt_dump RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        fail("objdump failed on ${QT_DLL}")
    endif()
    string(REGEX MATCH "DLL Name: (libgcc_s_[^\n]+)" _ "${qt_dump}")
    get_filename_component(qt_dll_name ${QT_DLL} NAME)
    set(allowed KERNEL32.dll msvcrt.dll ${qt_dll_name} ${CMAKE_MATCH_1})
    list(SORT allowed CASE INSENSITIVE)
    if(NOT imports STREQUAL allowed)
        fail("imports ${imports}, expected only ${allowed}")
    endif()
    string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" table "${dump}")
    string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
    set(symbols "")
    set(position 0)
    foreach(entry IN LISTS entries)
        string(REGEX MATCH "^\\[ *([0-9]+)\\] (.+)$" _ "${entry}")
        if(NOT CMAKE_MATCH_1 EQUAL position)
            fail("${CMAKE_MATCH_2} has ordinal index ${CMAKE_MATCH_1}, expected ${position}")
        endif()
        list(APPEND symbols "${CMAKE_MATCH_2}")
        math(EXPR position "${position} + 1")
    endforeach()
    # Exactly the expected names in exactly this order: ascending, constructors last.
    if(NOT symbols STREQUAL expected)
        fail("exports differ\n  expected: ${expected}\n  found:    ${symbols}")
    endif()
else()
    execute_process(COMMAND nm -D --defined-only --format=just-symbols ${PLUGIN}
                    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        fail("nm failed")
    endif()
    string(REGEX REPLACE "\n$" "" symbols "${symbols}")
    string(REPLACE "\n" ";" symbols "${symbols}")
    list(SORT symbols)
    if(NOT symbols STREQUAL expected)
        fail("exports differ\n  expected: ${expected}\n  found:    ${symbols}")
    endif()
endif()
list(LENGTH symbols count)
message(STATUS "${PLUGIN} exports exactly the ${count} entry points")
