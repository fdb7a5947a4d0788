// Long runs through the loaded plug-in, made to be watched by valgrind and the sanitizers:
// every load releases what the one before it held, and a long run keeps answering right.
#include "support/plugin_test.h"

#include <cstring>

namespace {

struct Expected {
    const char *line;
    const char *reply;
};

const Expected exchanges[] = {
    {"RTV1\r\n",       "+25.3 C$\r\n"   },
    {"RTI1\r\n",       "-04.1 C$\r\n"   },
    {"RTS1\r\n",       "+25.0 C$\r\n"   },
    {"RFV1\r\n",       "12.3 L/min$\r\n"},
    {"RPV1\r\n",       "2.5 Bar$\r\n"   },
    {"RAM1\r\n",       "AM0000$\r\n"    },
    {"ERR1\r\n",       "$\r\n"          },
    {"STR1\r\n",       "$\r\n"          },
    {"STP1\r\n",       "$\r\n"          },
    {"SET1 -25.0\r\n", "$\r\n"          },
    {"SET1 5.0\r\n",   "$\r\n"          },
    {"RTV1",           "(no reply)"     },
    {"XXXX\r\n",       "(no reply)"     },
};

HostImage instrument()
{
    HostImage image;
    // Words are unsigned, so -41 is stored as 65495; the reply "-04.1 C" shows that it is read
    // back as signed.
    image.words[0] = static_cast<std::uint16_t>(-41);
    image.words[2] = 253;
    image.words[4] = 25;
    image.words[6] = 123;
    image.words[21] = 250;
    return image;
}

using Soak = PluginTest;

TEST_F(Soak, ThousandLoadsEachUnloadedWithAReplyQueued)
{
    HostImage image = instrument();
    unsigned char info[96];
    std::memset(info, 0, sizeof info);
    for (int cycle = 0; cycle < 1000; ++cycle) {
        std::string error;
        ASSERT_TRUE(plugin.load(TESMORA_PLUGIN_PATH, error)) << error;
        // A fresh load must have nothing to send: a reply here would have outlived the unload of
        // the cycle before.
        ASSERT_EQ(api().comCommunication(), nullptr) << cycle;
        api().setComInfo(reinterpret_cast<ComInfo *>(info));
        bind(image);
        ASSERT_EQ(exchange("RFV1\r\n"), "12.3 L/min$\r\n") << cycle;
        // exchange looks at the reply and makes no further DataCom call, so the unload comes with
        // that reply as the plug-in's latest state.
        plugin.unload();
    }
}

TEST_F(Soak, HundredThousandCommandsInOneLoad)
{
    HostImage image = instrument();
    bind(image);
    const std::size_t kinds = sizeof exchanges / sizeof exchanges[0];
    for (std::size_t i = 0; i < 100000; ++i) {
        // The table is cycled in order: 100000 is 7692 rounds of 13 and 4 more, so the run ends on
        // RFV1. The words are not reset between rounds, so RTS1 must still answer +25.0 after the
        // SET1 lines of earlier rounds.
        const Expected &expected = exchanges[i % kinds];
        const std::string reply = exchange(expected.line);
        if (reply != expected.reply)
            FAIL() << "command " << i << " " << expected.line << " got " << reply;
        image.flags.assign(image.flags.size(), 0); // the host clears the markers
        // Clearing the flags also wiped flag 100, which HostImage starts at 1; it is set again so
        // that later commands meet the same flags as the first.
        image.flags[100] = 1;
    }
}

} // namespace
