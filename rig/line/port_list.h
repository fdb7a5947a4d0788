// The serial ports this machine has, for --list-ports and for the reason a port cannot be
// opened: the names a user may pass to --serial.
#ifndef TESMORA_PORT_LIST_H
#define TESMORA_PORT_LIST_H

#include <string>
#include <vector>

// Linux: the links in /dev/serial/by-id, then ttyS*, ttyUSB* and ttyACM* with a device
// behind them; Windows: the COM ports the system knows. Sorted within each kind.
std::vector<std::string> listSerialPorts();

// "this machine's serial ports: A, B" or "this machine has no serial port", to follow the
// reason a port cannot be opened.
std::string serialPortsHint();

#endif
