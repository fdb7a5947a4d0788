// The telnet side of an RFC 2217 line, in-process: data with IAC doubling, option negotiation
// answered once, the modem state told unasked, every COM-PORT-OPTION command, and each of them
// split over reads at every byte.
#include "line/telnet_com_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Written as character constants, not integers, because plain char may be signed: '\xff' then
// equals -1, and comparing it with the integer 0xff would fail. ComPort is option number 44.
const char IAC = '\xff', DONT = '\xfe', DO = '\xfd', WONT = '\xfc', WILL = '\xfb', SB = '\xfa',
           SE = '\xf0', NOP = '\xf1', ComPort = '\x2c';

// Takes integers and characters mixed and casts each to char, as the braces would refuse a
// narrowing int. The braces also make the length count the values given, so bytes(0, 0, 0x4b, 0)
// is four bytes, where a C string would end at the first zero.
template <typename... Byte> std::string bytes(Byte... values)
{
    return std::string{static_cast<char>(values)...};
}

// IAC SB COM-PORT-OPTION command value IAC SE, the value as given (already escaped).
std::string sub(int command, const std::string &value)
{
    // A value byte of 0xff must be passed in twice, as nothing is escaped here. The same helper
    // builds the requests and the expected answers, whose command is the request's plus 100:
    // SET-BAUDRATE is sent as 1 and answered as 101.
    return bytes(IAC, SB, ComPort, static_cast<char>(command)) + value + IAC + SE;
}

// What one or more reads gave: data for the instrument with the telnet bytes taken out, answer to
// be sent back to the master, and notes in words about what the master did.
struct Received {
    std::string data, answer;
    std::vector<std::string> notes;
};

// `input` fed to `port` in pieces of `piece` bytes (0: at once).
Received receive(TelnetComPort &port, const std::string &input, std::size_t piece = 0)
{
    Received got;
    // An empty input makes the step 0 too, but then the loop does not run at all, so it cannot
    // spin in place.
    const std::size_t step = piece ? piece : input.size();
    // All pieces go to the same three outputs, so the result is what the whole input gave, however
    // it was cut. The last piece may be shorter, which std::min takes care of.
    for (std::size_t at = 0; at < input.size(); at += step)
        port.receive(input.data() + at, std::min(step, input.size() - at), got.data, got.answer,
                     got.notes);
    return got;
}

// One row: the input, all that must come of it, and the settings it leaves behind. Baud rates are
// four bytes, highest first: 0x4b00 is 19200, 0x2580 is 9600 and 0x3039 is 12345. A refused value
// is answered with the one still in force. The modem state 0xb0 passes through the master's mask:
// 0x10 leaves 0x10, 0x0f leaves 0 and 0xf0 leaves 0xb0.
struct Exchange {
    const char *what;
    std::string input;
    std::string data;
    std::string answer;
    std::string lastNote; // "" when none is given
    const char *settings; // the line afterwards
};

