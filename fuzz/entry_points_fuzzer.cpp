// Drives the entry points as a host could, in any order and with any bytes, and checks after
// every step that the plug-in did exactly what its command table allows: at most one reply,
// of the right form and value, and no write outside the command's own flag bytes and word.
//
// Input: a 19-byte set-up, then operations (an opcode byte and its operands):
//   set-up  byte 0: bit 0 flag area bound, bit 1 word area bound, bits 2-3 online switch
//                   (1, 0, 2, 255); bytes 1-6 alarm inputs 1, 2, 3, 6, 7, 8;
//                   bytes 7-18 words 0, 2, 4, 6, 21, 20 (little-endian)
//   op 0    DataCom, checked (operands: see checkedDataCom)
//   op 1    ComCommunication, twice
//   op 2    FlashLocalRegister again with fresh areas (operand: which areas), old ones freed
//   op 3    SetComInfo on a 72-byte record (operand bit 0: null instead)
//   op 4    ReCreatReadVarList (operand: entry count, whether a copy shares the list, null)
//   op 5    the fixed-result entry points
//   op 6    the host sets a flag byte: index, value
//   op 7    the host sets a word register: index, two value bytes
#include "checked_host.h"
#include "instance.h"

#include <cstring>

namespace {

void comCommunication()
{
    ComFrame *first = ComCommunication();
    check(ComCommunication() == first, "the reply stays where it is");
    check(slaveInstance.replyQueue.size() <= 1, "at most one reply queued");
}

void setComInfo(Input &in)
{
    if (in.byte() & 1) {
        SetComInfo(0);
        check(slaveInstance.comInfo == 0, "a null record is bound as null");
        return;
    }
    unsigned char *record = new unsigned char[72];
    std::memset(record, 0xAA, 72);
    SetComInfo(reinterpret_cast<ComInfo *>(record));
    for (int i = 0; i < 72; ++i) {
        unsigned char expected =
            0xAA; // infoWordA = 0 at 40, infoWordB = 1 at 52, infoWordC = 1 at 68
        if (i >= 40 && i < 44)
            expected = 0;
        if ((i >= 52 && i < 56) || (i >= 68 && i < 72))
            expected = i == 52 || i == 68 ? 1 : 0;
        check(record[i] == expected, "SetComInfo writes its three fields only");
    }
    check(slaveInstance.comInfo == reinterpret_cast<ComInfo *>(record),
          "SetComInfo binds the record");
    delete[] record; // never touched again by the plug-in
}

void reCreatReadVarList(Input &in)
{
    const std::uint8_t operand = in.byte();
    if (operand == 255) {
        check(ReCreatReadVarList(0) == 0, "a null list gives 0");
        return;
    }
    QList<ReadVarEntry> list;
    const int entries = operand % 4;
    for (int i = 0; i < entries; ++i) {
        ReadVarEntry entry = ReadVarEntry();
        entry.text2 = QString::number(i);
        list.append(entry);
    }
    const QList<ReadVarEntry> copy = operand & 4 ? list : QList<ReadVarEntry>();
    check(ReCreatReadVarList(&list) == (entries > 0 ? 1 : 0),
          "1 exactly when the list held entries");
    check(list.isEmpty(), "the list is left empty");
    if (operand & 4) {
        check(copy.size() == entries, "a sharing copy keeps its entries");
        for (int i = 0; i < entries; ++i)
            check(copy[i].text2 == QString::number(i), "a sharing copy keeps its strings");
    }
}

void fixedResults()
{
    check(AddListReadVar() == 0 && AddListWriteVar() == 0 && AddListOnceReadVar() == 0,
          "AddList* give 0");
    check(GetRegisterData() == 0 && SetRegisterData() == 0 && PLCAddressChangeIntef() == 0,
          "register transfers and address change give 0");
    check(QueryFinishFlag() == 1, "QueryFinishFlag gives 1");
    check(slaveInstance.readVarList.isEmpty() && slaveInstance.writeVarList.isEmpty() &&
              slaveInstance.onceReadVarList.isEmpty(),
          "the variable lists stay empty");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input in(data, size);
    Host host;
    const std::uint8_t setup = in.byte();
    static const std::uint8_t online[4] = {1, 0, 2, 255};
    host.flagContent[100] = online[setup >> 2 & 3];
    for (int input : {1, 2, 3, 6, 7, 8}) // the alarm inputs
        host.flagContent[static_cast<std::size_t>(input)] = in.byte();
    for (int word : {0, 2, 4, 6, 21, 20})
        host.wordContent[static_cast<std::size_t>(word)] = in.word();
    host.bind(setup & 1, setup & 2);

    while (!in.empty()) {
        switch (in.byte() % 8) {
        case 0:
            checkedDataCom(in, host);
            break;
        case 1:
            comCommunication();
            break;
        case 2: {
            const std::uint8_t which = in.byte();
            host.bind(!(which & 1), !(which & 2));
            break;
        }
        case 3:
            setComInfo(in);
            break;
        case 4:
            reCreatReadVarList(in);
            break;
        case 5:
            fixedResults();
            break;
        case 6: {
            const int index = in.byte() % Host::FlagCount;
            const std::uint8_t value = in.byte();
            if (host.flags)
                host.flags[index] = value;
            break;
        }
        case 7: {
            const int index = in.byte() % Host::WordCount;
            const std::uint16_t value = in.word();
            if (host.words)
                host.words[index] = value;
            break;
        }
        }
    }
    DataCom(0, 0); // nothing queued between inputs
    return 0;
}
