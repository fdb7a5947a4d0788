// The control socket in-process, on a real Unix socket: text commands and JSON requests
// answered in order, events sent to a client that asked for them, and a client that reads
// nothing dropped once, however many events come after it went over its bound.
#include "line/event_loop.h"
#include "rig/control_server.h"
#include "support/captured_stderr.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <string>

namespace {

using boost::asio::local::stream_protocol;

class ControlServerTest : public ::testing::Test
{
protected:
    ControlServerTest()
        : json([this](const std::string &line, ControlAnswer answer) { run(line, answer); },
               []() { return std::string("{\"instruments\":[]}"); }, hub),
          server(
              io, [this](const std::string &line, ControlAnswer answer) { run(line, answer); },
              json),
          path(::testing::TempDir() + "control_server_test_" + std::to_string(::getpid()))
    {
        std::string error;
        EXPECT_TRUE(server.listen(path, error)) << error;
    }

    void run(const std::string &line, const ControlAnswer &answer)
    {
        ran.push_back(line);
        answer(line == "bad" ? ControlResult::failure("no command bad")
                             : ControlResult::success("ran " + line + "\n"));
    }

    // A client of the socket, read and written on its own context while the rig's loop runs.
    struct Client {
        explicit Client(const std::string &path) : socket(context) { socket.connect({path}); }
        void say(const std::string &line)
        {
            boost::asio::write(socket, boost::asio::buffer(line + "\n"));
        }
        boost::asio::io_context context;
        stream_protocol::socket socket;
        std::string buffer; // read past the last line taken
    };

    // The client's next line, the rig's loop run meanwhile.
    std::string nextLine(Client &client)
    {
        std::string line;
        bool done = false;
        boost::asio::async_read_until(client.socket, boost::asio::dynamic_buffer(client.buffer),
                                      '\n',
                                      [&](const boost::system::error_code &, std::size_t size) {
                                          line = client.buffer.substr(0, size);
                                          client.buffer.erase(0, size);
                                          done = true;
                                      });
        for (int turns = 0; !done && turns < 100000; ++turns) {
            io.poll();
            client.context.poll();
            client.context.restart();
            io.restart();
        }
        EXPECT_TRUE(done) << "no line";
        return line;
    }

    void subscribe(Client &client)
    {
        client.say(R"({"events": true})");
        EXPECT_EQ(nextLine(client), R"({"ok":true})"
                                    "\n");
    }

    // A link event of instrument unit with `text`.
    static RigEvent linkEvent(const std::string &text)
    {
        RigEvent event;
        event.kind = RigEvent::Link;
        event.instrument = "unit";
        event.text = text;
        return event;
    }

    // The hub outlives the loop, whose handlers may hold a client subscribed to it.
    EventHub hub;
    boost::asio::io_context io{eventLoopConcurrency};
    JsonLines json;
    ControlServer server;
    std::string path;
    std::vector<std::string> ran;
};

TEST_F(ControlServerTest, TextAndJsonAreAnsweredInTheirOrder)
{
    Client client(path);
    client.say("show");
    client.say(R"({"command": "bad", "id": 7})");
    client.say(R"({"command": "start", "id": "x"})");
    client.say(R"({"command": )");
    EXPECT_EQ(nextLine(client), "ran show\n");
    EXPECT_EQ(nextLine(client), "ok\n");
    EXPECT_EQ(nextLine(client), R"({"ok":false,"error":"no command bad","id":7})"
                                "\n");
    EXPECT_EQ(nextLine(client), R"({"ok":true,"answer":"ran start\n","seq":0,"id":"x"})"
                                "\n");
    EXPECT_NE(nextLine(client).find(R"("ok":false,"error":"malformed JSON)"), std::string::npos);
    EXPECT_EQ(ran, (std::vector<std::string>{"show", "bad", "start"}));
}

TEST_F(ControlServerTest, AClientThatAskedForEventsIsSentThem)
{
    Client client(path);
    subscribe(client);
    hub.publish(linkEvent("offline"));
    EXPECT_NE(nextLine(client).find(R"("kind":"link","text":"offline")"), std::string::npos);
}

TEST_F(ControlServerTest, AClientThatReadsNothingIsDroppedOnce)
{
    Client client(path);
    subscribe(client);
    // Far past the unsent bound: every event after it would have posted a drop of its own.
    const RigEvent event = linkEvent(std::string(1 << 20, 'x'));
    const std::string told = stderrOf([&]() {
        for (int i = 0; i < 64; ++i)
            hub.publish(event);
        io.poll();
    });
    std::size_t drops = 0;
    for (std::size_t at = told.find("control client dropped"); at != std::string::npos;
         at = told.find("control client dropped", at + 1))
        ++drops;
    EXPECT_EQ(drops, 1u) << told;
    EXPECT_FALSE(hub.hasSubscribers());
}

} // namespace
