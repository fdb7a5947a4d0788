#include "reply_queue.h"

#include "instance.h"

void appendReply(const ComFrame &reply)
{
    slaveInstance.replyQueue.append(reply);
}

void emptyReplyQueue()
{
    // An empty queue is left alone: it already refers to Qt's shared empty data, and assigning
    // that again would cost reference counting for nothing.
    QList<ComFrame> &queue = slaveInstance.replyQueue;
    if (!queue.isEmpty())
        queue.clear();
}

ComFrame *ComCommunication()
{
    QList<ComFrame> &queue = slaveInstance.replyQueue;
    // Non-const access never moves the record: the queue is never shared, so it never detaches.
    return queue.isEmpty() ? 0 : &queue.first();
}
