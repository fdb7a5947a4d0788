// The traffic log: one line per chunk received and per reply sent, with a UTC timestamp,
// the direction, the escaped bytes, and for a reply the turnaround from the chunk's last byte.
//   2026-12-30T02:55:01.123456Z rx "RTV1\r\n"
//   2026-12-30T02:55:01.127301Z tx "+25.3 C$\r\n" turnaround_us=3845
#ifndef TESMORA_TRAFFIC_LOG_H
#define TESMORA_TRAFFIC_LOG_H

#include <cstdio>
#include <string>

class TrafficLog
{
public:
    TrafficLog() : file(0) {}
    ~TrafficLog();
    TrafficLog(const TrafficLog &) = delete;
    TrafficLog &operator=(const TrafficLog &) = delete;

    // Appends to `path`; false with the reason when it cannot be opened.
    bool open(const std::string &path, std::string &error);
    void received(const char *bytes, std::size_t size);
    void sent(const std::string &bytes, long turnaroundMicros);

private:
    void line(const char *direction, const char *bytes, std::size_t size, long turnaroundMicros);
    std::FILE *file;
};

#endif