// clang-format 14 crashes aligning this table's cells.
// clang-format off
const Exchange exchanges[] = {
        {"plain data", "RTV1\r\n", "RTV1\r\n", "", "", "9600 8N1"},
        {"a doubled IAC is one data byte", bytes('A', IAC, IAC, 'B'),
         bytes('A', IAC, 'B'), "", "", "9600 8N1"},
        {"a NOP carries no data", bytes('A', IAC, NOP, 'B'), "AB", "", "", "9600 8N1"},
        {"DO BINARY is granted", bytes(IAC, DO, 0), "", bytes(IAC, WILL, 0), "",
         "9600 8N1"},
        {"WILL SUPPRESS-GO-AHEAD is granted", bytes(IAC, WILL, 3), "",
         bytes(IAC, DO, 3), "", "9600 8N1"},
        {"DO COM-PORT-OPTION is granted, the modem state told", bytes(IAC, DO, ComPort), "",
         bytes(IAC, WILL, ComPort) + sub(107, bytes(0xb0)), "", "9600 8N1"},
        {"WILL COM-PORT-OPTION is granted, the modem state told", bytes(IAC, WILL, ComPort), "",
         bytes(IAC, DO, ComPort) + sub(107, bytes(0xb0)), "", "9600 8N1"},
        {"the modem state is told once when both sides agree",
         bytes(IAC, WILL, ComPort, IAC, DO, ComPort), "",
         bytes(IAC, DO, ComPort) + sub(107, bytes(0xb0)) + bytes(IAC, WILL, ComPort), "",
         "9600 8N1"},
        {"a mask set before the option holds when it is agreed",
         sub(11, bytes(0x10)) + bytes(IAC, WILL, ComPort), "",
         sub(111, bytes(0x10)) + bytes(IAC, DO, ComPort) + sub(107, bytes(0x10)), "", "9600 8N1"},
        {"a mask that changes what the master sees is told at once",
         bytes(IAC, WILL, ComPort) + sub(11, bytes(0x0f)) + sub(11, bytes(0xf0)), "",
         bytes(IAC, DO, ComPort) + sub(107, bytes(0xb0)) + sub(111, bytes(0x0f)) +
             sub(107, bytes(0)) + sub(111, bytes(0xf0)) + sub(107, bytes(0xb0)),
         "", "9600 8N1"},
        {"a telnet BREAK", bytes('A', IAC, '\xf3', 'B'), "AB", "", "the master sends a telnet BREAK",
         "9600 8N1"},
        {"SET-CONTROL 5 (break on)", sub(5, bytes(5)), "", sub(105, bytes(5)),
         "the master sends a break (SET-CONTROL 5: break on)", "9600 8N1"},
        {"SET-CONTROL 6 (break off)", sub(5, bytes(6)), "", sub(105, bytes(6)),
         "the master ends its break (SET-CONTROL 6: break off)", "9600 8N1"},
        {"PURGE-DATA 1", sub(12, bytes(1)), "", sub(112, bytes(1)),
         "the master purges the line's receive buffer (PURGE-DATA 1)", "9600 8N1"},
        {"PURGE-DATA 2", sub(12, bytes(2)), "", sub(112, bytes(2)),
         "the master purges the line's transmit buffer (PURGE-DATA 2)", "9600 8N1"},
        {"DO ECHO is refused", bytes(IAC, DO, 1), "", bytes(IAC, WONT, 1), "",
         "9600 8N1"},
        {"WILL ECHO is refused", bytes(IAC, WILL, 1), "", bytes(IAC, DONT, 1), "",
         "9600 8N1"},
        {"DONT on an option never enabled is no news", bytes(IAC, DONT, 1), "", "", "",
         "9600 8N1"},
        {"a repeated DO is an acknowledgement", bytes(IAC, DO, 0, IAC, DO, 0), "",
         bytes(IAC, WILL, 0), "", "9600 8N1"},
        {"DO then DONT withdraws", bytes(IAC, DO, 0, IAC, DONT, 0), "",
         bytes(IAC, WILL, 0, IAC, WONT, 0), "", "9600 8N1"},
        {"SIGNATURE", sub(0, ""), "", sub(100, "tesmora-host"), "", "9600 8N1"},
        {"SET-BAUDRATE 19200", sub(1, bytes(0, 0, 0x4b, 0)), "", sub(101, bytes(0, 0, 0x4b, 0)),
         "the master sets the line to 19200 8N1", "19200 8N1"},
        {"SET-BAUDRATE 0 asks", sub(1, bytes(0, 0, 0, 0)), "", sub(101, bytes(0, 0, 0x25, 0x80)),
         "", "9600 8N1"},
        {"SET-BAUDRATE to an odd rate", sub(1, bytes(0, 0, 0x30, 0x39)), "",
         sub(101, bytes(0, 0, 0x25, 0x80)),
         "refused baud rate 12345 from the master (takes a standard rate); the line stays 9600 8N1",
         "9600 8N1"},
        {"SET-BAUDRATE of two bytes", sub(1, bytes(0x4b, 0)), "",
         sub(101, bytes(0, 0, 0x25, 0x80)), "refused a baud rate of 2 bytes (expected 4)",
         "9600 8N1"},
        {"SET-DATASIZE 7", sub(2, bytes(7)), "", sub(102, bytes(7)),
         "the master sets the line to 9600 7N1", "9600 7N1"},
        {"SET-DATASIZE 9", sub(2, bytes(9)), "", sub(102, bytes(8)),
         "refused data size 9 from the master (takes 5 to 8); the line stays 9600 8N1", "9600 8N1"},
        {"SET-PARITY even", sub(3, bytes(3)), "", sub(103, bytes(3)),
         "the master sets the line to 9600 8E1", "9600 8E1"},
        {"SET-PARITY 6", sub(3, bytes(6)), "", sub(103, bytes(1)),
         "refused parity 6 from the master (takes 1 to 5 (none, odd, even, mark, space)); the "
         "line stays 9600 8N1",
         "9600 8N1"},
        {"SET-STOPSIZE 1.5", sub(4, bytes(3)), "", sub(104, bytes(3)),
         "the master sets the line to 9600 8N1.5", "9600 8N1.5"},
        {"SET-STOPSIZE 2", sub(4, bytes(2)), "", sub(104, bytes(2)),
         "the master sets the line to 9600 8N2", "9600 8N2"},
        {"SET-CONTROL 1 (no flow control)", sub(5, bytes(1)), "", sub(105, bytes(1)), "",
         "9600 8N1"},
        {"SET-CONTROL 20", sub(5, bytes(20)), "", "",
         "refused COM-PORT-OPTION command 5 with a value outside 0 to 19", "9600 8N1"},
        {"NOTIFY-LINESTATE", sub(6, bytes(0)), "", sub(106, bytes(0)), "", "9600 8N1"},
        {"NOTIFY-MODEMSTATE: the far end is there", sub(7, bytes(0)), "",
         sub(107, bytes(0xb0)), "", "9600 8N1"},
        {"FLOWCONTROL-SUSPEND", sub(8, ""), "", "", "", "9600 8N1"},
        {"FLOWCONTROL-RESUME", sub(9, ""), "", "", "", "9600 8N1"},
        {"SET-LINESTATE-MASK", sub(10, bytes(0xff, 0xff)), "", sub(110, bytes(0xff, 0xff)), "",
         "9600 8N1"},
        {"SET-MODEMSTATE-MASK", sub(11, bytes(0x30)), "", sub(111, bytes(0x30)), "",
         "9600 8N1"},
        {"PURGE-DATA 3", sub(12, bytes(3)), "", sub(112, bytes(3)),
         "the master purges the line's receive and transmit buffers (PURGE-DATA 3)", "9600 8N1"},
        {"PURGE-DATA 4", sub(12, bytes(4)), "", "",
         "refused COM-PORT-OPTION command 12 with a value outside 0 to 3", "9600 8N1"},
        {"an unknown command", sub(42, ""), "", "", "ignored unknown COM-PORT-OPTION command 42",
         "9600 8N1"},
        {"a subnegotiation of another option", bytes(IAC, SB, 24, 1, IAC, SE), "", "", "",
         "9600 8N1"},
        {"an IAC doubled inside a value", sub(1, bytes(0, 0, 0x25, 0xff, 0xff)), "",
         sub(101, bytes(0, 0, 0x25, 0x80)),
         "refused baud rate 9727 from the master (takes a standard rate); the line stays 9600 8N1",
         "9600 8N1"},
        {"an overlong subnegotiation", sub(0, std::string(300, 'x')), "", "",
         "refused a subnegotiation longer than 256 bytes", "9600 8N1"},
        {"data around commands", "RT" + sub(2, bytes(7)) + "V1" + bytes(IAC, DO, 0) + "\r\n",
         "RTV1\r\n", sub(102, bytes(7)) + bytes(IAC, WILL, 0),
         "the master sets the line to 9600 7N1", "9600 7N1"},
};
// clang-format on

