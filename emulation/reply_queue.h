// The reply queue between the interpreter, which appends each reply, and the host, which takes
// it with ComCommunication; intake empties it before each chunk. Its own file, so that intake
// -> interpreter -> reply queue runs one way.
#ifndef TESMORA_REPLY_QUEUE_H
#define TESMORA_REPLY_QUEUE_H

#include "host_records.h"

// Queues a copy of the interpreter's reply; its Qt members share their data with `reply`.
void appendReply(const ComFrame &reply);

// Destroys any queued reply.
void emptyReplyQueue();

#endif
