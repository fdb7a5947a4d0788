// The rig's loop on POSIX systems: one edge-triggered epoll set of the rig's own holds the
// ports, the idle-gap timer and Asio's reactor (an epoll set itself), and the loop waits on it
// alone. A chunk then costs what serving it needs: a wait, a read, arming the gap timer, a wait
// and a write. With Asio running the loop and waiting for this set as one of its descriptors,
// every batch cost an epoll_ctl to re-arm that wait, an epoll_wait here, and a second
// reprogramming of Asio's timer after each gap.
//
// Asio's handlers run whenever its reactor has something ready. Asio wakes no loop that it is
// not running itself, though: what completes Asio operations outside its handlers (an event
// written to a control client as a chunk is served) must have them run after its turn
// (`pollAsioWhile`); another thread must wake the loop (`wake`) after stopping Asio's.
#ifndef TESMORA_READINESS_H
#define TESMORA_READINESS_H

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

class Readiness : public boost::asio::io_context::service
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
    explicit Readiness(boost::asio::io_context &io);
    ~Readiness() override;
    Readiness(const Readiness &) = delete;
    Readiness &operator=(const Readiness &) = delete;

    // Tells `reader` on the loop whenever `fd` becomes readable, from now until `forget`;
    // a token for forget, or -1 with errno set.
    int watch(int fd, Reader &reader);
    // Ends a watch (-1: none); its reader is not told again, even of a batch already taken.
    void forget(int token) noexcept;

    // Runs the loop on this thread until Asio's is stopped.
    void run();
    // One turn: waits at most `timeout` for something to be ready, and runs what is.
    void runOnce(std::chrono::milliseconds timeout);
    // Runs Asio's ready handlers after every turn for which `ask` says so.
    void pollAsioWhile(std::function<bool()> ask);
    // Wakes the loop for a turn; from any thread.
    void wake() noexcept;

private:
    struct Watch {
        int fd;               // -1: a free token
        std::uint32_t serial; // told apart from a watch that had the token before
        Reader *reader;
    };

    void shutdown() override {}
    void turn(int timeoutMs);

    boost::asio::io_context &io;
    int set;
    int wakes;                  // an eventfd
    std::vector<Watch> watches; // by token
    std::vector<int> freeTokens;
    std::uint32_t serial = 0;
    std::function<bool()> asioTouched;
};

#endif
