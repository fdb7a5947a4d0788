/*
 * Recycles blocks of one size, going to the heap when none is kept or a request is larger.
 */
#include "line/handler_pool.h"

#include <new>

boost::asio::io_context::id HandlerPool::id;

HandlerPool::~HandlerPool()
{
    // Blocks still handed out are in `all` too; oversized ones are not.
    for (void *block : all)
        ::operator delete(block);
}

void *HandlerPool::allocate(std::size_t size)
{
    if (size > BlockSize)
        return ::operator new(size);
    if (!kept.empty()) {
        void *block = kept.back();
        kept.pop_back();
        return block;
    }
    void *block = ::operator new(BlockSize);
    all.push_back(block);
    // Room for every block to come back, so that returning one never allocates.
    kept.reserve(all.size());
    return block;
}

void HandlerPool::deallocate(void *block, std::size_t size) noexcept
{
    // `size` must be the one allocated with: 512 goes back to `kept`, 513 to the heap.
    if (size > BlockSize)
        ::operator delete(block);
    else
        kept.push_back(block);
}
