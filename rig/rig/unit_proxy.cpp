/*
 * Relays bytes between a master's line and a real unit's line, and cuts the traffic into exchanges
 * that an emulated instrument is compared with. masterBytes forwards and sets forming, chunk
 * supplies the framed request, unitBytes gathers the reply and unitIdle marks it done. Then
 * masterBytes, chunk, unitIdle or the silence timer calls finish, which clears the flags, runs
 * shadow and last delivers or reports the reply. The flags carry the state between these
 * callbacks, as the chunk and the end of its reply may come in either order.
 */
#include "rig/unit_proxy.h"

#include <algorithm>
#include <vector>

namespace {

// The unit's turnarounds the percentiles are taken over: the latest so many.
const std::size_t turnaroundsKept = 4096;

// Drops fractions of a microsecond, and is negative when now lies before then.
std::chrono::microseconds since(WireTime then, WireTime now)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(now - then);
}

} // namespace

UnitProxy::UnitProxy(boost::asio::io_context &io, Instrument &proxied, Channel &masterLine,
                     long baud, EventSink &sink, const RigClock &rigClock)
    : instrument(proxied), master(masterLine), events(sink), clock(rigClock),
      upstream(io, proxied.settings().upstream, baud, *this), idleTimer(io), silenceTimer(io),
      gap(proxied.settings().gap), timeout(proxied.settings().upstreamTimeout)
{}

bool UnitProxy::open(std::string &error)
{
    return upstream.open(error);
}

RigEvent UnitProxy::event(RigEvent::Kind kind) const
{
    RigEvent e;
    e.kind = kind;
    e.micros = clock.realMicros();
    e.plantMicros = instrument.plantMicros();
    e.instrument = instrument.name();
    return e;
}

void UnitProxy::masterBytes(const char *bytes, std::size_t size)
{
    upstream.write(bytes, size);
    lastMasterByte = std::chrono::steady_clock::now();
    // The master's next chunk ends the exchange before it, answered or not.
    if (chunkIn)
        finish();
    // Unasked bytes go out now, without waiting for the gap, so that they stay apart from the
    // reply to what the master is sending.
    if (!unsolicited.empty())
        unitIdle();
    forming = true;
}

void UnitProxy::chunk(const std::string &bytes, WireTime lastByte)
{
    forming = false;
    chunkIn = true;
    chunkBytes = bytes;
    chunkLastByte = lastByte;
    // The reply may be complete before its chunk is handed in; unitIdle then left the exchange
    // open for this call to finish.
    if (replyDone)
        return finish();
    if (replying)
        return;
    // Silence counts from the master's last byte, so time spent framing the chunk is part of the
    // timeout. The handler looks at the flags again because a wait that has already expired can no
    // longer be cancelled.
    silenceTimer.expires_at(lastByte + timeout);
    silenceTimer.async_wait([this](const boost::system::error_code &cancelled) {
        if (!cancelled && chunkIn && !replying)
            finish();
    });
}

bool UnitProxy::streams(WireTime now) const
{
    return instrument.portOnline() && instrument.image().online() && instrument.faultsIdle(now);
}

void UnitProxy::unitBytes(const char *bytes, std::size_t size)
{
    const WireTime now = std::chrono::steady_clock::now();
    if (!forming && (!chunkIn || replyDone)) {
        unsolicited.append(bytes, size);
        return;
    }
    // The unit answers what the master has sent so far: that is the chunk, gap or not, and
    // what the master sends next is its next one.
    if (forming)
        master.handIn();
    if (!replying) {
        replying = true;
        firstUnitByte = now;
        // Decided once, at the first byte, and kept until finish: a reply is streamed whole or
        // held whole for toMaster, even if a fault starts midway.
        streamed = streams(now);
        silenceTimer.cancel();
    }
    reply.append(bytes, size);
    lastUnitByte = now;
    // While no fault acts, the unit's bytes go on at once: the proxy adds no wait of its own.
    if (streamed)
        master.send(std::string(bytes, size), nullptr);
}

void UnitProxy::unitArrived()
{
    // A new expiry cancels the pending wait, so the gap runs afresh from the latest arrival and
    // the older handler does nothing.
    idleTimer.expires_after(gap);
    idleTimer.async_wait([this](const boost::system::error_code &cancelled) {
        if (!cancelled)
            unitIdle();
    });
}

