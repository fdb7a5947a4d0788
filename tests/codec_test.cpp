/*
 * Checks the conversions of codec.h directly, without the plug-in or a host image: hex characters,
 * register words to reply texts, and SET1 lines to set points. Each test runs a table of inputs
 * and shares no state with the others. Many rows are out of range on purpose, because values that
 * do not fit are cut down or wrapped rather than refused, and the tables pin exactly how.
 */
#include "codec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Goes by `length`, not by a terminator, so a wrong length shows up as a different string.
std::string str(const ReplyText &text)
{
    return std::string(text.bytes, static_cast<std::size_t>(text.length));
}

// The size is found from the terminating NUL, so a test line cannot contain one.
QByteArray line(const char *text)
{
    return QByteArray(text);
}

// The -1 row shows that nothing is range-checked: one below '0' is '/'.
TEST(HexCharacters, ValueToChar)
{
    const struct {
        int value;
        char expected;
    } cases[] = {
        {0,  '0'},
        {9,  '9'},
        {10, 'A'},
        {15, 'F'},
        {-1, '/'},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HexValueToChar(c.value), c.expected) << c.value;
}

TEST(HexCharacters, CharToValue)
{
    // From '0' to '?' the value is the code less 48, so '?' gives 63 - 48 = 15. From 'A' on it is
    // the code less 55, so 'a' gives 97 - 55 = 42 and 127 gives 72. '@' and everything below '0'
    // count 0, negative codes included, which is how bytes above 127 arrive in a signed char.
    const struct {
        int code;
        int expected;
    } cases[] = {
        {'/',  0 },
        {'0',  0 },
        {'9',  9 },
        {'?',  15},
        {'@',  0 },
        {'A',  10},
        {'F',  15},
        {'G',  16},
        {'a',  42},
        {'f',  47},
        {127,  72},
        {' ',  0 },
        {'+',  0 },
        {'-',  0 },
        {'.',  0 },
        {0,    0 },
        {-128, 0 },
        {-1,   0 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(HexCharToValue(c.code), c.expected) << c.code;
}

TEST(HexCharacters, CharToValueNeverLeavesZeroTo72)
{
    for (int code = -128; code <= 127; ++code) {
        EXPECT_GE(HexCharToValue(code), 0) << code;
        EXPECT_LE(HexCharToValue(code), 72) << code;
    }
}

// Only the last three decimal digits are shown: 1234 becomes 23.4. The sign comes from the whole
// value, so -1000 reads "-00.0". The magnitude of -32768 does not fit in 16 bits, yet its digits
// must come out as 76.8.
TEST(ReplyTexts, Temperature)
{
    const struct {
        int tenths;
        const char *expected;
    } cases[] = {
        {253,    "+25.3 C$\r\n"},
        {0,      "+00.0 C$\r\n"},
        {5,      "+00.5 C$\r\n"},
        {-5,     "-00.5 C$\r\n"},
        {-253,   "-25.3 C$\r\n"},
        {999,    "+99.9 C$\r\n"},
        {1234,   "+23.4 C$\r\n"},
        {-1000,  "-00.0 C$\r\n"},
        {32767,  "+76.7 C$\r\n"},
        {-32768, "-76.8 C$\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(str(TemperatureText(static_cast<std::int16_t>(c.tenths))), c.expected)
            << c.tenths;
}

// Unsigned and without a sign character: 65535 keeps its last three digits, 535, and reads 53.5.
TEST(ReplyTexts, Flow)
{
    const struct {
        unsigned tenths;
        const char *expected;
    } cases[] = {
        {253,   "25.3 L/min$\r\n"},
        {5,     "00.5 L/min$\r\n"},
        {1000,  "00.0 L/min$\r\n"},
        {1234,  "23.4 L/min$\r\n"},
        {65535, "53.5 L/min$\r\n"},
        {0,     "00.0 L/min$\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(str(FlowText(static_cast<std::uint16_t>(c.tenths))), c.expected) << c.tenths;
}

// One digit fewer than the flow: 253 keeps 53 and reads 5.3.
TEST(ReplyTexts, Pressure)
{
    const struct {
        unsigned tenths;
        const char *expected;
    } cases[] = {
        {25,    "2.5 Bar$\r\n"},
        {7,     "0.7 Bar$\r\n"},
        {100,   "0.0 Bar$\r\n"},
        {253,   "5.3 Bar$\r\n"},
        {123,   "2.3 Bar$\r\n"},
        {65535, "3.5 Bar$\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(str(PressureText(static_cast<std::uint16_t>(c.tenths))), c.expected) << c.tenths;
}

// 0xABCD has four different digits, so a swapped pair would show; 0x0000 shows that leading zeros
// stay.
TEST(ReplyTexts, AlarmStatusIsFourUpperCaseHexDigits)
{
    EXPECT_EQ(str(AlarmStatusText(0x0000)), "AM0000$\r\n");
    EXPECT_EQ(str(AlarmStatusText(0x380E)), "AM380E$\r\n");
    EXPECT_EQ(str(AlarmStatusText(0xABCD)), "AMABCD$\r\n");
}

TEST(ReplyTexts, FixedReplies)
{
    EXPECT_EQ(str(AcknowledgeText()), "$\r\n");
    EXPECT_EQ(str(AlarmSummaryText(false)), "$\r\n");
    EXPECT_EQ(str(AlarmSummaryText(true)), "!\r\n");
}

// The size of the line picks the layout, with digits at fixed places from byte 5 and the byte
// before the last digit skipped as the point. "SET1 -25.\r\n" has 11 bytes: '-' makes it negative,
// '2' counts tens, '5' falls where the point belongs and is skipped, and '.' counts 0, giving -20.
// In "SET1 a.f\r\n" the digits count 42 and 47, so 420 + 47 = 467.
TEST(SetPoint, ValueOfEachLineSize)
{
    const struct {
        const char *line;
        int expected;
    } cases[] = {
  // 10 bytes: one integer digit, never signed.
        {"SET1 5.0\r\n",   50  },
        {"SET1 2.5\r\n",   25  },
        {"SET1 A.0\r\n",   100 },
        {"SET1 -.5\r\n",   5   },
 // 11 bytes: a "-" after the separator makes it negative.
        {"SET1 25.0\r\n",  250 },
        {"SET1 -5.0\r\n",  -50 },
        {"SET1 +5.0\r\n",  50  },
        {"SET1 -25.\r\n",  -20 },
 // 12 bytes: negative only with the "-"; otherwise four digits.
        {"SET1 -25.0\r\n", -250},
        {"SET1 +25.0\r\n", 250 },
        {"SET1 125.0\r\n", 1250},
        {"SET1 999.9\r\n", 9999},
        {"SET1 -99.9\r\n", -999},
 // Nothing is validated: the separator is never read, and the point is skipped.
        {"SET1x5x0\r\n",   50  },
        {"SET1 a.f\r\n",   467 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(SetPointValue(line(c.line)), c.expected) << c.line;
}

TEST(SetPoint, WrapsToSixteenBits)
{
    // 1000*72 + 100*72 + 10*72 + 72 = 79992, whose low 16 bits are 14456.
    EXPECT_EQ(SetPointValue(line("SET1 \x7f\x7f\x7f.\x7f\r\n")), 14456);
    // 40000 ('_' counts 40) wraps to a negative value.
    EXPECT_EQ(SetPointValue(line("SET1 _00.0\r\n")), 40000 - 65536);
    // With the minus sign three digits are left: 7200 + 720 + 72 = 7992, which fits in 16 bits
    // once negated, so nothing wraps.
    EXPECT_EQ(SetPointValue(line("SET1 -\x7f\x7f.\x7f\r\n")), -7992);
}

} // namespace
