#include "intake.h"

#include "instance.h"
#include "interpreter.h"
#include "reply_queue.h"

bool isCompleteLine(const QByteArray *received, std::int32_t receivedCount)
{
    if (receivedCount <= 5 || !received || receivedCount > received->size())
        return false;
    const char *bytes = received->constData();
    return bytes[receivedCount - 1] == '\n' && bytes[receivedCount - 2] == '\r';
}

VarRecord *DataCom(const QByteArray *received, std::int32_t receivedCount)
{
    Tesmora_Slave &slave = slaveInstance;
    if (!isCompleteLine(received, receivedCount)) {
        slave.result.frameHandled = 0;
        emptyReplyQueue();
        return &slave.result;
    }

    emptyReplyQueue();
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
