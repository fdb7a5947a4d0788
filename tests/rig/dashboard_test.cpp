// The dashboard's server on its own, linked without the rig: a fake rig behind its narrow
// interface, the real server on loopback, real HTTP requests; and the checks every request
// passes, as pure functions.
#include "dashboard/dashboard.h"
#include "dashboard/request_checks.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;

// Must be valid JSON, because the request cases parse each reply and compare it as a value, where
// spacing and the order of keys do not count.
const char fakeSnapshot[] = R"({"type":"snapshot","instruments":[{"name":"fake"}]})";
// The newline has to come back escaped inside the JSON reply, so an answer pasted in raw would
// fail to parse in the test.
const char fakeAnswer[] = "told you\n";
// With quotes, so that passing it through unchanged means escaping it right.
const char fakeError[] = "no instrument \"oven\" (there are unit)";
// Compared byte for byte and not as JSON, so the newline at the end counts too.
const char fakeRecording[] = "{\"kind\":\"start\"}\n";

// Accepts "tell", refuses everything else, and keeps every line it was given.
class FakeRig : public DashboardRig
{
public:
    // DashboardTest runs the server's loop on one thread and calls given() from another, so both
    // take the lock around `lines`.
    ControlResult control(const std::string &line) override
    {
        std::lock_guard<std::mutex> hold(lock);
        // Kept before the line is judged, so a command the rig itself refuses still counts as
        // having reached it: the "refuse" case expects a 400 and also expects the line in given().
        lines.push_back(line);
        return line == "tell" ? ControlResult::success(fakeAnswer)
                              : ControlResult::failure(fakeError);
    }
    std::string snapshot() const override { return fakeSnapshot; }
    // Echoes what the query asked for, as JSON whatever the format; refuses "none".
    bool history(const std::string &instrument, double windowSeconds, double sinceSeconds, bool csv,
                 std::string &body, std::string &error) const override
    {
        // On refusal only `error` is filled and `body` is left as it was. The case that asks for
        // "n%6Fne" gets this answer, which shows that the query's escapes are decoded before the
        // rig is asked, since %6F is the letter o.
        if (instrument == "none") {
            error = fakeError;
            return false;
        }
        // The echo lets a test see the values the dashboard parsed, including those it fills in
        // for parameters left out of the query, such as a window of 300 seconds.
        body = json::serialize(json::object{
            {"instrument", instrument   },
            {"window",     windowSeconds},
            {"since",      sinceSeconds },
            {"csv",        csv          }
        });
        return true;
    }
    std::shared_ptr<const std::string> recording(std::size_t &leftOut) const override
    {
        // Handed back beside the recording itself; the download test looks for this 3 in a
        // response header.
        leftOut = 3;
        return std::make_shared<const std::string>(fakeRecording);
    }
    std::int64_t realMicros() const override { return 1000; }
    std::int64_t plantMicros() const override { return 2000; }

    std::vector<std::string> given() const
    {
        // The copy is made under the lock, so the caller can compare it at leisure while the loop
        // thread goes on adding lines.
        std::lock_guard<std::mutex> hold(lock);
        return lines;
    }

private:
    // Mutable so that given(), which is const, can lock it.
    mutable std::mutex lock;
    std::vector<std::string> lines;
};

// `text` with every "%PORT%" and "%TOKEN%" filled in.
std::string filled(std::string text, const std::string &port, const std::string &token)
{
    for (const auto &field : {std::make_pair(std::string("%PORT%"), port),
                              std::make_pair(std::string("%TOKEN%"), token)})
        for (std::string::size_type at; (at = text.find(field.first)) != std::string::npos;)
            text.replace(at, field.first.size(), field.second);
    return text;
}

// What is left of a response once its connection is gone. The strings are copies and not views
// into the response, which send() drops on return; a response with no Content-Type gives an empty
// contentType.
struct Reply {
    unsigned status;
    std::string contentType;
    std::string body;
    http::fields fields;
};

