#include "interpreter.h"

#include "codec.h"
#include "register_image.h"
#include "reply_queue.h"

#include <cstdint>
#include <cstring>

namespace {

// Produces the reply text of a command, reading or writing its value in the register image.
typedef ReplyText (*Respond)(const QByteArray &frame, int word);

ReplyText acknowledge(const QByteArray &, int)
{
    return AcknowledgeText();
}
ReplyText reportTemperature(const QByteArray &, int word)
{
    return TemperatureText(signedWord(word));
}
ReplyText reportFlow(const QByteArray &, int word)
{
    return FlowText(unsignedWord(word));
}
ReplyText reportPressure(const QByteArray &, int word)
{
    return PressureText(unsignedWord(word));
}
ReplyText reportAlarmStatus(const QByteArray &, int)
{
    return AlarmStatusText(alarmStatusWord());
}
ReplyText reportAlarmSummary(const QByteArray &, int)
{
    return AlarmSummaryText(alarmStatusWord() != 0);
}
ReplyText takeSetPoint(const QByteArray &frame, int word)
{
    storeSignedWord(word, SetPointValue(frame));
    return AcknowledgeText();
}

const int noWord = -1;
const int maxMarkers = 3;

struct Command {
    char mnemonic[5];
    int minSize; // frame sizes at which the command is recognised, CR LF included
    int maxSize;
    int markers[maxMarkers]; // flag bytes set to 1, in order; 0 ends the list early
    int word;                // word register read or written, or noWord
    Respond respond;
};

const Command commands[] = {
    {"STR1", 6,  6,  {StartHandledFlag, StartRequestFlag, FlowHandledFlag},   noWord,             acknowledge       },
    {"STP1", 6,  6,  {StopHandledFlag, StopRequestFlag, PressureHandledFlag}, noWord,             acknowledge       },
    {"RTV1", 6,  6,  {RtvHandledFlag},                                        RtvTemperatureWord, reportTemperature },
    {"RTI1", 6,  6,  {RtiHandledFlag},                                        RtiTemperatureWord, reportTemperature },
    {"RTS1", 6,  6,  {RtsHandledFlag},                                        RtsTemperatureWord, reportTemperature },
    {"RFV1", 6,  6,  {FlowHandledFlag},                                       FlowWord,           reportFlow        },
    {"RPV1", 6,  6,  {PressureHandledFlag},                                   PressureWord,       reportPressure    },
    {"RAM1", 6,  6,  {AlarmStatusHandledFlag},                                noWord,             reportAlarmStatus },
    {"ERR1", 6,  6,  {AlarmSummaryHandledFlag},                               noWord,             reportAlarmSummary},
    {"SET1", 10, 12, {SetPointHandledFlag},                                   SetPointWord,       takeSetPoint      },
};

// Four characters as one word, so that a mnemonic compares in a single step.
std::uint32_t firstFourCharacters(const char *characters)
{
    std::uint32_t word;
    std::memcpy(&word, characters, sizeof word);
    return word;
}

const Command *recognise(const QByteArray &frame)
{
    const int size = frame.size();
    if (size < 4)
        return 0;
    const std::uint32_t mnemonic = firstFourCharacters(frame.constData());
    for (const Command &command : commands) {
        if (firstFourCharacters(command.mnemonic) == mnemonic && size >= command.minSize &&
            size <= command.maxSize)
            return &command;
    }
    return 0;
}

// Offline, or an area the command needs not bound: the instrument stays silent.
bool canServe(const Command &command)
{
    return flagAreaBound() && isOnline() && (command.word == noWord || wordAreaBound());
}

} // namespace

int InterpretCommand(const QByteArray &frame)
{
    const Command *command = recognise(frame);
    if (!command)
        return 0;
    if (!canServe(*command))
        return 1;

    for (int i = 0; i < maxMarkers && command->markers[i] != 0; ++i)
        setFlag(command->markers[i]);

    const ReplyText text = command->respond(frame, command->word);
    ComFrame reply = ComFrame();
    reply.bytes = QByteArray(text.bytes, text.length);
    reply.length = text.length;
    appendReply(reply);
    return 1;
}
