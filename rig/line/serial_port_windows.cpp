#include "line/serial_port.h"

#include "line/baud_rates.h"
#include "line/port_list.h"

#include <windows.h>

namespace {

#define TESMORA_RATE(rate) rate,
const long baudRates[] = {TESMORA_BAUD_RATES(TESMORA_RATE)};
#undef TESMORA_RATE

} // namespace

bool isSupportedBaudRate(long baud)
{
    for (long rate : baudRates)
        if (rate == baud)
            return true;
    return false;
}

bool openComPort(boost::asio::serial_port &port, const std::string &device, long baud,
                 std::string &error)
{
    if (!isSupportedBaudRate(baud)) {
        error = "unsupported baud rate " + std::to_string(baud);
        return false;
    }
    typedef boost::asio::serial_port_base base;
    boost::system::error_code failed;
    // Asio names the device \\.\COMn, which COM10 and above need.
    port.open(device, failed);
    if (failed) {
        if (failed.value() == ERROR_ACCESS_DENIED)
            error = device + " is busy (opened by another program)";
        else if (failed.value() == ERROR_FILE_NOT_FOUND || failed.value() == ERROR_PATH_NOT_FOUND)
            error = "cannot open " + device + ": there is no such port; " + serialPortsHint();
        else
            error = "cannot open " + device + ": " + failed.message();
        return false;
    }
    port.set_option(base::baud_rate(static_cast<unsigned>(baud)), failed);
    if (!failed)
        port.set_option(base::character_size(8), failed);
    if (!failed)
        port.set_option(base::parity(base::parity::none), failed);
    if (!failed)
        port.set_option(base::stop_bits(base::stop_bits::one), failed);
    if (!failed)
        port.set_option(base::flow_control(base::flow_control::none), failed);
    if (failed) {
        error = "cannot set " + device + " to raw 8N1: " + failed.message();
        boost::system::error_code ignored;
        port.close(ignored);
        return false;
    }
    return true;
}
