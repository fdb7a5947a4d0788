// Intake of received chunks: each complete line goes to the interpreter. There is no receive
// buffer: every chunk is judged on its own, and nothing of it outlives the DataCom call.
#ifndef TESMORA_INTAKE_H
#define TESMORA_INTAKE_H

#include "host_records.h"

#include <cstdint>

// A complete line has more than five counted bytes, the last two of them CR LF. A count
// beyond the array, or no array, is never complete; nothing outside the array is read.
bool isCompleteLine(const QByteArray *received, std::int32_t receivedCount);

#endif