void UnitProxy::unitIdle()
{
    if (!unsolicited.empty()) {
        RigEvent sent = event(RigEvent::Unsolicited);
        sent.bytes = unsolicited;
        events.publish(sent);
        toMaster(unsolicited, std::chrono::steady_clock::now(), std::string());
        unsolicited.clear();
    }
    if (!replying || replyDone)
        return;
    replyDone = true;
    if (chunkIn)
        finish();
}

void UnitProxy::unitLine(const std::string &text)
{
    RigEvent told = event(RigEvent::Upstream);
    told.text = text;
    events.publish(told);
}

void UnitProxy::toMaster(const std::string &bytes, WireTime after, const std::string &chunk)
{
    if (!instrument.image().online())
        return; // offline: the unit still hears the master, the master hears nothing
    // Makes the callback that reports the sent bytes, or none when nobody listens. The delay is
    // taken when the callback runs, not when it is made.
    const auto report = [this, after](const std::string &wire) -> std::function<void()> {
        if (!events.listening())
            return nullptr;
        Instrument &sender = instrument;
        return [&sender, wire, after]() {
            sender.sent(wire, since(after, std::chrono::steady_clock::now()));
        };
    };
    if (instrument.faultsIdle(std::chrono::steady_clock::now()))
        return master.send(bytes, report(bytes));
    const ReplyPlan plan = instrument.planReply(bytes, chunk);
    std::string wire;
    for (const WirePiece &piece : plan.pieces)
        wire += piece.bytes;
    master.send(plan, report(wire));
}

void UnitProxy::finish()
{
    idleTimer.cancel();
    silenceTimer.cancel();
    // The flags are reset below before shadow runs, so what the exchange came to is copied here
    // first.
    const fidelity::Answer unit{replying, reply};
    const bool wasStreamed = streamed;
    chunkIn = replying = replyDone = streamed = false;
    // The chunk's events come first, then what went to the master.
    shadow(unit);
    if (unit.answered) {
        turnarounds.push_back(since(lastMasterByte, firstUnitByte).count());
        if (turnarounds.size() > turnaroundsKept)
            turnarounds.pop_front();
        // A streamed reply has already gone to the master, so just its event is left to publish.
        // Its last byte may precede the chunk's last byte, hence the floor of 0.
        if (!wasStreamed)
            toMaster(reply, chunkLastByte, chunkBytes);
        else if (events.listening())
            instrument.sent(
                reply, std::max(std::chrono::microseconds(0), since(chunkLastByte, lastUnitByte)));
    }
    reply.clear();
}

void UnitProxy::shadow(const fidelity::Answer &unit)
{
    const Exchange &emulated = instrument.exchange(chunkBytes, chunkLastByte, &unit);
    const fidelity::Answer own{emulated.replied, emulated.reply};
    const fidelity::Judge::Verdict verdict = judge.judge(chunkBytes, own, unit);
    // Offline, the emulation keeps silent by design: nothing to compare.
    if (instrument.image().online()) {
        ++exchanges;
        // An exchange that differs in two aspects counts once in exchanges, once in each of the
        // two counters, and publishes two events.
        for (int aspect = 0; aspect < fidelity::AspectCount; ++aspect) {
            if (!verdict.comparison.differs[aspect])
                continue;
            ++differ[aspect];
            RigEvent found = event(RigEvent::Fidelity);
            found.aspect = fidelity::aspectNames[aspect];
            found.bytes = chunkBytes;
            found.answered = own.answered;
            found.reply = own.reply;
            found.unitAnswered = unit.answered;
            found.unitReply = unit.reply;
            events.publish(found);
        }
    }
    // After the shadow's own reply was taken: its next one is judged against what the unit said.
    if (verdict.carries)
        instrument.follow(verdict.carried);
}

// An exchange under way is left alone: its flags, bytes and timers stay, and it is counted after
// the reset.
void UnitProxy::reset()
{
    judge.reset();
    exchanges = 0;
    differ.fill(0);
    turnarounds.clear();
}

std::int64_t UnitProxy::turnaroundMicros(double fraction) const
{
    if (turnarounds.empty())
        return -1;
    std::vector<std::int64_t> sorted(turnarounds.begin(), turnarounds.end());
    // With 5 turnarounds, 0.5 gives 2.5, cut to index 2, the median; 1.0 gives 5, held to the last
    // index, 4. The copy keeps the deque in order of arrival, which dropping the oldest relies on.
    const std::size_t at = std::min(
        sorted.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(sorted.size())));
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at),
                     sorted.end());
    return sorted[at];
}
