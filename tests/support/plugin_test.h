// A fixture that loads the built plug-in by path for every test, as the host does, and a
// register image of the host's shape to bind to it.
#ifndef TESMORA_PLUGIN_TEST_H
#define TESMORA_PLUGIN_TEST_H

#include "loader/plugin_library.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Flag and word areas larger than the register map, so that a stray write shows.
struct HostImage {
    HostImage() : flags(128, 0), words(32, 0) { flags[100] = 1; }
    std::vector<std::uint8_t> flags;
    std::vector<std::uint16_t> words;
};

class PluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(plugin.load(TESMORA_PLUGIN_PATH, error)) << error;
    }

    const PluginEntryPoints &api() const { return plugin.api(); }
    void bind(HostImage &image) const
    {
        api().flashLocalRegister(image.flags.data(), image.words.data(), 0);
    }

    // Hands `chunk` to DataCom with its whole size as the received count.
    VarRecord *receive(const std::string &chunk) const
    {
        const QByteArray bytes(chunk.data(), static_cast<int>(chunk.size()));
        return api().dataCom(&bytes, bytes.size());
    }

    // The bytes the host would transmit now, or "(no reply)".
    std::string pendingReply() const
    {
        const ComFrame *frame = api().comCommunication();
        if (!frame)
            return "(no reply)";
        EXPECT_EQ(frame->length, frame->bytes.size());
        return std::string(frame->bytes.constData(), static_cast<std::size_t>(frame->length));
    }

    // One command line and the reply to it.
    std::string exchange(const std::string &line) const
    {
        receive(line);
        return pendingReply();
    }

    // The loaded library's instance, found from the address of its `result`. Getting it hands
    // DataCom an empty chunk, which clears frameHandled and the reply queue.
    const Tesmora_Slave &instance() const
    {
        char *result = reinterpret_cast<char *>(api().dataCom(0, 0));
        return *reinterpret_cast<const Tesmora_Slave *>(result - offsetof(Tesmora_Slave, result));
    }

    PluginLibrary plugin;
};

#endif
