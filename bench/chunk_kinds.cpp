#include "chunk_kinds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const ChunkKind chunkKinds[15] = {
    {"not_a_line",   "RTV1",           true },
    {"unrecognised", "XXXX\r\n",       true },
    {"offline",      "RTV1\r\n",       false},
    {"STR1",         "STR1\r\n",       true },
    {"STP1",         "STP1\r\n",       true },
    {"RTV1",         "RTV1\r\n",       true },
    {"RTI1",         "RTI1\r\n",       true },
    {"RTS1",         "RTS1\r\n",       true },
    {"RFV1",         "RFV1\r\n",       true },
    {"RPV1",         "RPV1\r\n",       true },
    {"RAM1",         "RAM1\r\n",       true },
    {"ERR1",         "ERR1\r\n",       true },
    {"SET1_10",      "SET1 5.0\r\n",   true },
    {"SET1_11",      "SET1 -5.0\r\n",  true },
    {"SET1_12",      "SET1 -25.0\r\n", true },
};

BenchHost::BenchHost(const std::string &path) : flags(128, 0), words(32, 0)
{
    std::string error;
    if (!plugin.load(path, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(2);
    }
    words[0] = static_cast<std::uint16_t>(-41);
    words[2] = 253;
    words[4] = 25;
    words[6] = 123;
    words[21] = 250;
    plugin.api().flashLocalRegister(flags.data(), words.data(), 0);
}

void BenchHost::select(const ChunkKind &kind)
{
    chunk = QByteArray(kind.chunk);
    flags[100] = kind.online ? 1 : 0;
}

ReplyFloor::ReplyFloor() : blocks() {}
ReplyFloor::~ReplyFloor()
{
    release();
}

void ReplyFloor::release()
{
    for (void *&block : blocks) {
        std::free(block);
        block = 0;
    }
}

void ReplyFloor::reply(const char *text, int length)
{
    release();
    // Sizes as the queue's own blocks: a byte array header with the text, the 92-byte record
    // (as laid out here), and the list block with room for a few pointers.
    blocks[0] = std::malloc(24 + static_cast<std::size_t>(length) + 1);
    blocks[1] = std::malloc(sizeof(ComFrame));
    blocks[2] = std::malloc(16 + 4 * sizeof(void *));
    std::memcpy(blocks[0], text, static_cast<std::size_t>(length));
    asm volatile("" : : "r"(blocks[0]), "r"(blocks[1]), "r"(blocks[2]) : "memory");
}