// The real dashboard on 127.0.0.1, a free port, its loop on a thread of its own.
class DashboardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        // Port 0 has the system pick a free port, so runs side by side do not collide; the real
        // number is read back from url(). A failure here leaves SetUp before the thread is
        // started, and TearDown allows for that.
        ASSERT_TRUE(dashboard.listen("127.0.0.1", 0, false, error)) << error;
        // "http://127.0.0.1:PORT/#token=TOKEN"
        const std::string url = dashboard.url();
        const std::string::size_type colon = url.rfind(':');
        const std::string::size_type slash = url.find('/', colon);
        port = url.substr(colon + 1, slash - colon - 1);
        // 7 is the length of "#token=", so the token is everything after it.
        token = url.substr(url.find("#token=") + 7);
        ASSERT_FALSE(port.empty());
        ASSERT_EQ(token.size(), 32u);
        // Started last: until here the test thread alone touches the dashboard, so reading url()
        // needs no lock. io.run() also returns as soon as it finds no work, so listen() has to
        // come first.
        loop = std::thread([this]() { io.run(); });
    }
    void TearDown() override
    {
        // Stopping comes before joining, since run() would otherwise go on for as long as the
        // server has work, and the join with it. The thread must have ended before the fixture's
        // members are destroyed, because it uses them and because destroying a joinable
        // std::thread ends the program.
        io.stop();
        if (loop.joinable())
            loop.join();
    }

    // One request on a connection of its own; empty headers are left out.
    Reply send(http::verb method, const std::string &target,
               const std::map<std::string, std::string> &headers, const std::string &body)
    {
        // Used for blocking calls only, so it is never run; the server answers meanwhile on the
        // loop thread. The calls below take no error code, so a failed connection, write or read
        // throws and fails the test.
        asio::io_context client;
        tcp::socket socket(client);
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                     static_cast<unsigned short>(std::stoi(port))));
        // 11 is how Beast writes HTTP/1.1.
        http::request<http::string_body> request(method, target, 11);
        // An empty value is how a case drops one of the default headers, so a header that is
        // present but empty cannot be sent from here.
        for (const auto &header : headers)
            if (!header.second.empty())
                request.set(header.first, header.second);
        request.body() = body;
        request.keep_alive(false);
        // Works out the Content-Length from the body, so it has to come after the body is set.
        request.prepare_payload();
        http::write(socket, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(socket, buffer, response);
        return {response.result_int(), std::string(response[http::field::content_type]),
                response.body(), response.base()};
    }

    // Order matters: the dashboard is built from `io` and `rig`, so they are declared before it
    // and destroyed after it.
    asio::io_context io;
    FakeRig rig;
    Dashboard dashboard{io, rig};
    std::thread loop;
    std::string port;
    std::string token;
};

std::string refused(const std::string &reason)
{
    // The serializer escapes the reason, so cases can give messages that contain quotes, such as
    // fakeError, as plain text.
    return json::serialize(json::object{
        {"ok",    false },
        {"error", reason}
    });
}

std::string malformedJson(const std::string &body)
{
    // The parser's own message is asked for, so the expectation follows the wording of the Boost
    // it is built with. `body` must really be malformed, or the text would carry the message for
    // success.
    boost::system::error_code error;
    json::parse(body, error);
    return "malformed JSON: " + error.message();
}

typedef std::map<std::string, std::string> Headers;

// One request and what it must answer. "%PORT%" and "%TOKEN%" stand for the dashboard's own;
// a request has the right Host and token unless it says otherwise, and an empty header is left
// out.
struct RequestCase {
    http::verb method;
    std::string target;
    std::string body;
    Headers headers;
    // Stays 0 until answers() is called, so a case that forgets it cannot pass.
    unsigned status;
    std::string reply;      // JSON, compared as JSON
    const char *reachesRig; // the control line the fake is given, or null

    // Replaces a default header or adds a new one. Names are matched exactly here, so "Host" must
    // be spelled as request() spells it; "host" would become a second entry. Like answers() and
    // reaching(), it returns the case itself for chaining, and the table copies the finished case.
    RequestCase &with(const std::string &name, const std::string &value)
    {
        headers[name] = value;
        return *this;
    }
    RequestCase &answers(unsigned httpStatus, const std::string &json)
    {
        status = httpStatus;
        reply = json;
        return *this;
    }
    RequestCase &reaching(const char *line)
    {
        reachesRig = line;
        return *this;
    }
};

