// The recording's writer thread: every event in the file as its line, in order, whatever the
// queue's bound holds back; by flush() and at the end; a file that stops at its size bound or a
// write error says so once and loses nothing before it.
#include "record/event_json.h"
#include "record/recording_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct TempFile {
    TempFile() : path(::testing::TempDir() + "recording_writer_test_XXXXXX")
    {
        const int fd = mkstemp(&path[0]);
        EXPECT_GE(fd, 0) << path;
        close(fd);
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
};

RigEvent event(int i)
{
    RigEvent e;
    e.kind = RigEvent::Control;
    e.micros = i;
    e.instrument = "i" + std::to_string(i % 7);
    e.text = "command " + std::string(static_cast<std::size_t>(i % 97), 'x');
    e.answer = "ok";
    return e;
}

std::string line(int i)
{
    return eventToJson(event(i)) + "\n";
}

} // namespace

TEST(RecordingWriter, EveryLineInOrderByTheFlushAndAtTheEnd)
{
    // Queues of a line and of many lines: the loop waits on a full one and loses nothing.
    for (const std::size_t queue : {std::size_t(1), std::size_t(4096), std::size_t(16) << 20}) {
        SCOPED_TRACE(queue);
        TempFile file;
        std::string expected;
        {
            RecordingWriter writer(1ULL << 30, queue);
            std::string reason;
            ASSERT_TRUE(writer.open(file.path, reason)) << reason;
            for (int i = 0; i < 20000; ++i) {
                writer.write(event(i));
                expected += line(i);
            }
            writer.flush();
            EXPECT_EQ(expected, readFile(file.path));
            for (int i = 0; i < 1000; ++i) {
                writer.write(event(i));
                expected += line(i);
            }
            EXPECT_FALSE(writer.lost()); // lost() flushes too
            EXPECT_EQ(expected, readFile(file.path));
            writer.write(event(20000)); // written as the writer ends
            expected += line(20000);
        }
        EXPECT_EQ(expected, readFile(file.path));
    }
}

TEST(RecordingWriter, StopsAtItsBoundOrAWriteErrorAndSaysSoOnce)
{
    const struct {
        const char *name;
        std::uint64_t bound;
        std::string kept;
        std::string why; // "": the bound
    } cases[] = {
        {"bound",     2 * line(1).size() + 1, line(1) + line(1), ""                       },
        {"/dev/full", 1ULL << 30,             "",                "No space left on device"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile temp;
        const std::string path = std::string(c.name) == "/dev/full" ? c.name : temp.path;
        ::testing::internal::CaptureStderr();
        {
            RecordingWriter writer(c.bound, 4096);
            std::string reason;
            ASSERT_TRUE(writer.open(path, reason)) << reason;
            writer.write(event(1));
            writer.write(event(1));
            writer.flush();
            writer.write(event(1));         // past the bound; to /dev/full, a write has failed
            for (int i = 0; i < 10000; ++i) // nothing more is taken, and nothing waits
                writer.write(event(1));
            EXPECT_TRUE(writer.lost());
            EXPECT_TRUE(writer.lost());
        }
        const std::string why =
            c.why.empty() ? "reached its bound of " + std::to_string(c.bound) + " bytes" : c.why;
        EXPECT_EQ("tesmora-host: recording " + path + ": " + why +
                      "; nothing more is written to it\n",
                  ::testing::internal::GetCapturedStderr());
        if (path == temp.path) {
            EXPECT_EQ(c.kept, readFile(path));
        }
    }
}
