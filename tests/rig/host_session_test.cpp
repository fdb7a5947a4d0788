// The host's part around one exchange, against entry points that stand in for a plug-in which
// queues a reply of any length: the host transmits the first `length` bytes of the reply's
// buffer, and only when the length lies within it.
#include "host/host_session.h"

#include <gtest/gtest.h>

namespace {

VarRecord handled;
ComFrame queued;
bool queueReply;

VarRecord *takeChunk(const QByteArray *, std::int32_t)
{
    handled.frameHandled = 1;
    return &handled;
}

ComFrame *nextReply()
{
    return queueReply ? &queued : nullptr;
}

// The exchange of one chunk with a reply of `bytes` and `length` queued (or none).
Exchange exchangeWith(bool reply, const char *bytes, std::int32_t length)
{
    PluginEntryPoints api = {};
    api.dataCom = takeChunk;
    api.comCommunication = nextReply;
    InstrumentImage image = InstrumentImage::blank();
    HostSession session(api, image, false);
    queueReply = reply;
    queued.bytes = QByteArray(bytes);
    queued.length = length;
    return session.handle(QByteArray("RTV1\r\n"));
}

TEST(HostSession, TransmitsTheFirstLengthBytesOnlyWhenTheLengthLiesInTheBuffer)
{
    const struct {
        const char *what;
        bool reply;
        std::int32_t length;
        bool replied;
        const char *sent;
        const char *described;
    } cases[] = {
        {"the whole buffer", true,  10,      true,  "+25.3 C$\r\n", "< +25.3 C$\\r\\n\n"  },
        {"a shorter length", true,  8,       true,  "+25.3 C$",     "< +25.3 C$\n"        },
        {"an empty reply",   true,  0,       true,  "",             "< \n"                },
        {"past the buffer",  true,  11,      false, "",
         "< (no reply: the plug-in queued a reply of length 11 in a buffer of 10 bytes)\n"},
        {"far past it",      true,  1 << 30, false, "",
         "< (no reply: the plug-in queued a reply of length 1073741824 in a buffer of 10 "
         "bytes)\n"                                                                       },
        {"negative",         true,  -1,      false, "",
         "< (no reply: the plug-in queued a reply of length -1 in a buffer of 10 bytes)\n"},
        {"no reply",         false, 0,       false, "",             "< (no reply)\n"      },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Exchange exchange = exchangeWith(c.reply, "+25.3 C$\r\n", c.length);
        EXPECT_EQ(exchange.replied, c.replied);
        EXPECT_EQ(exchange.reply, c.sent);
        EXPECT_EQ(describeExchange(exchange), std::string("> RTV1\\r\\n\n") + c.described);
    }
}

} // namespace