TEST(TelnetComPort, AnswersEachExchangeAtOnceAndSplitAtEveryByte)
{
    for (const Exchange &e : exchanges) {
        // Piece 0 feeds the input at once and piece 1 cuts it between every two bytes. Sizes 2 and
        // 3 move the cuts: with A, IAC, IAC, B, pieces of 2 part the doubled IAC, while pieces of
        // 3 keep it whole.
        for (std::size_t piece = 0; piece <= 3; ++piece) {
            SCOPED_TRACE(std::string(e.what) + ", in pieces of " + std::to_string(piece));
            // A fresh port for each run, since it remembers agreed options, masks and settings. A
            // second DO to the same port would count as an acknowledgement and get no answer.
            TelnetComPort port(ComPortSettings{});
            const Received got = receive(port, e.input, piece);
            EXPECT_EQ(got.data, e.data);
            EXPECT_EQ(got.answer, e.answer);
            // Only the last note is compared. The empty case is handled first because back() must
            // not be called on an empty vector.
            EXPECT_EQ(got.notes.empty() ? "" : got.notes.back(), e.lastNote);
            EXPECT_EQ(port.settings().text(), e.settings);
        }
    }
}

TEST(TelnetComPort, SettingsHoldAcrossReadsAndStartFromTheInstrumentsOwn)
{
    ComPortSettings line;
    // Differs from the 9600 that a default ComPortSettings gives, so the test can tell that the
    // port starts from the settings it was handed.
    line.baud = 19200;
    TelnetComPort port(line);
    // Parity 2 is odd and stop size 2 is two stop bits. They arrive in separate reads, and the
    // text 8O2 shows that the second change kept the first.
    receive(port, sub(3, bytes(2)));
    receive(port, sub(4, bytes(2)));
    EXPECT_EQ(port.settings().text(), "19200 8O2");
    // A rate of 0 asks without changing anything. The answer 0x4b00 is 19200, the rate from the
    // constructor, which the two changes above left alone.
    const Received asked = receive(port, sub(1, bytes(0, 0, 0, 0)));
    EXPECT_EQ(asked.answer, sub(101, bytes(0, 0, 0x4b, 0)));
}

