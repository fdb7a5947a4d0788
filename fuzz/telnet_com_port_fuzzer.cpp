// Bytes from an RFC 2217 master, as the telnet side takes them: whatever arrives, the line's
// settings stay ones the rig can serve, and the data, answers and notes are the same whether the
// bytes come at once or split over reads (the input's first byte picks the piece size).
#include "rig_fuzz_support.h"

#include "line/serial_port.h"
#include "line/telnet_com_port.h"

#include <cstring>

namespace {

struct Outcome {
    std::string data, answer;
    std::vector<std::string> notes;
    ComPortSettings settings;
};

Outcome take(const char *bytes, std::size_t size, std::size_t piece)
{
    TelnetComPort port(ComPortSettings{});
    Outcome out;
    for (std::size_t at = 0; at < size; at += piece)
        port.receive(bytes + at, std::min(piece, size - at), out.data, out.answer, out.notes);
    out.settings = port.settings();
    return out;
}

bool servable(const ComPortSettings &s)
{
    return isSupportedBaudRate(s.baud) && s.dataBits >= 5 && s.dataBits <= 8 && s.parity != '\0' &&
           std::strchr("NOEMS", s.parity) &&
           (s.stopTenths == 10 || s.stopTenths == 15 || s.stopTenths == 20);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = data[0] % 8 + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const Outcome whole = take(bytes, size - 1, size);
    const Outcome split = take(bytes, size - 1, piece);
    if (!servable(whole.settings))
        finding("the master set a line the rig cannot serve: " + whole.settings.text());
    if (whole.data.size() > size - 1)
        finding("more data out than bytes in");
    if (split.data != whole.data || split.answer != whole.answer || split.notes != whole.notes ||
        split.settings != whole.settings)
        finding("the same bytes split over reads were taken otherwise");
    return 0;
}
