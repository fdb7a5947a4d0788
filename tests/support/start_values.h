// The state of an instance right after the library is loaded.
#ifndef TESMORA_START_VALUES_H
#define TESMORA_START_VALUES_H

#include "tesmora_slave.h"

#include <gtest/gtest.h>

// The checks are EXPECTs, so one run reports every field that differs, not just the first.
inline void expectStartValues(const Tesmora_Slave &slave)
{
    EXPECT_EQ(slave.comInfo, nullptr);
    EXPECT_TRUE(slave.readVarList.isEmpty());
    EXPECT_TRUE(slave.writeVarList.isEmpty());
    EXPECT_TRUE(slave.onceReadVarList.isEmpty());
    EXPECT_TRUE(slave.replyQueue.isEmpty());
    EXPECT_EQ(slave.result.frameHandled, 0);
    for (HostWord word : slave.result.leadWords)
        EXPECT_EQ(word, 0);
    for (HostWord word : slave.result.midWords)
        EXPECT_EQ(word, 0);
    // Stricter than isEmpty: in Qt a value can be empty without being null, and such a one fails
    // here.
    EXPECT_TRUE(slave.result.text1.isNull());
    EXPECT_TRUE(slave.result.text2.isNull());
    EXPECT_TRUE(slave.result.blob.isNull());
}

#endif
