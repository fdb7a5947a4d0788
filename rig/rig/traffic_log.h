// The traffic log of one instrument: one line per chunk received and per reply sent, with a
// UTC timestamp, the direction, the escaped bytes, and for a reply the turnaround from the
// chunk's last byte; line faults and the port going and coming back as they act.
//   2026-12-30T02:55:01.123456Z rx "RTV1\r\n"
//   2026-12-30T02:55:01.127301Z tx "+25.3 C$\r\n" turnaround_us=3845
//   2026-12-30T02:55:02.000120Z fault drop (2 left)
#ifndef TESMORA_TRAFFIC_LOG_H
#define TESMORA_TRAFFIC_LOG_H

#include "events/rig_event.h"

#include <cstdio>
#include <string>

class TrafficLog : public EventSink
{
public:
    explicit TrafficLog(const std::string &instrumentName) : instrument(instrumentName), file(0) {}
    ~TrafficLog() override;
    TrafficLog(const TrafficLog &) = delete;
    TrafficLog &operator=(const TrafficLog &) = delete;

    // Appends to `path`; false with the reason when it cannot be opened.
    bool open(const std::string &path, std::string &error);
    void publish(const RigEvent &event) override;

private:
    void line(const std::string &text);

    std::string instrument;
    std::FILE *file;
};

#endif
