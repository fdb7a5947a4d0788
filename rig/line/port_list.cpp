/*
 * Joins the names from listSerialPorts, in the order given, into one sentence, or says there are
 * none.
 */
#include "line/port_list.h"

std::string serialPortsHint()
{
    const std::vector<std::string> ports = listSerialPorts();
    if (ports.empty())
        return "this machine has no serial port";
    std::string text = "this machine's serial ports: ";
    for (std::size_t i = 0; i < ports.size(); ++i)
        text += (i ? ", " : "") + ports[i];
    return text;
}
