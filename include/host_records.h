// Records that the host and the plug-in exchange by pointer. The host fixes their layout:
// on its 32-bit process every field lies at the byte offset noted beside it, and the
// static_asserts at the end hold the compiler to that on any 32-bit build.
#ifndef TESMORA_HOST_RECORDS_H
#define TESMORA_HOST_RECORDS_H

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// A 32-bit field whose meaning belongs to the host: copied bit for bit, never interpreted.
typedef std::int32_t HostWord;

// One variable record of the host. The words are left uninitialised by construction (a record
// in zero-filled static storage starts at 0); the Qt members start null and are copied by
// implicit sharing, never duplicated.
struct VarRecord {
    HostWord leadWords[5];     // bytes 0-19
    std::int32_t frameHandled; // bytes 20-23: 1 after DataCom took a complete line, else 0
    QString text1;             // bytes 24-27
    QString text2;             // bytes 28-31
    HostWord midWords[6];      // bytes 32-55
    QByteArray blob;           // bytes 56-59
};

// One reply of the instrument. Owned by the plug-in's reply queue; the host reads it until its
// next DataCom call and copies `bytes` (a Qt copy, which shares the data) to keep it longer.
struct ComFrame {
    QByteArray bytes;      // bytes 0-3: exactly the bytes to transmit, line end included
    std::int32_t length;   // bytes 4-7: number of bytes to transmit, equal to bytes.size()
    HostWord headWords[3]; // bytes 8-19
    VarRecord var;         // bytes 20-79
    HostWord tailWords[3]; // bytes 80-91
};

// One entry of a host-made read-variable list. The plug-in never reads a field; it only
// releases entries of a list the host hands to ReCreatReadVarList.
struct ReadVarEntry {
    std::uint8_t byte1; // byte 0
    std::uint8_t byte2; // byte 1
    std::uint8_t byte3; // byte 2
    std::uint8_t byte4; // byte 3
    QString text1;      // bytes 4-7
    QString text2;      // bytes 8-11
    QString text3;      // bytes 12-15
    HostWord tailWord;  // bytes 16-19
};

// The host's communication-settings record. The host owns it and may make it longer than
// 72 bytes; the plug-in knows these three fields and touches no other byte.
struct ComInfo {
    std::uint8_t hostBytes0[40];
    std::int32_t infoWordA; // bytes 40-43: SetComInfo writes 0
    std::uint8_t hostBytes44[8];
    std::int32_t infoWordB; // bytes 52-55: SetComInfo writes 1
    std::uint8_t hostBytes56[12];
    std::int32_t infoWordC; // bytes 68-71: SetComInfo writes 1
};

// The layout of the host's 32-bit process. Other pointer widths keep field order and types.
#define TESMORA_HOST_OFFSET(type, field, offset)                                                   \
    static_assert(sizeof(void *) != 4 || offsetof(type, field) == (offset),                        \
                  #type "::" #field " must lie at byte " #offset)
#define TESMORA_HOST_SIZE(type, size)                                                              \
    static_assert(sizeof(void *) != 4 || sizeof(type) == (size), #type " must measure " #size)

TESMORA_HOST_SIZE(VarRecord, 60);
TESMORA_HOST_OFFSET(VarRecord, leadWords, 0);
TESMORA_HOST_OFFSET(VarRecord, frameHandled, 20);
TESMORA_HOST_OFFSET(VarRecord, text1, 24);
TESMORA_HOST_OFFSET(VarRecord, text2, 28);
TESMORA_HOST_OFFSET(VarRecord, midWords, 32);
TESMORA_HOST_OFFSET(VarRecord, blob, 56);

TESMORA_HOST_SIZE(ComFrame, 92);
TESMORA_HOST_OFFSET(ComFrame, bytes, 0);
TESMORA_HOST_OFFSET(ComFrame, length, 4);
TESMORA_HOST_OFFSET(ComFrame, headWords, 8);
TESMORA_HOST_OFFSET(ComFrame, var, 20);
TESMORA_HOST_OFFSET(ComFrame, var.frameHandled, 40);
TESMORA_HOST_OFFSET(ComFrame, var.text1, 44);
TESMORA_HOST_OFFSET(ComFrame, var.text2, 48);
TESMORA_HOST_OFFSET(ComFrame, var.blob, 76);
TESMORA_HOST_OFFSET(ComFrame, tailWords, 80);

TESMORA_HOST_SIZE(ReadVarEntry, 20);
TESMORA_HOST_OFFSET(ReadVarEntry, byte1, 0);
TESMORA_HOST_OFFSET(ReadVarEntry, byte2, 1);
TESMORA_HOST_OFFSET(ReadVarEntry, byte3, 2);
TESMORA_HOST_OFFSET(ReadVarEntry, byte4, 3);
TESMORA_HOST_OFFSET(ReadVarEntry, text1, 4);
TESMORA_HOST_OFFSET(ReadVarEntry, text2, 8);
TESMORA_HOST_OFFSET(ReadVarEntry, text3, 12);
TESMORA_HOST_OFFSET(ReadVarEntry, tailWord, 16);

static_assert(offsetof(ComInfo, infoWordA) == 40, "ComInfo::infoWordA must lie at byte 40");
static_assert(offsetof(ComInfo, infoWordB) == 52, "ComInfo::infoWordB must lie at byte 52");
static_assert(offsetof(ComInfo, infoWordC) == 68, "ComInfo::infoWordC must lie at byte 68");
static_assert(sizeof(ComInfo) == 72, "ComInfo reaches through byte 71");

#endif
