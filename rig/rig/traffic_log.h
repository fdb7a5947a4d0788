// The traffic log of one instrument: one line per chunk received and per reply sent, with a
// UTC timestamp, the direction, the escaped bytes, and for a reply the turnaround from the
// chunk's last byte; line faults and the port going and coming back as they act.
//   2026-12-30T02:55:01.123456Z rx "RTV1\r\n"
//   2026-12-30T02:55:00.912003Z rx "RTV1\n" (no reply: ends in LF only; the instrument takes CR LF)
//   2026-12-30T02:55:01.127301Z tx "+25.3 C$\r\n" turnaround_us=3845
//   2026-12-30T02:55:01.530112Z tx "$\r\n" turnaround_us=3851 (taken as 4.1 C)
//   2026-12-30T02:55:02.000120Z fault drop (2 left)
#ifndef TESMORA_TRAFFIC_LOG_H
#define TESMORA_TRAFFIC_LOG_H

#include "events/rig_event.h"
#include "record/output_file.h"

#include <string>

class TrafficLog : public EventSink
{
public:
    explicit TrafficLog(const std::string &instrumentName,
                        std::uint64_t maxBytes = output_limits::maxFileBytes)
        : instrument(instrumentName), file("log", maxBytes)
    {}

    // Appends to `path`; false with the reason when it cannot be opened.
    bool open(const std::string &path, std::string &error);
    void publish(const RigEvent &event) override;
    // Whether a line could not be written (a write error, the size bound).
    bool lost() const { return file.lost(); }

private:
    void line(const std::string &text);

    std::string instrument;
    OutputFile file;
    std::string note; // the reply's note, for the line that sends it
};

#endif
