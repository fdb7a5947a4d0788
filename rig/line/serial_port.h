// The serial channels the host can serve on: a pseudo-terminal pair or a real serial port,
// both raw 8N1; on Windows a COM port only.
#ifndef TESMORA_SERIAL_PORT_H
#define TESMORA_SERIAL_PORT_H

#include "line/com_port_settings.h"

#include <string>

// Whether `baud` is one of the standard rates.
bool isSupportedBaudRate(long baud);

// Whether the platform has pseudo-terminals (Windows has COM ports only).
#if defined(_WIN32)
const bool pseudoTerminalsAvailable = false;
#else
const bool pseudoTerminalsAvailable = true;
#endif

#if defined(_WIN32)
#include <boost/asio/serial_port.hpp>

// Opens COM port `device` into `port` raw 8N1 at `baud` (Windows opens it exclusively). Fails
// with a reason for a missing or busy port, or a rate the table does not have.
bool openComPort(boost::asio::serial_port &port, const std::string &device, long baud,
                 std::string &error);
#else

// A pseudo-terminal whose slave side the master software opens as its serial port. The host
// keeps a descriptor of the slave side open itself, so the master may close and reopen the
// port without the pair hanging up.
struct PseudoTerminal {
    int masterFd;
    int slaveFd;
    std::string slavePath;
};

// Raw, at `baud` when the table has it: a master that sets no rate finds the line's.
bool openPseudoTerminal(PseudoTerminal &pty, long baud, std::string &error);

// The line settings set on the terminal `fd` (its termios: rate, data bits, parity, stop bits;
// a rate outside the table as 0), and the cooked modes on it that change what crosses a
// pseudo-terminal ("onlcr echo icanon", or ""); false when they cannot be read.
bool readTerminalSettings(int fd, ComPortSettings &settings, std::string &cooked);

// Opens `device` raw 8N1 at `baud`, exclusively. Fails with a reason for a missing or busy
// device, or a rate the table does not have.
int openSerialPort(const std::string &device, long baud, std::string &error);
#endif

#endif
