// Readiness of the rig's ports from one edge-triggered epoll set of the rig's own, which the
// Asio loop waits on as a single descriptor. An Asio wait on each port costs an epoll_ctl
// every time it is made (and async_read_some a read that finds nothing); here a batch of
// ready ports costs one wait and one epoll_wait, however many ports it holds.
#ifndef TESMORA_READINESS_H
#define TESMORA_READINESS_H

#include "line/handler_pool.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <cstdint>
#include <vector>

class Readiness : public boost::asio::io_context::service
{
public:
    // What is told that its descriptor has become readable (or has failed). Edge-triggered:
    // it must read until a read comes up short, as it is not told again before new bytes come.
    class Reader
    {
    public:
        virtual void readable() = 0;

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

private:
    struct Watch {
        int fd;               // -1: a free token
        std::uint32_t serial; // told apart from a watch that had the token before
        Reader *reader;
    };

    void shutdown() override;
    void wait();
    void dispatch();

    HandlerPool &handlers;
    int set;
    boost::asio::posix::stream_descriptor setDescriptor;
    std::vector<Watch> watches; // by token
    std::vector<int> freeTokens;
    std::uint32_t serial = 0;
    std::size_t watching = 0;
    bool waiting = false;
};

#endif