RequestCase request(http::verb method, const std::string &target, const std::string &body)
{
    // A request that passes the Host and token checks, so a case that changes one header shows
    // what that header alone does.
    const Headers headers = {
        {"Host",          "127.0.0.1:%PORT%"},
        {"Authorization", "Bearer %TOKEN%"  }
    };
    return RequestCase{method, target, body, headers, 0, "", nullptr};
}

RequestCase get(const std::string &target)
{
    return request(http::verb::get, target, "");
}

// A control request: JSON with the right content type.
RequestCase post(const std::string &target, const std::string &body)
{
    return request(http::verb::post, target, body).with("Content-Type", "application/json");
}

// The table is built with no fixture at hand, so the port and token stay placeholders until the
// test fills them in. Where a case breaks two rules at once, its status tells which check comes
// first: a foreign Host with no token gets 421, not 401. The order of the cases also matters,
// because the lines given to reaching() are compared in sequence.
std::vector<RequestCase> requestCases()
{
    const std::string told = json::serialize(json::object{
        {"ok",     true      },
        {"answer", fakeAnswer}
    });
    const std::string tell = R"({"command":"tell"})";
    const std::string noCommand = R"(expected {"command": "..."}, a control command line)";
    const std::string ownOrigin = "http://127.0.0.1:%PORT%";
    return {
        get("/api/rig").answers(200, fakeSnapshot),
        get("/api/rig?x=1").with("Origin", ownOrigin).answers(200, fakeSnapshot),
        get("/api/rig")
            .with("Authorization", "bearer %TOKEN%")
            .with("Host", "LOCALHOST:%PORT%")
            .answers(200, fakeSnapshot),
        get("/api/rig")
            .with("Host", "localhost:%PORT%")
            .with("Origin", "http://localhost:%PORT%")
            .answers(200, fakeSnapshot),
        // The token.
        get("/api/rig").with("Authorization", "").answers(401, refused("missing token")),
        get("/api/rig")
            .with("Authorization", "Basic %TOKEN%")
            .answers(401, refused("missing token")),
        get("/api/rig").with("Authorization", "Bearer 0123").answers(401, refused("wrong token")),
        post("/api/control", tell).with("Authorization", "").answers(401, refused("missing token")),
        // The Host, checked before the token; the Origin.
        get("/api/rig")
            .with("Host", "evil.example:%PORT%")
            .with("Authorization", "")
            .answers(421, refused(R"(Host "evil.example:%PORT%" does not name this dashboard)")),
        get("/api/rig")
            .with("Host", "127.0.0.1:1")
            .answers(421, refused(R"(Host "127.0.0.1:1" does not name this dashboard)")),
        get("/api/rig")
            .with("Origin", "http://evil.example")
            .answers(403, refused(R"(Origin "http://evil.example" is not this dashboard's page)")),
        // The page's origin is the one its Host names.
        get("/api/rig")
            .with("Host", "localhost:%PORT%")
            .with("Origin", ownOrigin)
            .answers(403,
                     refused(R"(Origin "http://127.0.0.1:%PORT%" is not this dashboard's page)")),
        // The body of a control request.
        post("/api/control", tell)
            .with("Content-Type", "text/plain")
            .answers(415, refused(R"(Content-Type must be application/json, not "text/plain")")),
        post("/api/control", tell)
            .with("Content-Type", "")
            .answers(415, refused(R"(Content-Type must be application/json, not "")")),
        post("/api/control", "{not json").answers(400, refused(malformedJson("{not json"))),
        // A key given twice is refused, not read as its last value.
        post("/api/control", R"({"command":"tell","command":"refuse"})")
            .answers(400, refused("malformed JSON: a key given twice in one object")),
        post("/api/control", R"({"command":"tell","x":{"a":1,"a":2}})")
            .answers(400, refused("malformed JSON: a key given twice in one object")),
        post("/api/control", R"({"cmd":"tell"})").answers(400, refused(noCommand)),
        post("/api/control", R"({"command":42})").answers(400, refused(noCommand)),
        post("/api/control", R"(["tell"])").answers(400, refused(noCommand)),
        post("/api/control", R"({"command":"tell\nrefuse"})")
            .answers(400, refused("a command is one line")),
        // What the rig answers, passed through.
        post("/api/control", tell).answers(200, told).reaching("tell"),
        post("/api/control", tell)
            .with("Content-Type", "application/json; charset=utf-8")
            .with("Origin", ownOrigin)
            .answers(200, told)
            .reaching("tell"),
        post("/api/control", R"({"command":"refuse"})")
            .answers(400, refused(fakeError))
            .reaching("refuse"),
        // Methods and paths.
        get("/api/control").answers(405, refused("/api/control takes POST")),
        post("/api/rig", tell).answers(405, refused("/api/rig takes GET")),
        // The history's query, read strictly before it reaches the rig.
        get("/api/history?instrument=oven&window=60&since=12.5")
            .answers(200, R"({"instrument":"oven","window":60.0,"since":12.5,"csv":false})"),
        get("/api/history?instrument=an+oven%2F1&&format=json&window=1e1")
            .answers(200, R"({"instrument":"an oven/1","window":10.0,"since":-1e300,"csv":false})"),
        get("/api/history").with("Authorization", "").answers(401, refused("missing token")),
        get("/api/history?window=abc")
            .answers(400, refused(R"(window must be a number, not "abc")")),
        get("/api/history?since=").answers(400, refused(R"(since must be a number, not "")")),
        get("/api/history?window=inf")
            .answers(400, refused(R"(window must be a number, not "inf")")),
        get("/api/history?windows=1")
            .answers(400, refused(R"(unknown parameter "windows" (expected instrument, window, )"
                                  R"(since, format))")),
        get("/api/history?window=1&window=2")
            .answers(400, refused(R"(parameter "window" given twice)")),
        get("/api/history?format=xml")
            .answers(400, refused(R"(format must be json or csv, not "xml")")),
        get("/api/history?instrument=%zz")
            .answers(400, refused(R"(bad percent escape in "instrument=%zz")")),
        get("/api/history?instrument=n%6Fne").answers(400, refused(fakeError)),
        get("/api/recording?x=1").answers(400, refused(R"(unknown parameter "x" (it takes none))")),
        post("/api/history", tell).answers(405, refused("/api/history takes GET")),
        post("/api/recording", tell).answers(405, refused("/api/recording takes GET")),
        get("/api/nothing").answers(404, refused("no such API: /api/nothing")),
        get("/nothing").with("Authorization", "").answers(404, refused("no such page: /nothing")),
    };
}

// Sends the cases one after another to the same server, each on its own connection, and waits for
// each reply before the next, so the rig sees the commands in table order.
TEST_F(DashboardTest, RequestsGetTheirStatusAndBody)
{
    std::vector<std::string> ran;
    for (const RequestCase &c : requestCases()) {
        Headers headers;
        std::string trace = std::string(http::to_string(c.method)) + " " + c.target;
        for (const auto &header : c.headers) {
            // Placeholders are filled in for the headers and the expected reply only; one in a
            // target or a body would be sent as it stands.
            headers[header.first] = filled(header.second, port, token);
            trace += " [" + header.first + ": " + headers[header.first] + "]";
        }
        SCOPED_TRACE(trace + " " + c.body);
        const Reply reply = send(c.method, c.target, headers, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.contentType, "application/json");
        boost::system::error_code error;
        const json::value body = json::parse(reply.body, error);
        // Stops the whole test, as there is no value to compare; the cases after this one are not
        // run.
        ASSERT_FALSE(error) << reply.body;
        // Comparing values leaves the spelling of numbers free, but not their kind: Boost.JSON
        // does not hold a double equal to an integer. That is why the cases write 60.0 and not 60
        // for a window the rig gets as a double.
        EXPECT_EQ(body, json::parse(filled(c.reply, port, token))) << reply.body;
        // The lists must match in length and order, so a command that is lost, run twice or let
        // through by mistake shows up. For this table they hold "tell", "tell", "refuse". FakeRig
        // notes lines in control() alone, so history queries do not appear.
        if (c.reachesRig)
            ran.push_back(c.reachesRig);
    }
    // A request the checks refuse never reaches the rig.
    EXPECT_EQ(rig.given(), ran);
}

TEST_F(DashboardTest, HistoryCsvAndRecordingAreDownloads)
{
    const Headers headers = {
        {"Host",          "127.0.0.1:" + port},
        {"Authorization", "Bearer " + token  }
    };
    // The fake answers in JSON even when asked for CSV. The content type and file name are
    // therefore the dashboard's doing, while the body shows that the csv flag got through.
    const Reply csv = send(http::verb::get, "/api/history?format=csv", headers, "");
    EXPECT_EQ(csv.status, 200u);
    EXPECT_EQ(csv.contentType, "text/csv; charset=utf-8");
    EXPECT_EQ(csv.fields[http::field::content_disposition], "attachment; filename=\"history.csv\"");
    // The query names only the format, so these are the defaults: no instrument, 300 seconds, and
    // a start so far back that it excludes nothing in practice.
    EXPECT_EQ(json::parse(csv.body),
              json::parse(R"({"instrument":"","window":300.0,"since":-1e300,)"
                          R"("csv":true})"));
    const Reply recording = send(http::verb::get, "/api/recording", headers, "");
    EXPECT_EQ(recording.status, 200u);
    EXPECT_EQ(recording.contentType, "application/x-ndjson");
    EXPECT_EQ(recording.fields[http::field::content_disposition],
              "attachment; filename=\"session.jsonl\"");
    // The number FakeRig::recording() wrote to leftOut, as header text.
    EXPECT_EQ(recording.fields["X-Tesmora-Events-Left-Out"], "3");
    EXPECT_EQ(recording.body, fakeRecording);
}

TEST_F(DashboardTest, PageIsServedWithoutTheToken)
{
    // Host is the only header sent. The page has to load without the token because the token sits
    // in the URL's fragment, which a browser keeps to itself and does not send with the request.
    for (const char *target : {"/", "/index.html"}) {
        const Reply reply = send(http::verb::get, target,
                                 {
                                     {"Host", "127.0.0.1:" + port}
        },
                                 "");
        EXPECT_EQ(reply.status, 200u) << target;
        EXPECT_EQ(reply.contentType, "text/html; charset=utf-8") << target;
        // Searched for without the closing bracket, so that the tag may carry attributes.
        EXPECT_NE(reply.body.find("<html"), std::string::npos) << target;
    }
}

TEST(DashboardListenTest, BadAddressesAndPortsAreRefused)
{
    const struct {
        const char *address;
        // A plain int, so that numbers outside the range reach the check as they are; cut to 16
        // bits, 70000 would turn into 4464 and look like a good port.
        int port;
        bool allowRemote;
        const char *error;
    } cases[] = {
        {"not-an-address", 0,     false, "dashboard address \"not-an-address\" is not an IP address"},
        {"0.0.0.0",        0,     true,
         "dashboard address 0.0.0.0: give the one address the page is reached at (its Host header "
         "is checked)"                                                                              },
        {"192.0.2.1",      0,     false,
         "dashboard address 192.0.2.1 is not loopback: anyone who reaches it can drive the rig; "
         "add "
         "--http-allow-remote to mean it"                                                           },
        {"127.0.0.1",      70000, false, "dashboard port 70000 is outside 0 to 65535"               },
        {"127.0.0.1",      -1,    false, "dashboard port -1 is outside 0 to 65535"                  },
    };
    for (const auto &c : cases) {
        // Nothing is shared between cases, and the loop is never run, so listen() has to report
        // its refusal before it returns.
        asio::io_context io;
        FakeRig rig;
        Dashboard dashboard(io, rig);
        std::string error;
        EXPECT_FALSE(dashboard.listen(c.address, c.port, c.allowRemote, error)) << c.address;
        EXPECT_EQ(error, c.error);
        // A dashboard that is not listening has no address to give out.
        EXPECT_EQ(dashboard.url(), "") << c.address;
    }
}

// An IPv6 address is put in brackets, a loopback address also gets "localhost", and the port is
// written out even when it is 80 or 443. The lists are compared in order, the address first.
TEST(RequestChecksTest, AcceptedHostsNameTheListeningAddress)
{
    typedef std::vector<std::string> Hosts;
    const struct {
        const char *address;
        bool loopback;
        int port;
        Hosts hosts;
    } cases[] = {
        {"127.0.0.1",   true,  8080, {"127.0.0.1:8080", "localhost:8080"}},
        {"::1",         true,  80,   {"[::1]:80", "localhost:80"}        },
        {"192.168.1.5", false, 443,  {"192.168.1.5:443"}                 },
        {"fe80::1",     false, 1,    {"[fe80::1]:1"}                     },
    };
    for (const auto &c : cases)
        EXPECT_EQ(acceptedHosts(c.address, c.loopback, c.port), c.hosts) << c.address;
}

// Apart from letter case the match is exact: the port must be there and be the right one, and a
// leading space is not trimmed away.
TEST(RequestChecksTest, HostIsOneOfTheAcceptedWhateverItsCase)
{
    const std::vector<std::string> accepted = {"127.0.0.1:8080", "localhost:8080"};
    const struct {
        const char *host;
        bool accepted;
    } cases[] = {
        {"127.0.0.1:8080",  true },
        {"LOCALHOST:8080",  true },
        {"localhost:8081",  false},
        {"127.0.0.1",       false},
        {"",                false},
        {" localhost:8080", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hostAccepted(c.host, accepted), c.accepted) << c.host;
}

TEST(RequestChecksTest, TokensFromAuthorizationAndSubprotocols)
{
    // An empty token stands for none found. The scheme matches in any case and blanks around the
    // token are dropped, but at least one must part the two, so "Bearerabc123" yields nothing.
    const struct {
        const char *authorization;
        const char *token;
    } bearers[] = {
        {"Bearer abc123",   "abc123"},
        {"bearer  abc123 ", "abc123"},
        {"BEARER abc123",   "abc123"},
        {"Basic abc123",    ""      },
        {"Bearer",          ""      },
        {"Bearerabc123",    ""      },
        {"",                ""      },
    };
    for (const auto &c : bearers)
        EXPECT_EQ(bearerToken(c.authorization), c.token) << c.authorization;

    // Entries are split at commas, with or without a blank after them, and may come in any order
    // beside others such as "chat". The token counts only when the dashboard's own protocol name
    // is also in the list, spelled in full; one extra letter on it and the result is empty.
    const struct {
        const char *protocols;
        const char *token;
    } subprotocols[] = {
        {"tesmora, token.abc123",  "abc123"},
        {"token.abc123,tesmora",   "abc123"},
        {"chat, tesmora, token.z", "z"     },
        {"token.abc123",           ""      }, // without "tesmora"
        {"tesmora",                ""      },
        {"tesmoraX, token.abc123", ""      },
        {"",                       ""      },
    };
    for (const auto &c : subprotocols)
        EXPECT_EQ(subprotocolToken(c.protocols), c.token) << c.protocols;
}

// Only what stands before the semicolon decides, with blanks trimmed and case ignored. It must
// match as a whole, so a type that merely begins with "application/json" is turned down.
TEST(RequestChecksTest, JsonContentTypeWithOrWithoutParameters)
{
    const struct {
        const char *contentType;
        bool json;
    } cases[] = {
        {"application/json",                 true },
        {"Application/JSON; charset=utf-8",  true },
        {" application/json ;charset=utf-8", true },
        {"text/plain",                       false},
        {"application/json-seq",             false},
        {"application/jsonx; a=b",           false},
        {"",                                 false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isJsonContentType(c.contentType), c.json) << c.contentType;
}

} // namespace
