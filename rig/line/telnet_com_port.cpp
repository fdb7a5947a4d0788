#include "line/telnet_com_port.h"

#include "line/serial_port.h"

#include <cstring>

namespace {

const unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, BRK = 243,
                    SE = 240;
const unsigned char Binary = 0, SuppressGoAhead = 3, ComPortOption = 44;
// The server's answer to a COM-PORT-OPTION command is the command plus 100.
const unsigned char ServerOffset = 100;
const unsigned char Signature = 0, SetControl = 5, NotifyLineState = 6, NotifyModemState = 7,
                    FlowSuspend = 8, FlowResume = 9, LineStateMask = 10, ModemStateMask = 11,
                    PurgeData = 12;
// Carrier detect, data set ready, clear to send: a line whose far end is there.
const unsigned char modemReady = 0x80 | 0x20 | 0x10;
// The change bits that go with them (delta carrier detect, delta DSR, delta CTS).
const unsigned char modemDropped = 0x08 | 0x02 | 0x01;
// Longer than any COM-PORT-OPTION subnegotiation (a signature is a short text).
const std::size_t maxSub = 256;

// The requests the line takes no action on but a master's tester wants to see: a break, and
// purges of what the rig holds (it holds no bytes to purge: each chunk is answered at once).
struct RequestNote {
    unsigned char command;
    unsigned char value;
    const char *text;
};

const RequestNote requestNotes[] = {
    {SetControl, 5, "the master sends a break (SET-CONTROL 5: break on)"                      },
    {SetControl, 6, "the master ends its break (SET-CONTROL 6: break off)"                    },
    {PurgeData,  1, "the master purges the line's receive buffer (PURGE-DATA 1)"              },
    {PurgeData,  2, "the master purges the line's transmit buffer (PURGE-DATA 2)"             },
    {PurgeData,  3, "the master purges the line's receive and transmit buffers (PURGE-DATA 3)"},
};

const char *requestNote(unsigned char command, unsigned code)
{
    for (const RequestNote &note : requestNotes)
        if (note.command == command && note.value == code)
            return note.text;
    return nullptr;
}

bool agrees(unsigned char option)
{
    return option == Binary || option == SuppressGoAhead || option == ComPortOption;
}

const char parities[] = "NOEMS";             // codes 1 to 5
const int stopTenthsByCode[] = {10, 20, 15}; // codes 1 to 3

// One setting the master may set or ask for (value 0): its command, its width on the wire,
// which codes it takes, and how a code maps to the setting and back.
struct SettingForm {
    unsigned char command;
    const char *name;
    std::size_t width;
    const char *range;
    bool (*valid)(unsigned long code);
    void (*apply)(ComPortSettings &settings, unsigned long code);
    unsigned long (*code)(const ComPortSettings &settings);
};

const SettingForm settingForms[] = {
    {1, "baud rate", 4, "a standard rate",
     [](unsigned long v) { return isSupportedBaudRate(static_cast<long>(v)); },
     [](ComPortSettings &s, unsigned long v) { s.baud = static_cast<long>(v); },
     [](const ComPortSettings &s) { return static_cast<unsigned long>(s.baud); }    },
    {2, "data size", 1, "5 to 8",                                [](unsigned long v) { return v >= 5 && v <= 8; },
     [](ComPortSettings &s, unsigned long v) { s.dataBits = static_cast<int>(v); },
     [](const ComPortSettings &s) { return static_cast<unsigned long>(s.dataBits); }},
    {3, "parity",    1, "1 to 5 (none, odd, even, mark, space)",
     [](unsigned long v) { return v >= 1 && v <= 5; },
     [](ComPortSettings &s, unsigned long v) { s.parity = parities[v - 1]; },
     [](const ComPortSettings &s) {
         return static_cast<unsigned long>(std::strchr(parities, s.parity) - parities + 1);
     }                                                                              },
    {4, "stop size", 1, "1 to 3 (1, 2, 1.5 stop bits)",
     [](unsigned long v) { return v >= 1 && v <= 3; },
     [](ComPortSettings &s, unsigned long v) { s.stopTenths = stopTenthsByCode[v - 1]; },
     [](const ComPortSettings &s) {
         return static_cast<unsigned long>(s.stopTenths == 10 ? 1 : s.stopTenths == 20 ? 2 : 3);
     }                                                                              },
};

std::string subnegotiation(unsigned char command, const std::string &value)
{
    std::string bytes{static_cast<char>(IAC), static_cast<char>(SB),
                      static_cast<char>(ComPortOption), static_cast<char>(command)};
    bytes += TelnetComPort::escape(value);
    bytes += static_cast<char>(IAC);
    bytes += static_cast<char>(SE);
    return bytes;
}

std::string bigEndian(unsigned long value, std::size_t width)
{
    std::string bytes(width, '\0');
    for (std::size_t i = 0; i < width; ++i)
        bytes[width - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

} // namespace

TelnetComPort::TelnetComPort(const ComPortSettings &line) : current(line), modemLines(modemReady) {}

std::string TelnetComPort::escape(const std::string &data)
{
    std::string escaped;
    escaped.reserve(data.size());
    for (const char c : data) {
        escaped += c;
        if (static_cast<unsigned char>(c) == IAC)
            escaped += c;
    }
    return escaped;
}

std::string TelnetComPort::clientOpening(const ComPortSettings &line)
{
    std::string opening;
    for (const unsigned char option : {Binary, SuppressGoAhead, ComPortOption})
        for (const unsigned char verb : {WILL, DO})
            opening += std::string{static_cast<char>(IAC), static_cast<char>(verb),
                                   static_cast<char>(option)};
    for (const SettingForm &form : settingForms)
        opening += subnegotiation(form.command, bigEndian(form.code(line), form.width));
    return opening;
}

void TelnetComPort::receive(const char *bytes, std::size_t size, std::string &data,
                            std::string &answer, std::vector<std::string> &notes)
{
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        switch (state) {
        case Data:
            if (byte == IAC)
                state = Command;
            else
                data += static_cast<char>(byte);
            break;
        case Command:
            state = Data;
            if (byte == IAC)
                data += static_cast<char>(byte);
            else if (byte >= WILL) {
                verb = byte;
                state = Option;
            } else if (byte == SB) {
                sub.clear();
                overlong = false;
                state = Sub;
            } else if (byte == BRK) {
                notes.push_back("the master sends a telnet BREAK");
            } // any other command (NOP, ...) has no meaning on this line
            break;
        case Option:
            negotiate(verb, byte, answer);
            state = Data;
            break;
        case Sub:
            if (byte == IAC)
                state = SubCommand;
            else if (sub.size() < maxSub)
                sub += static_cast<char>(byte);
            else
                overlong = true;
            break;
        case SubCommand:
            if (byte == IAC) {
                state = Sub;
                if (sub.size() < maxSub)
                    sub += static_cast<char>(byte);
            } else {
                // IAC SE, or a command that ends the subnegotiation all the same.
                state = Data;
                if (overlong)
                    notes.push_back("refused a subnegotiation longer than " +
                                    std::to_string(maxSub) + " bytes");
                else
                    subnegotiate(answer, notes);
            }
            break;
        }
    }
}

void TelnetComPort::negotiate(unsigned char request, unsigned char option, std::string &answer)
{
    // Each side's state changes once; a request for the state it is in is an acknowledgement
    // and gets no answer, so that negotiation never loops.
    const bool enable = request == DO || request == WILL;
    bool &enabled = request == DO || request == DONT ? ours[option] : theirs[option];
    const bool granted = enable && agrees(option);
    if (enabled == granted && (granted || !enable))
        return;
    enabled = granted;
    const unsigned char reply =
        request == DO || request == DONT ? (granted ? WILL : WONT) : (granted ? DO : DONT);
    answer += static_cast<char>(IAC);
    answer += static_cast<char>(reply);
    answer += static_cast<char>(option);
    if (option == ComPortOption && granted)
        notifyModemState(answer);
}

void TelnetComPort::dropModemLines(std::string &answer)
{
    modemLines = modemDropped;
    notifyModemState(answer);
}

void TelnetComPort::notifyModemState(std::string &answer)
{
    const int shown = modemLines & modemMask;
    if (shown == modemTold || !(ours[ComPortOption] || theirs[ComPortOption]))
        return;
    modemTold = shown;
    answer +=
        subnegotiation(NotifyModemState + ServerOffset, std::string(1, static_cast<char>(shown)));
}

void TelnetComPort::subnegotiate(std::string &answer, std::vector<std::string> &notes)
{
    if (sub.size() < 2 || static_cast<unsigned char>(sub[0]) != ComPortOption)
        return; // an option the rig has refused
    const unsigned char command = static_cast<unsigned char>(sub[1]);
    const std::string value = sub.substr(2);
    const unsigned char server = static_cast<unsigned char>(command + ServerOffset);
    for (const SettingForm &form : settingForms) {
        if (form.command != command)
            continue;
        if (value.size() != form.width) {
            notes.push_back("refused a " + std::string(form.name) + " of " +
                            std::to_string(value.size()) + " bytes (expected " +
                            std::to_string(form.width) + ")");
        } else {
            unsigned long code = 0;
            for (const char c : value)
                code = (code << 8) | static_cast<unsigned char>(c);
            // 0 asks for the setting; the answer is the setting in effect either way.
            const ComPortSettings before = current;
            if (code != 0 && !form.valid(code))
                notes.push_back("refused " + std::string(form.name) + " " + std::to_string(code) +
                                " from the master (takes " + form.range + "); the line stays " +
                                current.text());
            else if (code != 0)
                form.apply(current, code);
            if (current != before)
                notes.push_back("the master sets the line to " + current.text());
        }
        answer += subnegotiation(server, bigEndian(form.code(current), form.width));
        return;
    }
    switch (command) {
    case Signature:
        answer += subnegotiation(server, "tesmora-host");
        break;
    case NotifyLineState:
        answer += subnegotiation(server, std::string(1, '\0'));
        break;
    case NotifyModemState:
        modemTold = modemLines & modemMask;
        answer += subnegotiation(server, std::string(1, static_cast<char>(modemTold)));
        break;
    case SetControl:
    case LineStateMask:
    case ModemStateMask:
    case PurgeData: {
        // Flow control, modem lines, masks and purges change nothing on this line: each is
        // acknowledged with its value when it is one the command has.
        const unsigned limit = command == SetControl ? 19 : command == PurgeData ? 3 : 255;
        const unsigned code = value.size() == 1 ? static_cast<unsigned char>(value[0]) : 256;
        if (code <= limit) {
            answer += subnegotiation(server, value);
            if (const char *note = requestNote(command, code))
                notes.push_back(note);
            if (command == ModemStateMask) {
                modemMask = static_cast<unsigned char>(code);
                notifyModemState(answer);
            }
        } else
            notes.push_back("refused COM-PORT-OPTION command " + std::to_string(command) +
                            " with a value outside 0 to " + std::to_string(limit));
        break;
    }
    case FlowSuspend:
    case FlowResume:
        break; // the rig sends no more than a master reads anyway
    default:
        notes.push_back("ignored unknown COM-PORT-OPTION command " + std::to_string(command));
        break;
    }
}
