// The rig's one event loop: an Asio io_context, run by one thread (the one in Rig::run), which
// runs every handler of the ports, idle gaps, timers, control clients and the dashboard, so
// that none of them needs a lock. Another thread may only post to the loop or stop it (the
// reader of stdin on Windows, a test): this hint keeps Asio's locking of its queue of handlers
// and drops it from the I/O objects, which only the loop's thread touches (Asio's documented
// concurrency hints). tests/rig/event_loop_test.cpp holds Asio to that.
#ifndef TESMORA_EVENT_LOOP_H
#define TESMORA_EVENT_LOOP_H

#include <boost/asio/io_context.hpp>

const int eventLoopConcurrency = BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO;

#endif
