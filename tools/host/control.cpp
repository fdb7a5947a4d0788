/*
 * Splits a control line into words, applies it to the image and returns the text to send back.
 * Refusals, whether from here or from the image's setters, leave through answer, so they share one
 * form.
 */
#include "control.h"

#include <sstream>

namespace {

const char helpText[] = "word N=V    set word register N (signed or unsigned 16-bit)\n"
                        "flag N=V    set flag byte N (0 to 255)\n"
                        "online 0|1  switch the instrument on or off line\n"
                        "show        every named flag and word\n"
                        "help        this list\n";

std::string answer(bool ok, const std::string &error)
{
    return ok ? "ok\n" : "error: " + error + "\n";
}

} // namespace

std::string runControlCommand(const std::string &line, InstrumentImage &image)
{
    std::istringstream words(line);
    std::string command, argument, extra;
    // The third word is read only to detect a surplus; a missing one stays empty.
    words >> command >> argument >> extra;
    // A blank line gets no answer at all, not even "ok".
    if (command.empty())
        return "";
    if (!extra.empty())
        return answer(false, "too many words in \"" + line + "\"");

    std::string error;
    if (command == "word")
        return answer(image.setWord(argument, error), error);
    if (command == "flag")
        return answer(image.setFlag(argument, error), error);
    if (command == "online") {
        if (argument != "0" && argument != "1")
            return answer(false, "online takes 0 or 1");
        image.setOnline(argument == "1");
        return answer(true, "");
    }
    // With an argument, as in "show x", this falls through to the unknown command answer.
    if (command == "show" && argument.empty())
        return image.describe() + answer(true, "");
    if (command == "help" && argument.empty())
        return helpText + answer(true, "");
    return answer(false, "unknown command \"" + line + "\" (try help)");
}
