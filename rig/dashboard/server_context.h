// What the dashboard's sessions share with it: the rig, the token, the accepted Host values and
// the open WebSockets. Sessions hold it by shared pointer, so that one outliving the dashboard
// (its handler still queued on the loop) finds it there.
#ifndef TESMORA_DASHBOARD_SERVER_CONTEXT_H
#define TESMORA_DASHBOARD_SERVER_CONTEXT_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class DashboardRig;
class WebSocketSession;

struct ServerContext {
    enum : std::size_t {
        MaxConnections = 64,
        MaxBody = 64 * 1024,   // request bodies and WebSocket messages
        MaxHeader = 16 * 1024, // a request's header block
        MaxBacklog = 4 << 20   // bytes queued for one WebSocket before a fresh snapshot
    };

    explicit ServerContext(DashboardRig &shown) : rig(shown) {}

    DashboardRig &rig;
    std::string token;
    std::vector<std::string> hosts; // accepted Host values
    std::size_t connections = 0;    // HTTP and WebSocket sessions open
    std::vector<std::weak_ptr<WebSocketSession>> sockets;
};

// Logs one line to stderr: "tesmora-host: dashboard: TEXT".
void logDashboard(const std::string &text);

#endif
