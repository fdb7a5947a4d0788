/*
 * Waits for the idle-gap deadline on an Asio timer, the handler's memory drawn from the loop's
 * HandlerPool.
 */
#include "line/gap_timer.h"

#include "line/handler_pool.h"

#include <boost/asio/steady_timer.hpp>

struct GapTimer::Platform {
    Platform(boost::asio::io_context &io, Expiry &told)
        : expiry(told), timer(io), handlers(boost::asio::use_service<HandlerPool>(io))
    {}

    Expiry &expiry;
    boost::asio::steady_timer timer;
    HandlerPool &handlers;
};

GapTimer::GapTimer(boost::asio::io_context &io, Expiry &told)
    : platform(new Platform(io, told))
{}

GapTimer::~GapTimer() {}

void GapTimer::arm(Deadline deadline)
{
    // Setting the expiry cancels the wait for the one before, whose handler then does nothing.
    platform->timer.expires_at(deadline);
    platform->timer.async_wait(
        platform->handlers.bind([this](const boost::system::error_code &cancelled) {
            // An expiry already queued when the timer is set again still comes without an error,
            // so this may tell early: IdleGaps checks the clock and re-arms.
            if (!cancelled)
                platform->expiry.expired();
        }));
}
