// Memory for the handlers the rig keeps re-arming on Asio's loop (the ports' wait, the idle-gap
// timer, the plant ticker), so that re-arming them never reaches the heap. Asio's own per-thread
// cache keeps two blocks, and a rig of many ports has more waits than that outstanding: the blocks
// it cannot keep would be freed and allocated again on every chunk. The pool keeps every block it
// has handed out, for reuse.
//
// The pool is a service of the loop: the loop destroys the handlers it still holds before it
// destroys its services, so no handler outlives the memory it lives in.
#ifndef TESMORA_HANDLER_POOL_H
#define TESMORA_HANDLER_POOL_H

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <utility>
#include <vector>

class HandlerPool : public boost::asio::io_context::service
{
public:
    static boost::asio::io_context::id id;
    explicit HandlerPool(boost::asio::io_context &io) : boost::asio::io_context::service(io) {}
    ~HandlerPool() override;
    HandlerPool(const HandlerPool &) = delete;
    HandlerPool &operator=(const HandlerPool &) = delete;

    // A block of `size` bytes: a kept one when it fits, else a new one (kept once returned).
    void *allocate(std::size_t size);
    void deallocate(void *block, std::size_t size) noexcept;

    // The allocator a handler is bound to.
    template <typename T> class Allocator
    {
    public:
        typedef T value_type;
        explicit Allocator(HandlerPool &handlerPool) : pool(&handlerPool) {}
        template <typename U> Allocator(const Allocator<U> &other) : pool(other.pool) {}
        T *allocate(std::size_t n) { return static_cast<T *>(pool->allocate(sizeof(T) * n)); }
        void deallocate(T *block, std::size_t n) noexcept
        {
            pool->deallocate(block, sizeof(T) * n);
        }
        bool operator==(const Allocator &other) const { return pool == other.pool; }
        bool operator!=(const Allocator &other) const { return pool != other.pool; }

    private:
        template <typename> friend class Allocator;
        HandlerPool *pool;
    };

    // `handler`, its memory taken from the pool.
    template <typename Handler>
    boost::asio::allocator_binder<Handler, Allocator<char>> bind(Handler handler)
    {
        return boost::asio::allocator_binder<Handler, Allocator<char>>(Allocator<char>(*this),
                                                                       std::move(handler));
    }

private:
    // Every block is this big and aligned for anything; a larger request goes to the heap.
    enum { BlockSize = 512 };

    void shutdown() override {}

    std::vector<void *> kept; // blocks free for reuse
    std::vector<void *> all;  // every block the pool has made, freed with it
};

#endif
