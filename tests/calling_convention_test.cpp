// On 32-bit x86 the host calls every entry point cdecl: it pushes the arguments and removes
// them itself. These calls are made by hand, so that a callee that removed its arguments
// (stdcall) or took `this` from ECX (thiscall) could not go unnoticed.
#include "support/plugin_test.h"

#if defined(__i386__)

#include <cstring>

namespace {

// Calls `entryPoint` with `first` and `second` pushed on a 16-byte aligned stack, ECX holding
// garbage, and returns how many of the eight argument bytes were still there afterwards.
unsigned argumentBytesLeftByCallee(void *entryPoint, std::uint32_t first, std::uint32_t second)
{
    // The assembly reads both words through EDI, which points at this array on entry.
    std::uint32_t arguments[2] = {first, second};
    std::uint32_t *cursor = arguments;
    unsigned left;
    // ESI keeps the old ESP. After aligning, 8 spare bytes plus two 4-byte pushes make 16, so the
    // call is made on an aligned stack. EDI holds ESP from before the pushes, and a callee has to
    // preserve EBX, ESI and EDI. EDI minus ESP afterwards is thus 8 for a cdecl callee and 0 for
    // one that removed both arguments. ESP is restored from ESI, so the test survives either
    // outcome.
    asm volatile("movl %%esp, %%esi\n\t"
                 "movl (%%edi), %%eax\n\t"
                 "movl 4(%%edi), %%edx\n\t"
                 "andl $-16, %%esp\n\t"
                 "subl $8, %%esp\n\t"
                 "movl %%esp, %%edi\n\t"
                 "pushl %%edx\n\t"
                 "pushl %%eax\n\t"
                 "movl $0xDEADBEEF, %%ecx\n\t"
                 "call *%%ebx\n\t"
                 "movl %%edi, %%ecx\n\t"
                 "subl %%esp, %%ecx\n\t"
                 "movl %%esi, %%esp\n\t"
                 : "=&c"(left), "+D"(cursor)
                 : "b"(entryPoint)
                 : "eax", "edx", "esi", "memory", "cc");
    return left;
}

// A function pointer cannot be static_cast to `void *`, so its bytes are copied. Both kinds of
// pointer are four bytes on this platform.
template <typename Function> void *address(Function function)
{
    void *pointer;
    std::memcpy(&pointer, &function, sizeof pointer);
    return pointer;
}

// Pointers are 32 bits wide here, so the narrowing loses nothing.
std::uint32_t word(const void *pointer)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

using CallingConvention = PluginTest;

// The calls run in table order, and that order matters: the image must be bound before DataCom
// handles RTV1, or there would be no reply to check at the end.
TEST_F(CallingConvention, EveryEntryPointLeavesItsArgumentsToTheCaller)
{
    HostImage image;
    image.words[2] = 253;
    const QByteArray line("RTV1\r\n");
    // Zeroed, so that the 1 found in it later can only have come from SetComInfo.
    unsigned char info[96] = {};
    QList<ReadVarEntry> list;

    // Entry points that take fewer than two arguments still get both words, with 1 and 2 as
    // fillers, so that the same 8 bytes are expected back from every one. DataCom's 6 is the size
    // of "RTV1\r\n".
    const struct {
        const char *name;
        void *entryPoint;
        std::uint32_t first;
        std::uint32_t second;
    } calls[] = {
        {"FlashLocalRegister",     address(api().flashLocalRegister),     word(image.flags.data()),
         word(image.words.data())                                                                    },
        {"DataCom",                address(api().dataCom),                word(&line),              6},
        {"ComCommunication",       address(api().comCommunication),       1,                        2},
        {"SetComInfo",             address(api().setComInfo),             word(info),               2},
        {"RegistCallBackFuncIntf", address(api().registCallBackFuncIntf), 1,                        2},
        {"ReCreatReadVarList",     address(api().reCreatReadVarList),     word(&list),              2},
        {"AddListReadVar",         address(api().addListReadVar),         1,                        2},
        {"AddListWriteVar",        address(api().addListWriteVar),        1,                        2},
        {"AddListOnceReadVar",     address(api().addListOnceReadVar),     1,                        2},
        {"GetRegisterData",        address(api().getRegisterData),        1,                        2},
        {"SetRegisterData",        address(api().setRegisterData),        1,                        2},
        {"QueryFinishFlag",        address(api().queryFinishFlag),        1,                        2},
        {"PLCAddressChangeIntef",  address(api().plcAddressChangeIntef),  1,                        2},
    };
    for (const auto &call : calls)
        EXPECT_EQ(argumentBytesLeftByCallee(call.entryPoint, call.first, call.second), 8u)
            << call.name;

    // The calls took their arguments from the stack.
    EXPECT_EQ(image.flags[22], 1);
    // Word 2 holds 253 tenths, hence 25.3. The ComCommunication call in the table came after
    // DataCom, so the reply must still be there after being fetched once.
    EXPECT_EQ(pendingReply(), "+25.3 C$\r\n");
    std::int32_t infoWordB;
    // The field is read by its byte offset in the host's structure, which pins the layout as well
    // as the value.
    std::memcpy(&infoWordB, info + 52, sizeof infoWordB);
    EXPECT_EQ(infoWordB, 1);
}

// The constructor gets its `this` as the first pushed word while ECX holds garbage, so one that
// expected it in ECX would not build the object in `storage`. The second word, 0, is a filler.
TEST_F(CallingConvention, ConstructorTakesItsStorageFromTheStack)
{
    for (void *construct :
         {address(api().constructCompleteObject), address(api().constructBaseObject)}) {
        alignas(Tesmora_Slave) unsigned char storage[sizeof(Tesmora_Slave)];
        // The fill pattern makes members the constructor did not set up stand out. The plain words
        // of `result` keep it, so only the Qt members are checked.
        std::memset(storage, 0xCD, sizeof storage);
        EXPECT_EQ(argumentBytesLeftByCallee(construct, word(storage), 0), 8u);
        Tesmora_Slave *slave = reinterpret_cast<Tesmora_Slave *>(storage);
        EXPECT_TRUE(slave->replyQueue.isEmpty());
        EXPECT_TRUE(slave->readVarList.isEmpty());
        EXPECT_TRUE(slave->result.text1.isNull());
        EXPECT_TRUE(slave->result.blob.isNull());
        // The object was built in a raw buffer, so nothing else runs its destructor. The buffer is
        // then used afresh for the other constructor.
        slave->~Tesmora_Slave();
    }
}

} // namespace

#endif
