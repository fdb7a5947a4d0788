/*
 * Serves the rig's page: accepts connections, hands each to an HTTP session, and pushes events and
 * snapshots to the open WebSocket sessions. Published events collect as JSON text until a short
 * batch timer flushes them to every open socket. A one-second refresh asks for a snapshot even
 * when nothing happens. The sessions share one context with this code, holding the rig, the token,
 * the accepted hosts and the socket list. Nothing is accepted until listen has succeeded.
 */
#include "dashboard/dashboard.h"

#include "core/access_token.h"
#include "core/descriptors.h"
#include "core/diagnostics.h"
#include "dashboard/http_session.h"
#include "dashboard/request_checks.h"
#include "dashboard/server_context.h"
#include "dashboard/websocket_session.h"
#include "record/event_json.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

using Clock = asio::steady_timer::clock_type;

// Events reach the page in batches at most this often (a change within 100 ms); the first
// after a quiet spell at once.
const std::chrono::milliseconds batchInterval(25);
// The page's view of faults, links and the plant is refreshed this often at the latest.
const std::chrono::seconds refreshInterval(1);

// Events after which the snapshot's faults, link or image may differ from what the events say.
bool changesSnapshot(RigEvent::Kind kind)
{
    static const RigEvent::Kind kinds[] = {RigEvent::Start,   RigEvent::Fault, RigEvent::Control,
                                           RigEvent::Link,    RigEvent::Line,  RigEvent::Fidelity,
                                           RigEvent::Upstream};
    return std::find(std::begin(kinds), std::end(kinds), kind) != std::end(kinds);
}

} // namespace

void logDashboard(const std::string &text)
{
    diagnose("dashboard: " + text);
}

// The state behind the dashboard. The asynchronous handlers capture it as a bare pointer, so a
// handler that ends with a cancellation must return before touching a member.
struct Dashboard::Impl {
    Impl(asio::io_context &loop, DashboardRig &rig)
        : io(loop), context(std::make_shared<ServerContext>(rig)), acceptor(loop), batchTimer(loop),
          refreshTimer(loop), retryTimer(loop)
    {}

    void accept();
    void refresh();
    void flush();
    void broadcast(const std::shared_ptr<const std::string> &message);
    // The token doubles as the listening flag: it stays empty until listen has bound the port.
    bool listening() const { return !context->token.empty(); }

    asio::io_context &io;
    std::shared_ptr<ServerContext> context;
    tcp::acceptor acceptor;
    std::string host; // as the URL names it
    asio::steady_timer batchTimer;
    asio::steady_timer refreshTimer;
    asio::steady_timer retryTimer; // accepting again once descriptors may be free
    // Held without the enclosing brackets, which flush adds when it builds the message.
    std::string pending;           // event objects, comma-separated
    Clock::time_point lastBatch;
    // True while a flush is waiting on batchTimer, so that further events join that batch instead
    // of setting the timer again.
    bool batchArmed = false;
    bool snapshotDue = false;
};

void Dashboard::Impl::accept()
{
    acceptor.async_accept([this](const boost::system::error_code &error, tcp::socket socket) {
        // Closing the acceptor cancels the outstanding accept; returning here ends the chain.
        if (error == asio::error::operation_aborted)
            return;
        // When backOff returns true no accept is started here; the callback given to it is what
        // resumes accepting.
        if (backOff(error, "dashboard", retryTimer, [this]() { accept(); }))
            return;
        if (!error) {
            // At the limit the socket is not moved on, so it closes when this handler returns, and
            // accepting continues.
            if (context->connections >= ServerContext::MaxConnections)
                logDashboard("connection refused: " +
                             std::to_string(ServerContext::MaxConnections) + " already open");
            else
                std::make_shared<HttpSession>(std::move(socket), context)->run();
        }
        // Each accept takes one connection, so the next must be started here, also after a refusal
        // or an error that backOff did not take.
        accept();
    });
}

void Dashboard::Impl::broadcast(const std::shared_ptr<const std::string> &message)
{
    // The list holds weak pointers, so a session that has ended is skipped. The sessions that are
    // open share the one message string.
    for (const std::weak_ptr<WebSocketSession> &socket : context->sockets)
        if (std::shared_ptr<WebSocketSession> open = socket.lock())
            open->send(message);
}

void Dashboard::Impl::refresh()
{
    refreshTimer.expires_after(refreshInterval);
    refreshTimer.async_wait([this](const boost::system::error_code &error) {
        if (error)
            return;
        if (!context->sockets.empty())
            snapshotDue = true;
        // With a batch already armed, its flush will carry the snapshot, so none is forced now.
        if (!batchArmed)
            flush();
        refresh();
    });
}

