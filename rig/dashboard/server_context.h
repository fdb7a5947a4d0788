// What the dashboard's sessions share with it: the rig, the token, the accepted Host values and
// the open WebSockets. Sessions hold it by shared pointer, so that one outliving the dashboard
// (its handler still queued on the loop) finds it there.
#ifndef TESMORA_DASHBOARD_SERVER_CONTEXT_H
#define TESMORA_DASHBOARD_SERVER_CONTEXT_H

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class DashboardRig;
class HttpSession;
class WebSocketSession;

struct ServerContext {
    enum : std::size_t {
        MaxConnections = 64,      // HTTP and WebSocket; one more is closed at once
        MaxUnauthenticated = 16,  // HTTP yet to show the token; one more closes the oldest
        MaxBody = 64 * 1024,      // request bodies and WebSocket messages
        MaxHeader = 16 * 1024,    // a request's header block
        MaxBacklog = 4 << 20,     // bytes queued for one WebSocket before a fresh snapshot
        MaxRecordingDownloads = 4 // recordings being sent at once; one more is refused
    };
    enum : long {
        UnauthenticatedSeconds = 5, // for a whole request, until a connection shows the token
        IdleSeconds = 30            // for a whole request, after it has
    };

    explicit ServerContext(DashboardRig &shown) : rig(shown) {}

    DashboardRig &rig;
    std::string token;
    std::vector<std::string> hosts; // accepted Host values
    std::size_t connections = 0;    // HTTP and WebSocket sessions open
    std::size_t recordingDownloads = 0;
    std::vector<std::weak_ptr<WebSocketSession>> sockets;
    // HTTP sessions in the order they came; those yet to show the token are held to a share.
    std::deque<std::weak_ptr<HttpSession>> arrivals;

    // Takes a new HTTP session in; past the unauthenticated share, closes the oldest such one,
    // so that those who never show the token cannot keep out one who does.
    void admit(const std::shared_ptr<HttpSession> &session);
};

// Logs one line to stderr: "tesmora-host: dashboard: TEXT".
void logDashboard(const std::string &text);

#endif
