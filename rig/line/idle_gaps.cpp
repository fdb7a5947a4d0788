#include "line/idle_gaps.h"

boost::asio::io_context::id IdleGaps::id;

IdleGaps::IdleGaps(boost::asio::io_context &io)
    : boost::asio::io_context::service(io), timer(io, *this)
{}

void IdleGaps::set(Gap &gap, Deadline deadline)
{
    if (gap.place.queued)
        unlink(gap);
    gap.place.deadline = deadline;
    Gap *before = tail;
    while (before && deadline < before->place.deadline)
        before = before->place.earlier;
    gap.place.earlier = before;
    gap.place.later = before ? before->place.later : head;
    (gap.place.later ? gap.place.later->place.earlier : tail) = &gap;
    (before ? before->place.later : head) = &gap;
    gap.place.queued = true;
    wake();
}

void IdleGaps::cancel(Gap &gap) noexcept
{
    // The timer may still wait for it: it then wakes to find nothing due, and waits again.
    if (gap.place.queued)
        unlink(gap);
}

void IdleGaps::unlink(Gap &gap) noexcept
{
    (gap.place.earlier ? gap.place.earlier->place.later : head) = gap.place.later;
    (gap.place.later ? gap.place.later->place.earlier : tail) = gap.place.earlier;
    gap.place.earlier = gap.place.later = nullptr;
    gap.place.queued = false;
}

void IdleGaps::release()
{
    held = false;
    // A deadline the holder has told may still be on the timer: one past goes, not to wake
    // the loop for nothing before the first one left.
    if (waiting && waitingFor <= std::chrono::steady_clock::now())
        waiting = false;
    wake();
}

bool IdleGaps::next(Deadline &deadline) const
{
    if (head)
        deadline = head->place.deadline;
    return head != nullptr;
}

void IdleGaps::wake()
{
    if (!head || expiring || held || (waiting && waitingFor <= head->place.deadline))
        return;
    timer.arm(head->place.deadline);
    waiting = true;
    waitingFor = head->place.deadline;
}

void IdleGaps::expired()
{
    waiting = false;
    expireDue(std::chrono::steady_clock::now());
}

void IdleGaps::expireDue(Deadline now)
{
    // Each gap leaves the queue before it is told: what it does then may set it again.
    expiring = true;
    while (head && head->place.deadline <= now) {
        Gap &due = *head;
        unlink(due);
        due.elapsed();
    }
    expiring = false;
    wake();
}
