// The housekeeping entry points: binding host data and answering the host's fixed queries.
#include "instance.h"

namespace {

// Registered by the host and kept unchanged; the plug-in never reads or calls them.
void *callBackFunc1;
void *callBackFunc2;

} // namespace

void SetComInfo(ComInfo *comInfo)
{
    slaveInstance.comInfo = comInfo;
    if (!comInfo)
        return;
    comInfo->infoWordB = 1;
    comInfo->infoWordA = 0;
    comInfo->infoWordC = 1;
}

void RegistCallBackFuncIntf(void *callBack1, void *callBack2)
{
    callBackFunc1 = callBack1;
    callBackFunc2 = callBack2;
}

std::int32_t ReCreatReadVarList(QList<ReadVarEntry> *list)
{
    if (!list || list->isEmpty())
        return 0;
    // Drops the list's reference to its data; a copy that still shares it keeps its entries.
    list->clear();
    return 1;
}

std::int32_t AddListReadVar()
{
    return 0;
}
std::int32_t AddListWriteVar()
{
    return 0;
}
std::int32_t AddListOnceReadVar()
{
    return 0;
}
std::int32_t GetRegisterData()
{
    return 0;
}
std::int32_t SetRegisterData()
{
    return 0;
}
std::int32_t PLCAddressChangeIntef()
{
    return 0;
}
std::int32_t QueryFinishFlag()
{
    return 1;
}
