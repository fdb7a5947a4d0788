/*
 * Answers control requests written as one-line JSON objects: a command to run, a snapshot to
 * fetch, or an event stream to start or stop. A request is parsed, its id and member count are
 * checked, and then one branch handles it. Refusals fall through to the shared reply at the end,
 * while accepted requests reply from their own branch. A command's reply is built in a callback
 * handed to the runner, and carries the event sequence number read before the command ran.
 */
#include "rig/json_lines.h"

#include "core/control_limits.h"
#include "core/exact_json.h"

#include <boost/json.hpp>

#include <algorithm>

namespace json = boost::json;

namespace {

json::object resultObject(const ControlResult &result)
{
    if (result.ok)
        return json::object{
            {"ok",     true         },
            {"answer", result.answer}
        };
    return json::object{
        {"ok",    false       },
        {"error", result.error}
    };
}

json::object refusal(const std::string &error)
{
    return resultObject(ControlResult::failure(error));
}

// An id is echoed as the client sent it: a string, or a whole number that no reader rounds.
bool echoable(const json::value &id)
{
    // A fractional number such as 1.5 parses as a double and is turned down, as is an array,
    // object or boolean.
    return id.is_string() || id.is_int64() || id.is_uint64() || id.is_null();
}

const char expected[] = "expected {\"command\": \"...\"}, {\"snapshot\": true} or "
                        "{\"events\": true|false}";

// Where a subscription starts: from now, or from seq `since`, which must not be past the next
// event's.
bool readSince(const json::object &fields, std::uint64_t next, std::uint64_t &since,
               std::string &error)
{
    // Without "since" the caller gets the next event's seq, so following starts from now.
    since = next;
    const json::value *given = fields.if_contains("since");
    if (!given)
        return true;
    // The parser may store a whole number as signed or unsigned, so both kinds count. A negative
    // one is raised to 0 before the cast, which would otherwise wrap it to a huge value; 0 then
    // fails the lower bound below.
    const bool whole = given->is_int64() || given->is_uint64();
    const std::uint64_t value =
        given->is_uint64() ? given->get_uint64()
        : whole ? static_cast<std::uint64_t>(std::max<std::int64_t>(given->get_int64(), 0))
                : 0;
    // The caller must have found "events" already, because at() throws on a missing member. With
    // lastSeq 41, next is 42: 1 to 42 pass, 43 is refused.
    if (!fields.at("events").is_bool() || !fields.at("events").get_bool() || !whole || value < 1 ||
        value > next) {
        error = "\"since\" takes a whole number from 1 to " + std::to_string(next) +
                " (the next event's seq), with \"events\": true";
        return false;
    }
    since = value;
    return true;
}

} // namespace

JsonLines::JsonLines(Runner runner, Snapshot snapshotter, EventHub &hub)
    : run(runner), snapshot(snapshotter), events(hub)
{}

bool JsonLines::isRequest(const std::string &line)
{
    // An empty or blank line gives npos and is no request. Only the first character is judged, so
    // malformed JSON still gets a JSON refusal from answer().
    const std::string::size_type first = line.find_first_not_of(" \t");
    return first != std::string::npos && line[first] == '{';
}

// `client` may be null, in which case commands and snapshots still work but a subscription is
// refused.
void JsonLines::answer(const std::string &line, Client *client,
                       const std::function<void(const std::string &)> &reply) const
{
    json::value request;
    json::error_code parseError;
    std::size_t used = 0;
    exact_json::parse(line, request, parseError, used);
    const json::object *fields = parseError ? nullptr : request.if_object();
    const json::value *id = fields ? fields->if_contains("id") : nullptr;
    json::object answered;
    if (!fields) {
        answered = refusal(parseError ? "malformed JSON: " + parseError.message() : expected);
    } else if (id && !echoable(*id)) {
        answered = refusal("\"id\" takes a string, a whole number from -2^63 to 2^64-1, or null");
        // Dropping the pointer keeps the unacceptable id out of the refusal sent at the end.
        id = nullptr;
    } else if (fields->size() !=
               (id ? 2u : 1u) + (fields->contains("events") && fields->contains("since"))) {
        // The count rejects stray members: {"id":7,"events":true,"since":5} needs 2 + 1 = 3,
        // whereas "since" beside "command" earns no extra place.
        answered = refusal(expected);
    } else if (const json::value *command = fields->if_contains("command")) {
        if (!command->is_string())
            answered = refusal("\"command\" takes a string, a control command line");
        else if (!control_limits::isOneLine(json::value_to<std::string>(*command)))
            answered = refusal("a command is one line");
        else {
            // `id` points into the local `request`, so the callback captures a copy and stays
            // valid even if it is called after this function returns.
            const json::value echoed = id ? *id : json::value();
            const bool echoes = id != nullptr;
            // Every event the command publishes comes after this one.
            const std::uint64_t before = events.lastSeq();
            return run(std::string(command->get_string().data(), command->get_string().size()),
                       [reply, echoed, echoes, before](const ControlResult &result) {
                           json::object done = resultObject(result);
                           // A client that gets seq 41 can subscribe with "since" 42 to ask for
                           // the events from the command onwards.
                           if (result.ok)
                               done["seq"] = before;
                           if (echoes)
                               done["id"] = echoed;
                           reply(json::serialize(done) + "\n");
                       });
        }
    } else if (const json::value *wanted = fields->if_contains("snapshot")) {
        if (!wanted->is_bool() || !wanted->get_bool())
            answered = refusal("\"snapshot\" takes true");
        else {
            // Already JSON text, and long: put in as it is rather than read and written again.
            std::string text = "{\"ok\":true,\"snapshot\":" + snapshot();
            if (id)
                text += ",\"id\":" + json::serialize(*id);
            return reply(text + "}\n");
        }
    } else if (const json::value *subscribe = fields->if_contains("events")) {
        std::uint64_t since = 0;
        std::string wrongSince;
        if (!subscribe->is_bool())
            answered = refusal("\"events\" takes true or false");
        else if (!readSince(*fields, events.lastSeq() + 1, since, wrongSince))
            answered = refusal(wrongSince);
        else if (!client)
            answered = refusal("events go to control socket clients only");
        else {
            answered = json::object{
                {"ok", true}
            };
            if (id)
                answered["id"] = *id;
            // The answer goes first, then the events the backlog hands over.
            reply(json::serialize(answered) + "\n");
            if (subscribe->get_bool())
                client->events.follow(since);
            else
                client->events.stop();
            return;
        }
    } else {
        answered = refusal(expected);
    }
    // Reached by refusals only; the id is still null here if there was none or it was not
    // echoable.
    if (id)
        answered["id"] = *id;
    reply(json::serialize(answered) + "\n");
}
