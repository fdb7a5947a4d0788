// JSON requests on the control socket, one an input line, answered by the rig's own JsonLines on
// a rig of one instrument (this program's own plug-in, loaded as the host loads one, a plant
// under the virtual clock). Every answer is one JSON object on one line, with "ok" and an
// "answer", an "error" or a "snapshot"; an id comes back as the request gave it, or the request
// is refused.
#include "one_instrument_rig.h"

#include "core/exact_json.h"
#include "rig/json_lines.h"
#include "rig/rig_snapshot.h"

#include <boost/json.hpp>

namespace json = boost::json;

namespace {

void checkAnswer(const std::string &request, const std::string &answer)
{
    if (answer.empty() || answer.back() != '\n' || answer.find('\n') != answer.size() - 1)
        finding("not one line: " + answer);
    json::error_code failed;
    const json::value value = json::parse(answer, failed); // a strict reader: no NaN, Infinity
    const json::object *fields = failed ? nullptr : value.if_object();
    if (!fields || !fields->contains("ok") || !fields->at("ok").is_bool())
        finding("not a JSON answer: " + answer);
    const bool ok = fields->at("ok").get_bool();
    if (!fields->contains(ok ? "answer" : "error") && !(ok && fields->contains("snapshot")))
        finding("an answer without its answer or error: " + answer);
    json::value sent;
    std::size_t used = 0;
    const json::value *id = fields->if_contains("id");
    if (!id)
        return;
    if (!exact_json::parse(request, sent, failed, used) || !sent.is_object() ||
        !sent.get_object().contains("id"))
        finding("an id the request did not give: " + answer);
    if (!(sent.get_object().at("id") == *id))
        finding("an id that is not the one given: " + request + " -> " + answer);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    OneInstrumentRig unit;
    Rig &rig = unit.rig;
    const JsonLines lines([&rig](const std::string &line) { return rig.control(line); },
                          [&rig] { return rigSnapshot(rig); }, unit.events);
    for (const std::string &line : inputLines(data, size))
        checkAnswer(line, lines.answer(line, nullptr));
    return 0;
}
