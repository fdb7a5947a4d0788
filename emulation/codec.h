// Text forms of the instrument's values. Every value is an integer count of tenths and
// travels as a fixed-width decimal with one fractional digit; every reply ends in "$\r\n"
// (or "!\r\n"). All operations are pure.
#ifndef TESMORA_CODEC_H
#define TESMORA_CODEC_H

#include <QByteArray>

#include <cstdint>

// One reply, built in place so that the queued byte array is allocated once at its final size.
struct ReplyText {
    enum { Capacity = 13 }; // the longest reply, FlowText
    char bytes[Capacity];
    int length;
};

// 0-9 give '0'-'9', 10-15 give 'A'-'F'; values outside 0-15 give codes outside those.
char HexValueToChar(int value);

// The value of a line character, passed as a signed byte widened to int: '0'-'?' give 0-15,
// 'A' and up give code - 55, everything else 0. Never negative, never above 72.
int HexCharToValue(int code);

ReplyText TemperatureText(std::int16_t tenths);      // "+25.3 C$\r\n": last three digits, signed
ReplyText FlowText(std::uint16_t tenths);            // "25.3 L/min$\r\n": last three digits
ReplyText PressureText(std::uint16_t tenths);        // "2.5 Bar$\r\n": last two digits
ReplyText AlarmStatusText(std::uint16_t statusWord); // "AM380E$\r\n"
ReplyText AcknowledgeText();                         // "$\r\n"
ReplyText AlarmSummaryText(bool anyAlarmActive);     // "!\r\n" when active, else "$\r\n"

// The value of a SET1 line of 10, 11 or 12 bytes: "SET1", a separator, then the value text with
// one decimal before CR LF. A "-" right after the separator makes an 11- or 12-byte value
// negative; no character is validated. The result wraps to 16-bit two's complement.
std::int16_t SetPointValue(const QByteArray &frame);

#endif
