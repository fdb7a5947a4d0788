// The idle-gap deadlines of every port on the loop, behind one timer. The ports of a rig share
// one gap, so a deadline set later is never earlier than one set before: the deadlines wait
// in one queue in the order they were set, and only its head is ever on the timer. A timer per
// port would put every chunk through the loop's timer heap twice, once to set and once to
// fire.
#ifndef TESMORA_IDLE_GAPS_H
#define TESMORA_IDLE_GAPS_H

#include "line/gap_timer.h"

#include <boost/asio/io_context.hpp>

#include <chrono>

class IdleGaps : public boost::asio::io_context::service, private GapTimer::Expiry
{
public:
    typedef GapTimer::Deadline Deadline;

    // A port's place in the queue. Told on the loop once its deadline has passed, if it has
    // not been set again or cancelled before.
    class Gap
    {
    public:
        Gap() = default;
        Gap(const Gap &) = delete;
        Gap &operator=(const Gap &) = delete;
        virtual void elapsed() = 0;

    protected:
        ~Gap() {}

    private:
        friend class IdleGaps;
        struct Place {
            Deadline deadline;
            Gap *earlier = nullptr, *later = nullptr;
            bool queued = false;
        } place; // one name, which a port's own members cannot shadow
    };

    static boost::asio::io_context::id id;
    explicit IdleGaps(boost::asio::io_context &io);
    IdleGaps(const IdleGaps &) = delete;
    IdleGaps &operator=(const IdleGaps &) = delete;

    // (Re)sets `gap`'s deadline. One earlier than the queue's last goes to its place in order.
    void set(Gap &gap, Deadline deadline);
    void cancel(Gap &gap) noexcept;
    // No gap waits for its deadline.
    bool empty() const { return head == nullptr; }

    // The gaps waited for in the ports' own wait (POSIX: PortSet) instead of on the timer: from
    // hold() to release() no deadline goes on the timer, and release() puts the first one left
    // there. In between, the holder tells the gaps due with expireDue.
    void hold() { held = true; }
    void release();
    // The first deadline; false when no gap waits.
    bool next(Deadline &deadline) const;
    // Tells each gap whose deadline has come by `now`, in order.
    void expireDue(Deadline now);
    // A line waits on a timer of its own (a paced or delayed reply) from sendsTimed(true) to
    // sendsTimed(false): gaps are then left to the timer, so that no wait for them holds that
    // line's timer back.
    void sendsTimed(bool started) noexcept { timedSends += started ? 1 : -1; }
    bool anySendTimed() const { return timedSends > 0; }

private:
    void shutdown() override {}
    void unlink(Gap &gap) noexcept;
    // Puts the head's deadline on the timer, unless the timer already waits for no later one.
    void wake();
    void expired() override;

    GapTimer timer;
    Gap *head = nullptr, *tail = nullptr;
    bool waiting = false;
    Deadline waitingFor;
    bool expiring = false; // telling the gaps due: the timer waits until they are all told
    bool held = false;
    int timedSends = 0;
};

#endif
