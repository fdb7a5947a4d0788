#include "line/gap_timer.h"

GapTimer::GapTimer(boost::asio::io_context &io, Expiry &told)
    : expiry(told), handlers(boost::asio::use_service<HandlerPool>(io)), timer(io)
{}

void GapTimer::arm(Deadline deadline)
{
    // Setting the expiry cancels the wait for the one before, whose handler then does nothing.
    timer.expires_at(deadline);
    timer.async_wait(handlers.bind([this](const boost::system::error_code &cancelled) {
        if (!cancelled)
            expiry.expired();
    }));
}
