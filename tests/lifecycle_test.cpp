// The instance's life from load to unload, through dlopen and dlclose as the host does it.
#include "support/plugin_test.h"
#include "support/start_values.h"

#include <cstring>
#include <thread>

namespace {

using Lifecycle = PluginTest;

TEST_F(Lifecycle, FreshLoadHoldsTheStartValues)
{
    EXPECT_EQ(api().comCommunication(), nullptr);
    expectStartValues(instance());
}

TEST_F(Lifecycle, ReloadStartsAfreshAndUnloadWritesNothingToHostMemory)
{
    unsigned char info[96];
    std::memset(info, 0x5A, sizeof info);
    api().setComInfo(reinterpret_cast<ComInfo *>(info));
    int callBack = 0;
    api().registCallBackFuncIntf(&callBack, &callBack);
    HostImage image;
    image.words[2] = 253;
    bind(image);
    EXPECT_EQ(exchange("RTV1\r\n"), "+25.3 C$\r\n");
    const QByteArray kept = api().comCommunication()->bytes;

    unsigned char infoBefore[sizeof info];
    std::memcpy(infoBefore, info, sizeof info);
    const HostImage imageBefore = image;
    plugin.unload(); // with the reply still queued

    EXPECT_EQ(std::memcmp(info, infoBefore, sizeof info), 0);
    EXPECT_EQ(image.flags, imageBefore.flags);
    EXPECT_EQ(image.words, imageBefore.words);
    EXPECT_EQ(kept, QByteArray("+25.3 C$\r\n")); // the host's copy outlives the library

    std::string error;
    ASSERT_TRUE(plugin.load(TESMORA_PLUGIN_PATH, error)) << error;
    EXPECT_EQ(api().comCommunication(), nullptr);
    // The register image binding is gone too: the instrument has nothing to answer from.
    EXPECT_EQ(exchange("RTV1\r\n"), "(no reply)");
    EXPECT_EQ(image.flags[22], 1); // set before the unload, not since
    expectStartValues(instance());
}

TEST_F(Lifecycle, ThreadsStartingAndEndingChangeNothing)
{
    // On Windows each thread start and end notifies the library; those notifications do
    // nothing.
    HostImage image;
    image.words[2] = 253;
    bind(image);
    EXPECT_EQ(exchange("RTV1\r\n"), "+25.3 C$\r\n");
    const ComFrame *queued = api().comCommunication();
    for (int i = 0; i < 4; ++i) {
        std::thread other([] {});
        other.join();
    }
    EXPECT_EQ(api().comCommunication(), queued);
    EXPECT_EQ(pendingReply(), "+25.3 C$\r\n");
    EXPECT_EQ(exchange("RTI1\r\n"), "+00.0 C$\r\n");
}

TEST_F(Lifecycle, ExportedConstructorsBuildEmptyListsAndNullStrings)
{
    for (auto construct : {api().constructCompleteObject, api().constructBaseObject}) {
        alignas(Tesmora_Slave) unsigned char storage[sizeof(Tesmora_Slave)];
        std::memset(storage, 0xAB, sizeof storage);
        construct(storage);
        Tesmora_Slave *slave = reinterpret_cast<Tesmora_Slave *>(storage);

        EXPECT_TRUE(slave->readVarList.isEmpty());
        EXPECT_TRUE(slave->writeVarList.isEmpty());
        EXPECT_TRUE(slave->onceReadVarList.isEmpty());
        EXPECT_TRUE(slave->replyQueue.isEmpty());
        EXPECT_TRUE(slave->result.text1.isNull());
        EXPECT_TRUE(slave->result.text2.isNull());
        EXPECT_TRUE(slave->result.blob.isNull());
        // What the constructor leaves alone keeps the storage's bytes.
        HostWord pattern;
        std::memset(&pattern, 0xAB, sizeof pattern);
        EXPECT_EQ(slave->result.frameHandled, pattern);
        EXPECT_EQ(slave->result.leadWords[0], pattern);
        EXPECT_EQ(slave->result.midWords[5], pattern);

        // The caller owns this instance; it is not the library's.
        EXPECT_EQ(api().comCommunication(), nullptr);
        slave->~Tesmora_Slave();
    }
}

} // namespace
