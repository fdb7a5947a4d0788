// One chunk, the whole input counted whole, to an online instrument with both areas bound:
// the mutations all go into the line itself.
#include "checked_host.h"

#include "tesmora_slave.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 63)
        return 0;
    Host host;
    host.flagContent[100] = 1;
    host.wordContent[2] = 253;
    host.wordContent[6] = 65535;
    host.bind(true, true);
    std::vector<std::uint8_t> operands = {static_cast<std::uint8_t>(size), 0};
    operands.insert(operands.end(), data, data + size);
    Input in(operands.data(), operands.size());
    checkedDataCom(in, host);
    DataCom(0, 0);
    return 0;
}
