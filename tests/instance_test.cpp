// The library's own instance before any entry point has run (linked in, not loaded, so that
// nothing has touched it yet).
#include "instance.h"

#include <gtest/gtest.h>

namespace {

TEST(Instance, StartsWithZeroWordsNullStringsAndEmptyLists)
{
    EXPECT_EQ(slaveInstance.comInfo, nullptr);
    EXPECT_TRUE(slaveInstance.readVarList.isEmpty());
    EXPECT_TRUE(slaveInstance.writeVarList.isEmpty());
    EXPECT_TRUE(slaveInstance.onceReadVarList.isEmpty());
    EXPECT_TRUE(slaveInstance.replyQueue.isEmpty());
    EXPECT_EQ(slaveInstance.result.frameHandled, 0);
    for (HostWord word : slaveInstance.result.leadWords)
        EXPECT_EQ(word, 0);
    for (HostWord word : slaveInstance.result.midWords)
        EXPECT_EQ(word, 0);
    EXPECT_TRUE(slaveInstance.result.text1.isNull());
    EXPECT_TRUE(slaveInstance.result.text2.isNull());
    EXPECT_TRUE(slaveInstance.result.blob.isNull());
}

} // namespace
