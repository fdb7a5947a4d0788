/*
 * Checks how the records behave when they are built and copied, and how their members are laid
 * out. A new record holds null Qt members, and a copy takes over the plain words while sharing the
 * Qt data by reference count. The tests build their own records and call no entry point, so they
 * do not depend on one another. Layout is tested by member order at any pointer width, and by
 * exact size only where pointers are four bytes.
 */
#include "host_records.h"
#include "tesmora_slave.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>

namespace {

TEST(Records, ConstructionLeavesEveryQtMemberNull)
{
    ComFrame frame;
    EXPECT_TRUE(frame.bytes.isNull());
    // A null QByteArray is also empty, but an empty one need not be null, so isNull is the
    // stricter check.
    EXPECT_TRUE(frame.bytes.isEmpty());
    EXPECT_TRUE(frame.var.text1.isNull());
    EXPECT_TRUE(frame.var.text2.isNull());
    EXPECT_TRUE(frame.var.blob.isNull());
}

TEST(Records, CopySharesQtDataAndCopiesWordsBitForBit)
{
    // Held on the heap so that the source can be destroyed while the copy is still in use.
    std::unique_ptr<ComFrame> source(new ComFrame());
    source->bytes = QByteArray("abc");
    source->length = 3;
    source->headWords[1] = -7;
    source->var.leadWords[4] = 0x12345678;
    source->var.midWords[5] = -1;
    source->var.text1 = QString::fromLatin1("t1");
    source->tailWords[2] = 42;
    // constData() never detaches, so equal addresses later prove that both records refer to one
    // block.
    const char *block = source->bytes.constData();

    const ComFrame copy(*source);
    EXPECT_EQ(copy.bytes.constData(), block); // shared, not duplicated
    EXPECT_EQ(copy.headWords[1], -7);
    EXPECT_EQ(copy.var.leadWords[4], 0x12345678);
    EXPECT_EQ(copy.var.midWords[5], -1);
    EXPECT_EQ(copy.tailWords[2], 42);
    EXPECT_TRUE(copy.var.text1.isSharedWith(source->var.text1));

    // The block outlives the source; the sanitizer build would catch an early free.
    source.reset();
    EXPECT_EQ(copy.bytes.constData(), block);
    EXPECT_EQ(copy.bytes, QByteArray("abc"));
    EXPECT_EQ(copy.var.text1, QString::fromLatin1("t1"));
}

TEST(Records, ReadVarEntryCopiesItsFourBytesAndStrings)
{
    ReadVarEntry entry;
    entry.byte1 = 1;
    // 0xFE and 0x80 lie above 127; held as signed bytes they would read back as -2 and -128 and
    // fail the comparison.
    entry.byte2 = 0xFE;
    entry.byte3 = 3;
    entry.byte4 = 0x80;
    entry.text3 = QString::fromLatin1("three");
    entry.tailWord = 99;
    const ReadVarEntry copy(entry);
    EXPECT_EQ(copy.byte1, 1);
    EXPECT_EQ(copy.byte2, 0xFE);
    EXPECT_EQ(copy.byte3, 3);
    EXPECT_EQ(copy.byte4, 0x80);
    EXPECT_TRUE(copy.text3.isSharedWith(entry.text3));
    EXPECT_EQ(copy.tailWord, 99);
}

// On the host's 32-bit process the header pins every offset at compile time; on any other
// width the field order still holds.
TEST(Records, FieldOrderHoldsOnEveryPointerWidth)
{
    EXPECT_LT(offsetof(VarRecord, frameHandled), offsetof(VarRecord, text1));
    EXPECT_LT(offsetof(VarRecord, text2), offsetof(VarRecord, midWords));
    EXPECT_LT(offsetof(VarRecord, midWords), offsetof(VarRecord, blob));
    EXPECT_LT(offsetof(ComFrame, length), offsetof(ComFrame, headWords));
    EXPECT_LT(offsetof(ComFrame, var), offsetof(ComFrame, tailWords));
    EXPECT_LT(offsetof(ReadVarEntry, byte4), offsetof(ReadVarEntry, text1));
    EXPECT_LT(offsetof(ReadVarEntry, text3), offsetof(ReadVarEntry, tailWord));
    EXPECT_LT(offsetof(Tesmora_Slave, replyQueue), offsetof(Tesmora_Slave, result));
    // The Qt members hold pointers and widen with them, so these totals apply to a 32-bit build
    // alone.
    if (sizeof(void *) == 4) {
        EXPECT_EQ(sizeof(VarRecord), 60u);
        EXPECT_EQ(sizeof(ComFrame), 92u);
        EXPECT_EQ(sizeof(ReadVarEntry), 20u);
        EXPECT_EQ(sizeof(Tesmora_Slave), 80u);
    }
}

} // namespace