void Dashboard::Impl::flush()
{
    batchArmed = false;
    lastBatch = Clock::now();
    std::vector<std::weak_ptr<WebSocketSession>> &sockets = context->sockets;
    // Dropping ended sessions here is what lets publish and refresh find the list empty once the
    // last page has gone.
    sockets.erase(std::remove_if(sockets.begin(), sockets.end(),
                                 [](const std::weak_ptr<WebSocketSession> &socket) {
                                     return socket.expired();
                                 }),
                  sockets.end());
    // Events go out before the snapshot, which is taken after them and so already reflects the
    // rig's later state.
    if (!pending.empty()) {
        const DashboardRig &rig = context->rig;
        broadcast(std::make_shared<const std::string>(
            "{\"type\":\"events\",\"micros\":" + std::to_string(rig.realMicros()) +
            ",\"plantMicros\":" + std::to_string(rig.plantMicros()) + ",\"events\":[" + pending +
            "]}"));
        pending.clear();
    }
    if (snapshotDue && !sockets.empty())
        broadcast(std::make_shared<const std::string>(context->rig.snapshot()));
    // Cleared even when no socket is left, so an old request does not linger for the next page.
    snapshotDue = false;
}

Dashboard::Dashboard(asio::io_context &io, DashboardRig &rig) : impl(new Impl(io, rig)) {}

Dashboard::~Dashboard()
{
    boost::system::error_code ignored;
    // Close errors are ignored, as a destructor has no caller to report them to. The retry timer
    // is cancelled as well, because a postponed accept would otherwise start again.
    impl->acceptor.close(ignored);
    impl->retryTimer.cancel();
}

bool Dashboard::listen(const std::string &address, int port, bool allowRemote, std::string &error)
{
    // "[::1]" as in a URL names the address inside the brackets.
    const bool bracketed = address.size() > 2 && address.front() == '[' && address.back() == ']';
    const std::string plain = bracketed ? address.substr(1, address.size() - 2) : address;
    // make_address reads numeric addresses only and looks no names up, so "localhost" and an empty
    // address are replaced by hand.
    const std::string name = plain.empty() || plain == "localhost" ? "127.0.0.1" : plain;
    boost::system::error_code failure;
    const asio::ip::address ip = asio::ip::make_address(name, failure);
    if (failure) {
        error = "dashboard address \"" + address + "\" is not an IP address";
        return false;
    }
    if (ip.is_unspecified()) {
        error = "dashboard address " + name +
                ": give the one address the page is reached at (its Host header is checked)";
        return false;
    }
    if (!ip.is_loopback() && !allowRemote) {
        error = "dashboard address " + name +
                " is not loopback: anyone who reaches it can drive the rig; add "
                "--http-allow-remote to mean it";
        return false;
    }
    if (port < 0 || port > 65535) {
        error = "dashboard port " + std::to_string(port) + " is outside 0 to 65535";
        return false;
    }
    const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
    // Each step runs only if the one before succeeded, so `failure` still holds the first error at
    // the end.
    impl->acceptor.open(endpoint.protocol(), failure);
    if (!failure)
        impl->acceptor.set_option(tcp::acceptor::reuse_address(true), failure);
    if (!failure)
        impl->acceptor.bind(endpoint, failure);
    if (!failure)
        impl->acceptor.listen(asio::socket_base::max_listen_connections, failure);
    if (failure) {
        // The message is built before the close below, which overwrites `failure`.
        error = "dashboard cannot listen on " + name + " port " + std::to_string(port) + ": " +
                failure.message();
        impl->acceptor.close(failure);
        return false;
    }
    // Port 0 lets the system choose a port, so the real one is read back for the URL and the
    // accepted hosts.
    const int bound = impl->acceptor.local_endpoint().port();
    impl->host = (ip.is_v6() ? "[" + name + "]" : name) + ":" + std::to_string(bound);
    // Hosts and token are set before the first accept, so that no session starts without them.
    impl->context->hosts = acceptedHosts(name, ip.is_loopback(), bound);
    impl->context->token = randomToken();
    impl->accept();
    impl->refresh();
    return true;
}

std::string Dashboard::url() const
{
    if (!impl->listening())
        return std::string();
    // The token stands in the URL's fragment, which a browser keeps to itself and does not send in
    // the request.
    return "http://" + impl->host + "/#token=" + impl->context->token;
}

void Dashboard::publish(const RigEvent &event)
{
    // With no socket in the list events are dropped, so `pending` does not grow while nobody
    // watches.
    if (impl->context->sockets.empty())
        return;
    if (!impl->pending.empty())
        impl->pending += ',';
    impl->pending += eventToJson(event);
    // Once due, the snapshot stays due until the next flush, whatever events follow in the batch.
    impl->snapshotDue = impl->snapshotDue || changesSnapshot(event.kind);
    if (impl->batchArmed)
        return;
    // The first event after a quiet spell goes out at once (after what the loop is doing now
    // has added its own), the others at most one batch interval after the last batch.
    impl->batchArmed = true;
    // If the last batch went out 10 ms ago this waits another 15 ms; if 40 ms ago, the timer
    // expires now.
    impl->batchTimer.expires_at(std::max(impl->lastBatch + batchInterval, Clock::now()));
    impl->batchTimer.async_wait([this](const boost::system::error_code &error) {
        if (!error)
            impl->flush();
    });
}
