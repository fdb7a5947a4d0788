// One line of a recording, read as replay reads it. Taken: written back, it reads back as the
// same event, and writing that gives the same line again (every number round-trips).
#include "rig_fuzz_support.h"

#include "record/event_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string line(reinterpret_cast<const char *>(data), size);
    RigEvent event;
    std::string error;
    if (!eventFromJson(line, event, error)) {
        if (error.empty())
            finding("refused without a reason");
        return 0;
    }
    const std::string written = eventToJson(event);
    RigEvent again;
    if (!eventFromJson(written, again, error))
        finding("what was written does not read back: " + error + "\n" + written);
    const std::string rewritten = eventToJson(again);
    if (rewritten != written)
        finding("not the same event:\n" + written + "\n" + rewritten);
    return 0;
}
