// The serial channels the host can serve on: a pseudo-terminal pair or a real serial port,
// both raw 8N1.
#ifndef TESMORA_SERIAL_PORT_H
#define TESMORA_SERIAL_PORT_H

#include <string>

// A pseudo-terminal whose slave side the master software opens as its serial port. The host
// keeps a descriptor of the slave side open itself, so the master may close and reopen the
// port without the pair hanging up.
struct PseudoTerminal {
    int masterFd;
    int slaveFd;
    std::string slavePath;
};

bool openPseudoTerminal(PseudoTerminal &pty, std::string &error);

// Opens `device` raw 8N1 at `baud`, exclusively. Fails with a reason for a missing or busy
// device, or a rate the table does not have.
int openSerialPort(const std::string &device, long baud, std::string &error);

// Whether `baud` is one of the standard rates.
bool isSupportedBaudRate(long baud);

#endif