TEST(TelnetComPort, AnUnplugDropsTheModemLinesThroughTheMastersMask)
{
    struct Case {
        const char *what;
        std::string before; // what the master has sent
        std::string told;   // what dropModemLines sends
    };
    // Unplugged, the modem state is 0x0b: the level bits for carrier, DSR and CTS are off, and
    // their change bits 8, 2 and 1 are on. The mask 0x18 leaves 0x08 of that. The mask 0x40 leaves
    // nothing, and then no message is sent at all.
    const Case cases[] = {
        {"before the option is agreed: nothing", "", ""          },
        { "agreed: carrier, DSR and CTS off, each with its change bit", bytes(IAC, WILL,                                    ComPort),
         sub(107, bytes(0x0b))},
        {                                    "through the mask",                                           bytes(IAC, WILL,                                                  ComPort) + sub(11, bytes(0x18)),
         sub(107, bytes(0x08))},
        {                                      "a mask that hides them all: nothing",                                                                                                  bytes(IAC,                                 WILL, ComPort) + sub(11, bytes(0x40)),
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TelnetComPort port(ComPortSettings{});
        // The answers are dropped, as this step only brings the port to the state the case needs.
        // What is compared later is told, which starts out empty.
        receive(port, c.before);
        std::string told;
        port.dropModemLines(told);
        EXPECT_EQ(told, c.told);
    }
}

TEST(TelnetComPort, EscapeDoublesEachIacAndReceiveUndoesIt)
{
    // Built from a list of characters so that the leading zero byte counts. The last byte has the
    // value of DONT, but without an IAC before it, it is plain data and must pass unchanged.
    const std::string data{'\x00', IAC, 'a', IAC, IAC, '\xfe'};
    const std::string escaped = TelnetComPort::escape(data);
    // Six bytes become nine, one more for each of the three IACs. The two neighbouring ones turn
    // into four in a row, which must be read back as two pairs.
    EXPECT_EQ(escaped, bytes('\x00', IAC, IAC, 'a', IAC, IAC, IAC, IAC, '\xfe'));
    // Piece 0 reads the text at once; piece 1 parts each doubled IAC over two reads, so the port
    // has to remember the first half until the next call.
    for (std::size_t piece = 0; piece <= 1; ++piece) {
        TelnetComPort port(ComPortSettings{});
        EXPECT_EQ(receive(port, escaped, piece).data, data);
    }
}

} // namespace
