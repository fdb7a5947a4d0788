// The host runtime's part around the plug-in: its start-up calls, handing in each chunk,
// fetching the reply, and the duties it has afterwards in the register image.
#ifndef TESMORA_HOST_SESSION_H
#define TESMORA_HOST_SESSION_H

#include "core/instrument_image.h"
#include "loader/plugin_library.h"

#include <string>
#include <vector>

// One chunk handed to the plug-in and what came of it.
struct Exchange {
    QByteArray chunk;
    bool frameHandled;    // the plug-in took the chunk as a complete line
    bool replied;         // a reply was queued, its length within its bytes
    std::string reply;    // the bytes to transmit: the first `length` of it
    std::string badReply; // a reply queued with a length outside its bytes: why
    std::string reason;   // without a reply: why, as the rig reads the chunk
    std::string note;     // with a reply: how the plug-in took a value otherwise than meant
    std::vector<ImageChange> changes; // what the plug-in set in the register image
};

class HostSession
{
public:
    HostSession(const PluginEntryPoints &api, InstrumentImage &image, bool keepMarkers);

    // What the host does before traffic: binds its settings record, registers its callbacks
    // and lends the register image.
    void start();

    // DataCom with the chunk, then ComCommunication; afterwards the host notes what the
    // plug-in set and, unless told to keep them, clears the markers and requests.
    Exchange handle(const QByteArray &chunk);
    // The same into `exchange`, whose storage is reused (a served chunk then allocates nothing
    // of the host's own).
    void handle(const QByteArray &chunk, Exchange &exchange);

private:
    const PluginEntryPoints &api;
    InstrumentImage &instrument;
    bool keepMarkers;
    alignas(8) unsigned char comInfo[128]; // the host's settings record, larger than ComInfo
};

// The exchange as the console shows it:
//   > RTV1\r\n
//   < +25.3 C$\r\n
//     flag 22 = 1 (RTV1 seen)
std::string describeExchange(const Exchange &exchange);

#endif
