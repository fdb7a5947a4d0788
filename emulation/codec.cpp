#include "codec.h"

#include <cstring>

namespace {

// Appends characters to a ReplyText; callers never exceed Capacity.
class TextWriter
{
public:
    TextWriter() { text.length = 0; }

    TextWriter &put(char c)
    {
        text.bytes[text.length++] = c;
        return *this;
    }
    TextWriter &digit(unsigned value) { return put(HexValueToChar(static_cast<int>(value))); }
    template <std::size_t N> TextWriter &literal(const char (&s)[N])
    {
        std::memcpy(text.bytes + text.length, s, N - 1);
        text.length += static_cast<int>(N - 1);
        return *this;
    }
    ReplyText done() const { return text; }

private:
    ReplyText text;
};

// Position 4 of a SET1 line is the separator; the value text starts after it.
const int setPointValueStart = 5;

// Line characters reach HexCharToValue as signed bytes, whatever the platform's char.
int lineCharacter(const char *line, int at)
{
    return static_cast<signed char>(line[at]);
}

} // namespace

char HexValueToChar(int value)
{
    return static_cast<char>(value <= 9 ? value + 48 : value + 55);
}

int HexCharToValue(int code)
{
    if (code <= 47 || code == 64)
        return 0;
    if (code <= 63)
        return code - 48;
    return code - 55;
}

ReplyText TemperatureText(std::int16_t tenths)
{
    // Wide enough for the magnitude of -32768.
    const unsigned magnitude = tenths < 0 ? 0u - static_cast<unsigned>(tenths) : tenths;
    return TextWriter()
        .put(tenths < 0 ? '-' : '+')
        .digit(magnitude % 1000 / 100)
        .digit(magnitude % 100 / 10)
        .put('.')
        .digit(magnitude % 10)
        .literal(" C$\r\n")
        .done();
}

ReplyText FlowText(std::uint16_t tenths)
{
    return TextWriter()
        .digit(tenths / 100u % 10)
        .digit(tenths % 100u / 10)
        .put('.')
        .digit(tenths % 10u)
        .literal(" L/min$\r\n")
        .done();
}

ReplyText PressureText(std::uint16_t tenths)
{
    return TextWriter()
        .digit(tenths / 10u % 10)
        .put('.')
        .digit(tenths % 10u)
        .literal(" Bar$\r\n")
        .done();
}

ReplyText AlarmStatusText(std::uint16_t statusWord)
{
    return TextWriter()
        .literal("AM")
        .digit(statusWord >> 12 & 0xF)
        .digit(statusWord >> 8 & 0xF)
        .digit(statusWord >> 4 & 0xF)
        .digit(statusWord & 0xF)
        .literal("$\r\n")
        .done();
}

ReplyText AcknowledgeText()
{
    return TextWriter().literal("$\r\n").done();
}

ReplyText AlarmSummaryText(bool anyAlarmActive)
{
    return anyAlarmActive ? TextWriter().literal("!\r\n").done() : AcknowledgeText();
}

std::int16_t SetPointValue(const QByteArray &frame)
{
    // The value text ends in a decimal point and one tenths digit before CR LF; the digits
    // before the point are read as a decimal number, however many there are.
    const char *line = frame.constData();
    const int tenthsAt = frame.size() - 3;
    const int pointAt = tenthsAt - 1;
    int first = setPointValueStart;
    const bool negative = frame.size() > 10 && line[setPointValueStart] == '-';
    if (negative)
        ++first;

    int value = 0;
    for (int i = first; i < pointAt; ++i)
        value = value * 10 + HexCharToValue(lineCharacter(line, i));
    value = value * 10 + HexCharToValue(lineCharacter(line, tenthsAt));
    if (negative)
        value = -value;

    // Two's complement of the low 16 bits, spelled out so that no conversion is
    // implementation-defined.
    const unsigned low = static_cast<unsigned>(value) & 0xFFFFu;
    return static_cast<std::int16_t>(low >= 0x8000u ? static_cast<int>(low) - 0x10000
                                                    : static_cast<int>(low));
}
