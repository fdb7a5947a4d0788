// The telnet side of an RFC 2217 line: the data a master sends, with its IAC escapes undone and
// its telnet negotiation answered (binary, suppress go-ahead, COM-PORT-OPTION), and the serial
// settings it sets remotely. Pure: bytes in, data and answers out. The rig's own client side (a
// unit behind a serial device server) reads the server's stream through it too: the server's
// answers to COM-PORT-OPTION commands are ignored there, its data and negotiation as a master's.
#ifndef TESMORA_TELNET_COM_PORT_H
#define TESMORA_TELNET_COM_PORT_H

#include "line/com_port_settings.h"

#include <string>
#include <vector>

class TelnetComPort
{
public:
    // `line`: the settings the master starts from (the instrument's own).
    explicit TelnetComPort(const ComPortSettings &line);

    // Takes bytes from the master: appends the data they carry to `data`, what goes back to
    // the master at once to `answer`, and each thing worth telling (a setting the master made,
    // a value refused) to `notes`.
    void receive(const char *bytes, std::size_t size, std::string &data, std::string &answer,
                 std::vector<std::string> &notes);

    // `data` as it goes on the telnet stream: each IAC byte doubled.
    static std::string escape(const std::string &data);
    // What a client sends first to a server: binary, suppress go-ahead and COM-PORT-OPTION
    // offered and asked for, then `line`'s settings set.
    static std::string clientOpening(const ComPortSettings &line);

    // What the master has set so far.
    const ComPortSettings &settings() const { return current; }

    // The line is unplugged: the master is told, through its mask, that carrier detect, data
    // set ready and clear to send have dropped, as a device server tells a cable pulled.
    void dropModemLines(std::string &answer);

private:
    enum State { Data, Command, Option, Sub, SubCommand };

    void negotiate(unsigned char verb, unsigned char option, std::string &answer);
    void subnegotiate(std::string &answer, std::vector<std::string> &notes);
    // Sends the modem state, through the master's mask, when it differs from what the master
    // was last told (an RFC 2217 server's NOTIFY-MODEMSTATE, unasked).
    void notifyModemState(std::string &answer);

    ComPortSettings current;
    State state = Data;
    unsigned char verb = 0;   // the DO, DONT, WILL or WONT that an option follows
    std::string sub;          // between IAC SB and IAC SE
    bool overlong = false;    // the subnegotiation outgrew its bound: dropped
    bool ours[256] = {};      // options the rig has agreed to perform
    bool theirs[256] = {};    // options the rig has agreed the master performs
    unsigned char modemLines; // as NOTIFY-MODEMSTATE gives them
    unsigned char modemMask = 0xFF;
    int modemTold = -1; // the modem state the master was last told, or -1
};

#endif
