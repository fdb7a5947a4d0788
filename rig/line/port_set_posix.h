// The ports' epoll set on POSIX systems: one edge-triggered set of the rig's own holds every
// port, and Asio's loop waits on it as one descriptor (a stream descriptor's documented
// async_wait). A batch of ready ports then costs Asio's wait, this set's wait and the
// re-arming of Asio's wait, however many ports it holds, and each chunk in it its read and its
// reply's write; ports in Asio's own reactor would each cost a read more (Asio tries one
// before it waits).
//
// Once woken, a turn of the set also waits for the idle gaps itself: while a gap that ends
// within the turn's limit is pending, the set's own wait times out at its deadline (or ends on
// the next ready port), so that a chunk and its gap cost no timer and no wake of Asio's loop.
// Once every gap is told, it waits on for the next chunk until the turn stops taking chunks,
// as a master that asks again at once would have it come; the turn's end is a timerfd in the
// set, so that those waits arm no timer each, and so are a crowded turn's gaps. The turn holds
// Asio's other handlers back for at most its limit, and waits for nothing while a line waits on a
// timer of its own (a paced or delayed reply), which it would hold back.
//
// Everything here runs on the loop's thread, from Asio's handler for the set.
#ifndef TESMORA_PORT_SET_POSIX_H
#define TESMORA_PORT_SET_POSIX_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <chrono>
#include <cstdint>
#include <vector>

class HandlerPool;
class IdleGaps;
struct epoll_event;

class PortSet : public boost::asio::io_context::service
{
public:
    // What is told that its descriptor has become readable (or has failed). Edge-triggered:
    // it must read until a read comes up short, as it is not told again before new bytes come;
    // and when `hungUp` (the far end has closed, or the descriptor failed) on to the end of
    // file, which may have come with the last bytes and has no edge of its own.
    class Reader
    {
    public:
        virtual void readable(bool hungUp) = 0;

    protected:
        ~Reader() {}
    };

    static boost::asio::io_context::id id;
    explicit PortSet(boost::asio::io_context &io);
    ~PortSet();
    PortSet(const PortSet &) = delete;
    PortSet &operator=(const PortSet &) = delete;

    // Tells `reader` on the loop whenever `fd` becomes readable, from now until `forget`;
    // a token for forget, or -1 with errno set.
    int watch(int fd, Reader &reader);
    // Ends a watch (-1: none); its reader is not told again, even of a batch already taken.
    void forget(int token) noexcept;

    // Where every reader reads into: a reader hands a read's bytes on before its next read, so
    // one buffer serves all the ports, and it stays in the cache where one for each of a
    // thousand ports would be cold on every chunk.
    enum { ReadBufferSize = 4096 };
    char *readBuffer() { return buffer; }

private:
    struct Watch {
        int fd;               // -1: a free token
        std::uint32_t serial; // told apart from a watch that had the token before
        Reader *reader;
    };

    void shutdown() override {}
    // Asks Asio's loop to tell the set's readiness once.
    void await();
    // Tells the readers of the ports that are ready, and the gaps that end meanwhile.
    void turn();
    // Tells the readers of `count` ready ports.
    void tell(const epoll_event *ready, int count);

    boost::asio::posix::stream_descriptor set; // the epoll set, as Asio waits on it
    HandlerPool &handlers;
    IdleGaps &gaps;
    std::vector<Watch> watches; // by token
    std::vector<int> freeTokens;
    std::uint32_t serial = 0;
    int turnEnd;           // a timerfd in the set: the end of a turn that waits on
    bool lingering = true; // a turn waits on for the next chunk once its gaps are told
    std::chrono::steady_clock::time_point lastTurnEnd;
    char buffer[ReadBufferSize];
};

#endif
