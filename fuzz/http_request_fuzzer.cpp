// Bytes of any content sent to the dashboard over loopback, as one connection that then ends:
// the real server with its request checks, in front of a rig that only counts what it is asked.
// A connection that never shows the token must reach nothing of the rig.
#include "rig_fuzz_support.h"

#include "dashboard/dashboard.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <functional>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class CountingRig : public DashboardRig
{
public:
    void control(const std::string &, ControlAnswer answer) override
    {
        ++asked;
        answer(ControlResult::success());
    }
    std::string snapshot() const override
    {
        ++asked;
        return R"({"type":"snapshot","instruments":[]})";
    }
    bool history(const std::string &, double, double, bool, std::string &body,
                 std::string &) const override
    {
        ++asked;
        body = "{}";
        return true;
    }
    std::shared_ptr<const std::string> recording(std::size_t &leftOut) const override
    {
        ++asked;
        leftOut = 0;
        return std::make_shared<const std::string>();
    }
    std::int64_t realMicros() const override { return 0; }
    std::int64_t plantMicros() const override { return 0; }

    mutable long asked = 0;
};

struct Server {
    asio::io_context io;
    CountingRig rig;
    Dashboard dashboard{io, rig};
    unsigned short port = 0;
    std::string token;

    Server()
    {
        std::string error;
        if (!dashboard.listen("127.0.0.1", 0, false, error))
            finding("the dashboard does not listen: " + error);
        // http://127.0.0.1:PORT/#token=TOKEN
        const std::string url = dashboard.url();
        const std::size_t colon = url.rfind(':'), hash = url.find("/#token=");
        port = static_cast<unsigned short>(std::stoi(url.substr(colon + 1, hash - colon - 1)));
        token = url.substr(hash + 8);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Server server;
    // The token and the listening address stand where a request writes "%TOKEN%", "%HOST%".
    std::string sent(reinterpret_cast<const char *>(data), size);
    const std::string host = "127.0.0.1:" + std::to_string(server.port);
    for (const auto &field : {std::make_pair(std::string("%TOKEN%"), server.token),
                              std::make_pair(std::string("%HOST%"), host)})
        for (std::size_t at; (at = sent.find(field.first)) != std::string::npos;)
            sent.replace(at, field.first.size(), field.second);
    const bool tokenShown = sent.find(server.token) != std::string::npos;

    tcp::socket client(server.io);
    boost::system::error_code refused;
    client.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server.port), refused);
    if (refused)
        return 0; // loopback's ports all in TIME_WAIT: not the dashboard's doing
    // Closed with a reset, so that a long run leaves no port in TIME_WAIT.
    client.set_option(asio::socket_base::linger(true, 0), refused);
    std::string answer(1 << 16, '\0');
    std::size_t answered = 0;
    bool ended = false;
    asio::async_write(client, asio::buffer(sent),
                      [&](const boost::system::error_code &, std::size_t) {
                          boost::system::error_code ignored;
                          client.shutdown(tcp::socket::shutdown_send, ignored);
                      });
    std::function<void()> readOn = [&]() {
        client.async_read_some(asio::buffer(&answer[answered], answer.size() - answered),
                               [&](const boost::system::error_code &failed, std::size_t n) {
                                   answered += n;
                                   if (failed || answered == answer.size())
                                       ended = true;
                                   else
                                       readOn();
                               });
    };
    readOn();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended && std::chrono::steady_clock::now() < deadline)
        server.io.run_one_for(std::chrono::milliseconds(10));
    client.close();
    // The server's side of the connection goes as well.
    while (server.io.poll_one() > 0) {
    }
    if (!ended)
        finding("the connection was neither answered whole nor closed");
    if (!tokenShown && server.rig.asked != 0)
        finding("the rig reached without the token");
    server.rig.asked = 0;
    if (answered > 0 && answer.compare(0, 7, "HTTP/1.") != 0)
        finding("an answer that is no HTTP response");
    return 0;
}
