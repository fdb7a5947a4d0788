// The plug-in's boundary: the instance class and the fifteen exported entry points.
//
// The host loads the library, binds its register image with FlashLocalRegister, and for each
// received chunk calls DataCom, then ComCommunication, transmitting the first `length` bytes
// of any reply returned. Every entry point is cdecl and runs on the host's calling thread, one
// at a time. What an entry point returns stays owned by the plug-in.
#ifndef TESMORA_SLAVE_H
#define TESMORA_SLAVE_H

#include "host_records.h"
#include "tesmora_export.h"

#include <QList>

#include <cstdint>

// The library holds exactly one instance, constructed when the library is loaded and destroyed
// when it is unloaded; no entry point takes an instance handle.
class Tesmora_Slave
{
public:
    // Makes the four lists empty and the strings of `result` null. It leaves `comInfo` and the
    // words of `result` as the storage held them. An instance constructed in a caller's own
    // storage is the caller's, not the library's.
    TESMORA_API Tesmora_Slave() TESMORA_CDECL;

    ComInfo *comInfo;                 // host-owned, bound by SetComInfo; never read
    QList<VarRecord> readVarList;     // always empty
    QList<VarRecord> writeVarList;    // always empty
    QList<VarRecord> onceReadVarList; // always empty
    QList<ComFrame> replyQueue;       // at most one reply, valid until the next DataCom
    VarRecord result;                 // DataCom returns its address; only frameHandled is set
};

static_assert(sizeof(void *) != 4 || sizeof(Tesmora_Slave) == 80,
              "Tesmora_Slave must measure 80 bytes");
static_assert(sizeof(void *) != 4 || offsetof(Tesmora_Slave, result) == 20,
              "Tesmora_Slave::result must lie at byte 20");

extern "C" {

// Takes in one received chunk: `received` holds the bytes, `receivedCount` how many of them
// the host counts. Returns the instance's `result`, the same address on every call; its
// frameHandled is 1 when the chunk was a complete command line, else 0.
TESMORA_API VarRecord *DataCom(const QByteArray *received, std::int32_t receivedCount);

// The pending reply, or null. It stays queued, and valid, until the next DataCom call.
TESMORA_API ComFrame *ComCommunication();

// Binds the host's register image: flag bytes (at least 101) and 16-bit word registers (at
// least 22). The host keeps ownership; the plug-in works in the areas in place.
TESMORA_API void FlashLocalRegister(std::uint8_t *flagBytes, std::uint16_t *wordRegisters,
                                    std::int32_t unused);

// Binds the host's settings record and writes infoWordB = 1, infoWordA = 0, infoWordC = 1.
TESMORA_API void SetComInfo(ComInfo *comInfo);

// Stores the two values; the plug-in never reads or calls them.
TESMORA_API void RegistCallBackFuncIntf(void *callBack1, void *callBack2);

// Empties a host-owned list. Returns 1 when it held entries, else 0.
TESMORA_API std::int32_t ReCreatReadVarList(QList<ReadVarEntry> *list);

// Fixed answers; they read no argument and change nothing.
TESMORA_API std::int32_t AddListReadVar();
TESMORA_API std::int32_t AddListWriteVar();
TESMORA_API std::int32_t AddListOnceReadVar();
TESMORA_API std::int32_t GetRegisterData();
TESMORA_API std::int32_t SetRegisterData();
TESMORA_API std::int32_t PLCAddressChangeIntef();
TESMORA_API std::int32_t QueryFinishFlag(); // always 1
}

#endif
