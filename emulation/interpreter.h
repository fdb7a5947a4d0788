// The command interpreter: where the plug-in behaves as the instrument.
#ifndef TESMORA_INTERPRETER_H
#define TESMORA_INTERPRETER_H

#include <QByteArray>

// Handles one complete command line, judged by the byte array's own size and first four
// characters. For a recognised command, while the online switch is on, it sets the command's
// markers, reads or writes its value in the register image and queues exactly one reply.
// Returns 1 when the line names a command (reply or not), 0 otherwise. A failure to allocate
// passes on to the caller; markers and the register write made before it stay.
int InterpretCommand(const QByteArray &frame);

#endif
