#include "interpreter.h"

#include "codec.h"
#include "intake.h"
#include "register_image.h"

#include <cstdint>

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

// The four command characters as one word, first character lowest.
constexpr std::uint32_t mnemonicWord(char c0, char c1, char c2, char c3)
{
    return static_cast<std::uint8_t>(c0) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(c1)) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(c2)) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(c3)) << 24;
}

struct Command {
    std::uint32_t mnemonic; // mnemonicWord of the command's four characters
    int minSize;            // frame sizes at which the command is recognised, CR LF included
    int maxSize;
    int markers[maxMarkers]; // flag bytes set to 1, in order; 0 ends the list early
    int word;                // word register read or written, or noWord
    Respond respond;
};

const Command commands[] = {
    {mnemonicWord('S', 'T', 'R', '1'),
     6,                                    6,
     {StartHandledFlag, StartRequestFlag, FlowHandledFlag},
     noWord,                                                                            acknowledge       },
    {mnemonicWord('S', 'T', 'P', '1'),
     6,                                    6,
     {StopHandledFlag, StopRequestFlag, PressureHandledFlag},
     noWord,                                                                            acknowledge       },
    {mnemonicWord('R', 'T', 'V', '1'),
     6,                                    6,
     {RtvHandledFlag},
     RtvTemperatureWord,                                                                reportTemperature },
    {mnemonicWord('R', 'T', 'I', '1'),
     6,                                    6,
     {RtiHandledFlag},
     RtiTemperatureWord,                                                                reportTemperature },
    {mnemonicWord('R', 'T', 'S', '1'),
     6,                                    6,
     {RtsHandledFlag},
     RtsTemperatureWord,                                                                reportTemperature },
    {mnemonicWord('R', 'F', 'V', '1'), 6,  6,  {FlowHandledFlag},         FlowWord,     reportFlow        },
    {mnemonicWord('R', 'P', 'V', '1'), 6,  6,  {PressureHandledFlag},     PressureWord, reportPressure    },
    {mnemonicWord('R', 'A', 'M', '1'), 6,  6,  {AlarmStatusHandledFlag},  noWord,       reportAlarmStatus },
    {mnemonicWord('E', 'R', 'R', '1'), 6,  6,  {AlarmSummaryHandledFlag}, noWord,       reportAlarmSummary},
    {mnemonicWord('S', 'E', 'T', '1'), 10, 12, {SetPointHandledFlag},     SetPointWord, takeSetPoint      },
};

const Command *recognise(const QByteArray &frame)
{
    const int size = frame.size();
    if (size < 4)
        return 0;
    const char *line = frame.constData();
    const std::uint32_t mnemonic = mnemonicWord(line[0], line[1], line[2], line[3]);
    for (const Command &command : commands) {
        if (command.mnemonic == mnemonic && size >= command.minSize && size <= command.maxSize)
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
