// The housekeeping entry points, through the loaded plug-in.
#include "support/plugin_test.h"

#include <cstring>

namespace {

class Housekeeping : public PluginTest
{
protected:
    // The base set-up runs first, so the tests can rely on both a loaded plug-in and a bound
    // image.
    void SetUp() override
    {
        PluginTest::SetUp();
        // The word counts tenths: 253 makes RTV1 answer "+25.3 C$", the reply the tests below
        // compare with.
        image.words[2] = 253;
        bind(image);
    }

    // Entry i carries its index in two strings, so a surviving copy can be checked element by
    // element: for i = 2 they are "2" and "entry 2".
    static QList<ReadVarEntry> entries(int count)
    {
        QList<ReadVarEntry> list;
        for (int i = 0; i < count; ++i) {
            ReadVarEntry entry = ReadVarEntry();
            entry.text1 = QString::number(i);
            entry.text3 = QString::fromLatin1("entry %1").arg(i);
            list.append(entry);
        }
        return list;
    }

    HostImage image;
};

// A ComInfo of the host's: longer than the three fields, every byte 0xFF.
struct HostComInfo {
    HostComInfo() { std::memset(bytes, 0xFF, sizeof bytes); }
    ComInfo *record() { return reinterpret_cast<ComInfo *>(bytes); }
    // Copying with memcpy reads the word without aliasing the byte array as another type. The
    // offset is not checked and must be at most 124.
    std::int32_t wordAt(std::size_t offset) const
    {
        std::int32_t word;
        std::memcpy(&word, bytes + offset, sizeof word);
        return word;
    }
    // Aligned because the plug-in writes 32-bit words through the pointer that record() makes of
    // this array.
    alignas(4) unsigned char bytes[128];
};

TEST_F(Housekeeping, QueryFinishFlagIsOneBeforeAnythingElse)
{
    PluginLibrary fresh;
    std::string error;
    // Loading a path that is still open would return the library already in memory, with the image
    // bound by SetUp. It has to go first for fresh to hold an unused instance.
    plugin.unload();
    ASSERT_TRUE(fresh.load(TESMORA_PLUGIN_PATH, error)) << error;
    EXPECT_EQ(fresh.api().queryFinishFlag(), 1);
    EXPECT_EQ(fresh.api().queryFinishFlag(), 1);
}

TEST_F(Housekeeping, FixedResultsWhateverTheArgumentsAndNoEffect)
{
    EXPECT_EQ(exchange("RTV1\r\n"), "+25.3 C$\r\n");
    // Keeping the address as well as the text shows a reply that was rebuilt with equal contents.
    const ComFrame *queued = api().comCommunication();
    const HostImage before = image;

    // The host passes arguments of its own; cdecl lets the callee ignore them.
    typedef std::int32_t (*WithArguments)(void *, int, int);
    // One pointer type holds all the entry points, so the table compiles only while they share
    // AddListReadVar's signature.
    const struct {
        decltype(&AddListReadVar) entryPoint;
        std::int32_t result;
    } cases[] = {
        {api().addListReadVar,        0},
        {api().addListWriteVar,       0},
        {api().addListOnceReadVar,    0},
        {api().getRegisterData,       0},
        {api().setRegisterData,       0},
        {api().plcAddressChangeIntef, 0},
        {api().queryFinishFlag,       1},
    };
    int hostData[4] = {1, 2, 3, 4};
    for (const auto &c : cases) {
        EXPECT_EQ(c.entryPoint(), c.result);
        // void (*)() is the generic function pointer type the cast passes through.
        const WithArguments withArguments =
            reinterpret_cast<WithArguments>(reinterpret_cast<void (*)()>(c.entryPoint));
        EXPECT_EQ(withArguments(hostData, -1, 7), c.result);
    }

    EXPECT_EQ(api().comCommunication(), queued);
    EXPECT_EQ(pendingReply(), "+25.3 C$\r\n");
    EXPECT_EQ(image.flags, before.flags);
    EXPECT_EQ(image.words, before.words);
    EXPECT_TRUE(instance().readVarList.isEmpty());
    EXPECT_TRUE(instance().writeVarList.isEmpty());
    EXPECT_TRUE(instance().onceReadVarList.isEmpty());
}

TEST_F(Housekeeping, SetComInfoWritesThreeFieldsAndNothingElse)
{
    // With every byte at 0xFF an unwritten word reads as -1, which neither expected value, 0 nor
    // 1, can be mistaken for.
    HostComInfo info;
    api().setComInfo(info.record());
    EXPECT_EQ(info.wordAt(40), 0);
    EXPECT_EQ(info.wordAt(52), 1);
    EXPECT_EQ(info.wordAt(68), 1);
    for (std::size_t i = 0; i < sizeof info.bytes; ++i) {
        // The three half-open ranges cover 12 bytes, which leaves 116 of the 128 to be found still
        // at 0xFF.
        const bool field = (i >= 40 && i < 44) || (i >= 52 && i < 56) || (i >= 68 && i < 72);
        if (!field) {
            EXPECT_EQ(info.bytes[i], 0xFF) << "byte " << i;
        }
    }
    EXPECT_EQ(instance().comInfo, info.record());
}

TEST_F(Housekeeping, SetComInfoRebindsWithoutTouchingTheEarlierRecord)
{
    HostComInfo a, b;
    api().setComInfo(a.record());
    // The 32 bytes from 40 run to 71 and so cover all three fields. Without this, A would already
    // hold 0, 1 and 1, and a second write to it would go unseen.
    std::memset(a.bytes + 40, 0xEE, 32); // the host changes A afterwards
    api().setComInfo(b.record());
    EXPECT_EQ(a.wordAt(40), static_cast<std::int32_t>(0xEEEEEEEE));
    EXPECT_EQ(a.wordAt(52), static_cast<std::int32_t>(0xEEEEEEEE));
    EXPECT_EQ(b.wordAt(52), 1);
    EXPECT_EQ(instance().comInfo, b.record());

    // Null is accepted: it replaces the stored pointer and there is no record to write.
    api().setComInfo(0);
    EXPECT_EQ(instance().comInfo, nullptr);
}

TEST_F(Housekeeping, RegistCallBackFuncIntfOnlyStores)
{
    int a = 0, b = 0;
    // These are addresses of plain ints, so nothing may call through them; the exchange afterwards
    // shows that command handling goes on after null has replaced them.
    api().registCallBackFuncIntf(&a, &b);
    api().registCallBackFuncIntf(0, 0);
    EXPECT_EQ(exchange("RTV1\r\n"), "+25.3 C$\r\n");
}

TEST_F(Housekeeping, ReCreatReadVarListEmptiesTheHostsList)
{
    QList<ReadVarEntry> list;
    // The result tells whether there was anything to remove: 0 for an empty list or a null
    // pointer, 1 when entries were dropped.
    EXPECT_EQ(api().reCreatReadVarList(&list), 0);

    list = entries(3);
    EXPECT_EQ(api().reCreatReadVarList(&list), 1);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(api().reCreatReadVarList(&list), 0);

    EXPECT_EQ(api().reCreatReadVarList(0), 0);
}

TEST_F(Housekeeping, ReCreatReadVarListLeavesASharingCopyWhole)
{
    QList<ReadVarEntry> list = entries(3);
    // QList shares its data implicitly, so both lists refer to one block here. Emptying the first
    // must detach it and not destroy the entries in place.
    const QList<ReadVarEntry> copy = list;
    EXPECT_EQ(api().reCreatReadVarList(&list), 1);
    EXPECT_TRUE(list.isEmpty());
    // Stops the test on a wrong size, since the loop indexes the copy without a check.
    ASSERT_EQ(copy.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(copy[i].text1, QString::number(i));
        EXPECT_EQ(copy[i].text3, QString::fromLatin1("entry %1").arg(i));
    }
}

} // namespace
