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

namespace {

// Destroys any queued reply. An empty queue is left alone: it already refers to Qt's shared
// empty data, and assigning that again would cost reference counting for nothing.
void emptyReplyQueue(QList<ComFrame> &queue)
{
    if (!queue.isEmpty())
        queue.clear();
}

} // namespace

VarRecord *DataCom(const QByteArray *received, std::int32_t receivedCount)
{
    Tesmora_Slave &slave = slaveInstance;
    if (!isCompleteLine(received, receivedCount)) {
        slave.result.frameHandled = 0;
        emptyReplyQueue(slave.replyQueue);
        return &slave.result;
    }

    emptyReplyQueue(slave.replyQueue);
    try {
        InterpretCommand(*received);
        slave.result.frameHandled = 1;
    } catch (...) {
        // Out of memory. QList::append leaves the list without the element when constructing
        // it throws, so no half-built reply is queued; clearing also returns storage the list
        // may have grown first. frameHandled 0 tells the host the line was not handled through.
        slave.replyQueue.clear();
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
