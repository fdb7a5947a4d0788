#include "intake.h"

#include "instance.h"
#include "interpreter.h"

bool isCompleteLine(const QByteArray *received, std::int32_t receivedCount)
{
    if (receivedCount <= 5 || !received || receivedCount > received->size())
        return false;
    const char *bytes = received->constData();
    return bytes[receivedCount - 1] == '\n' && bytes[receivedCount - 2] == '\r';
}

void appendReply(const ComFrame &reply)
{
    slaveInstance.replyQueue.append(reply);
}

VarRecord *DataCom(const QByteArray *received, std::int32_t receivedCount)
{
    Tesmora_Slave &slave = slaveInstance;
    if (!isCompleteLine(received, receivedCount)) {
        slave.result.frameHandled = 0;
        slave.replyQueue.clear();
        return &slave.result;
    }

    slave.replyQueue.clear();
    try {
        InterpretCommand(*received);
        slave.result.frameHandled = 1;
    } catch (...) {
        // Out of memory: the reply is queued whole or not at all (QList::append keeps the
        // list unchanged when constructing the element throws), so the host finds no reply.
        // frameHandled 0 tells it the line was not handled through.
        slave.result.frameHandled = 0;
    }
    return &slave.result;
}

ComFrame *ComCommunication()
{
    QList<ComFrame> &queue = slaveInstance.replyQueue;
    // Non-const access never moves the record: the queue is never shared, so it never detaches.
    return queue.isEmpty() ? 0 : &queue.first();
}
