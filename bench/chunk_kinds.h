// The kinds of chunk whose cost is measured, and a host that feeds them to the loaded plug-in
// in its steady state: each chunk handed to DataCom, then ComCommunication.
#ifndef TESMORA_CHUNK_KINDS_H
#define TESMORA_CHUNK_KINDS_H

#include "loader/plugin_library.h"

#include <cstdint>
#include <string>
#include <vector>

struct ChunkKind {
    const char *name;
    const char *chunk;
    bool online;
};

extern const ChunkKind chunkKinds[15];

class BenchHost
{
public:
    // Loads the plug-in at `path` and binds an online register image; exits on failure.
    explicit BenchHost(const std::string &path);

    // Makes `kind` the chunk that step() hands in.
    void select(const ChunkKind &kind);
    // One chunk: DataCom, then ComCommunication; returns the pending reply, if any.
    const ComFrame *step() const
    {
        plugin.api().dataCom(&chunk, chunk.size());
        return plugin.api().comCommunication();
    }

private:
    PluginLibrary plugin;
    QByteArray chunk;
    std::vector<std::uint8_t> flags;
    std::vector<std::uint16_t> words;
};

// The unavoidable work of one reply, by hand: release the previous reply's three blocks,
// allocate the reply bytes, the queued record and the queue's storage, and write the bytes.
class ReplyFloor
{
public:
    ReplyFloor();
    ~ReplyFloor();
    void reply(const char *text, int length);

private:
    void release();
    void *blocks[3];
};

#endif
