# Compares the dynamic symbols that PLUGIN defines with the fifteen entry points.
set(expected
    AddListOnceReadVar AddListReadVar AddListWriteVar ComCommunication DataCom
    FlashLocalRegister GetRegisterData PLCAddressChangeIntef QueryFinishFlag
    ReCreatReadVarList RegistCallBackFuncIntf SetComInfo SetRegisterData
    _ZN13Tesmora_SlaveC1Ev _ZN13Tesmora_SlaveC2Ev)

execute_process(COMMAND nm -D --defined-only --format=just-symbols ${PLUGIN}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${PLUGIN}")
endif()
string(REGEX REPLACE "\n$" "" symbols "${symbols}")
string(REPLACE "\n" ";" symbols "${symbols}")
list(SORT symbols)
list(SORT expected)
if(NOT symbols STREQUAL expected)
    message(FATAL_ERROR "exports differ\n  expected: ${expected}\n  found:    ${symbols}")
endif()
list(LENGTH symbols count)
message(STATUS "${PLUGIN} exports exactly the ${count} entry points")
